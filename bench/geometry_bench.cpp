// Prints the geometry engine's speed on two scenes, the fixture's lit cube and 2048 small
// triangles: commands and polygons a second of command execution with polygon assembly, the
// same through the FIFO of a machine (port writes, drains), and the swap with its sort.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "../tests/cartridge/common/geometry.h"
#include "common/failure.h"
#include "host/clock.h"
#include "system/geometry_engine.h"
#include "system/machine.h"
#include "video/geometry_commands.h"
#include "video/polygon_swap.h"

namespace mvale {
namespace {

struct Command {
  u8 id;
  std::vector<u32> params;
};
using Scene = std::vector<Command>;

u32 half(s32 v) { return static_cast<u32>(v) & 0xFFFF; }

void add_view(Scene& s, bool lit) {
  s.push_back({gx::kMtxMode, {0}});
  s.push_back({gx::kMtxLoad4x4, std::vector<u32>(std::begin(gx_projection), std::end(gx_projection))});
  s.push_back({gx::kMtxMode, {2}});
  s.push_back({gx::kMtxIdentity, {}});
  if (lit) {
    s.push_back({gx::kLightVector, {GX_LIGHT_VECTOR}});
    s.push_back({gx::kLightColor, {GX_LIGHT_COLOR}});
  }
  s.push_back({gx::kMtxTrans, {0, 0, static_cast<u32>(GX_DISTANCE)}});
}

// The cartridge's cube: six faces of two strip triangles, lit, three in view.
Scene cube_scene() {
  Scene s;
  add_view(s, true);
  // The scene's tilt about X, then a turn about Y (6 and 5 sixty-fourths of a turn).
  const u32 ct = static_cast<u32>(gx_sine[16 - GX_TILT]), st = static_cast<u32>(gx_sine[GX_TILT]);
  s.push_back({gx::kMtxMult3x3, {4096, 0, 0, 0, ct, st, 0, 0u - st, ct}});
  const u32 c = static_cast<u32>(gx_sine[11]), sn = static_cast<u32>(gx_sine[5]);
  s.push_back({gx::kMtxMult3x3, {c, 0, 0u - sn, 0, 4096, 0, sn, 0, c}});
  s.push_back({gx::kDifAmb, {GX_DIF_AMB}});
  s.push_back({gx::kSpeEmi, {GX_SPE_EMI}});
  s.push_back({gx::kPolygonAttr, {GX_POLYGON_ATTR}});
  for (u32 f = 0; f < 6; ++f) {
    s.push_back({gx::kMtxPush, {}});
    s.push_back({gx::kTeximageParam, {gx_face_textures[f]}});
    s.push_back({gx::kPlttBase, {gx_face_palettes[f]}});
    s.push_back({gx::kBeginVtxs, {2}});
    const short* n = gx_face_normals[f];
    s.push_back({gx::kNormal, {(u32(n[0]) & 0x3FF) | (u32(n[1]) & 0x3FF) << 10 | (u32(n[2]) & 0x3FF) << 20}});
    for (u32 v = 0; v < 4; ++v) {
      const short* p = gx_corners[gx_faces[f][v]];
      s.push_back({gx::kTexcoord, {half(gx_texcoords[v][0]) | half(gx_texcoords[v][1]) << 16}});
      s.push_back({gx::kVtx16, {half(p[0]) | half(p[1]) << 16, half(p[2])}});
    }
    s.push_back({gx::kEndVtxs, {}});
    s.push_back({gx::kMtxPop, {1}});
  }
  s.push_back({gx::kSwapBuffers, {0}});
  return s;
}

// 2048 small triangles over the screen, coloured, both sides drawn, a third translucent.
Scene many_scene() {
  Scene s;
  add_view(s, false);
  s.push_back({gx::kBeginVtxs, {0}});
  for (u32 i = 0; i < gx::kMaxPolygons; ++i) {
    if (i % 3 == 0) s.push_back({gx::kPolygonAttr, {i % 9 == 0 ? 0x000F00C0u : 0x001F00C0u}});
    if (i % 3 == 0) s.push_back({gx::kBeginVtxs, {0}});
    s.push_back({gx::kColor, {i & 0x7FFF}});
    const s32 x = static_cast<s32>(i % 64) * 96 - 3072, y = static_cast<s32>(i / 64) * 192 - 3072;
    s.push_back({gx::kVtx16, {half(x) | half(y) << 16, half(-4096 - static_cast<s32>(i % 7) * 256)}});
    s.push_back({gx::kVtx16, {half(x + 80) | half(y) << 16, half(-4096)}});
    s.push_back({gx::kVtx16, {half(x) | half(y + 160) << 16, half(-4096)}});
  }
  s.push_back({gx::kEndVtxs, {}});
  s.push_back({gx::kSwapBuffers, {0}});
  return s;
}

// Nothing waits outside a CPU slice: time is moved on until the queue is empty or a swap waits.
void settle(Machine& m) {
  GeometryEngine& e = *m.geometry_engine;
  while (e.count > 0 && e.state.swap_pending == 0) {
    m.clock = std::max(m.clock, e.busy_until);
    drain_geometry_fifo_now(m);
  }
}

void measure(const char* name, const Scene& scene, u32 rounds) {
  auto state = std::make_unique<GeometryState>();
  reset_geometry_engine(*state);
  std::vector<gx::Polygon> list;
  double execute = 0, swap = 0;
  u64 polygons = 0;
  for (u32 r = 0; r < rounds; ++r) {
    s64 t = host::monotonic_ns();
    for (const Command& c : scene) execute_geometry_command(*state, c.id, c.params.data());
    execute += host::seconds_since(t);
    polygons += state->polygon_count;
    t = host::monotonic_ns();
    swap_buffers(*state, list);
    swap += host::seconds_since(t);
  }
  const double commands = static_cast<double>(scene.size()) * rounds;
  std::printf(
      "%-9s %5zu commands, %4zu polygons: %6.2f M commands/s, %6.3f M polygons/s executed; swap and sort "
      "%7.1f us\n",
      name, scene.size(), list.size(), commands / execute / 1e6, static_cast<double>(polygons) / execute / 1e6,
      swap / rounds * 1e6);

  // The same commands written to their ports on a machine: queued, timed and drained.
  auto m = std::make_unique<Machine>(MachineConfig{});
  set_current_machine(m.get());
  s64 t = host::monotonic_ns();
  for (u32 r = 0; r < rounds; ++r) {
    for (const Command& c : scene) {
      if (c.params.empty()) write_geometry_fifo(*m, Cpu::arm9, c.id, 0);
      for (u32 p : c.params) write_geometry_fifo(*m, Cpu::arm9, c.id, p);
      if (m->geometry_engine->count > 1500) settle(*m);
    }
    settle(*m);
    m->clock = std::max(m->clock, m->geometry_engine->busy_until);
    latch_render_registers(*m);
  }
  const double fifo = host::seconds_since(t);
  std::printf("%-9s through the FIFO: %6.2f M commands/s with the swaps\n", name, commands / fifo / 1e6);
  set_current_machine(nullptr);
}

}  // namespace
}  // namespace mvale

int main() {
  try {
    mvale::measure("cube", mvale::cube_scene(), 2000);
    mvale::measure("2048", mvale::many_scene(), 40);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-geometry: %s\n", e.what());
    return 1;
  }
}
