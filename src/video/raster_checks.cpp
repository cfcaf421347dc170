// The rasteriser checks: nine scenes, one tested triangle each (apex at row 50, bottom
// edge on row 143, (128, 110) inside, (5, 5) outside), and the pixels they must show.
#include "video/raster_checks.h"

#include <format>

#include "video/polygon_assembly.h"

namespace mvale::video {
namespace {

struct Checks {
  // Stays empty while a scene passes; raster_known_answer_tests takes an empty string as success.
  std::string failures;
};

using Check = std::function<void(const FrameOutput&, Checks&)>;

// Appends rather than stops, so a scene with several wrong pixels lists them in one report.
void expect_value(Checks& checks, const std::string& label, s64 got, s64 want) {
  if (got != want) checks.failures += std::format("{}: got {}, want {}; ", label, got, want);
}

enum class Compared { Whole, Colour, Alpha };

struct Probe {
  s32 x, y;
  Compared compared;
  s64 want;
  const char* label;
};

Check probes(std::vector<Probe> list) {
  return [list = std::move(list)](const FrameOutput& out, Checks& checks) {
    // A short image would make the index below read past its end, so its size is recorded as the
    // one failure and the probes are skipped.
    if (out.image_3d.size() < kScreenPixels) {
      expect_value(checks, "the 3D image's pixel count", static_cast<s64>(out.image_3d.size()), kScreenPixels);
      return;
    }
    for (const Probe& p : list) {
      // Red is in the low byte, then green and blue, with alpha from bit 24: 0x1F00003F is alpha
      // 31 with red 63.
      const u32 pixel = out.image_3d[static_cast<u32>(p.y * 256 + p.x)];
      const u32 value = p.compared == Compared::Whole    ? pixel
                        : p.compared == Compared::Colour ? pixel & 0xFFFFFF
                                                         : pixel >> 24;
      expect_value(checks, p.label, value, p.want);
    }
  };
}

constexpr u16 kDsRed = 0x001F, kDsGreen = 0x03E0, kDsBlue = 0x7C00;
constexpr u32 kOpaque = 31u << 16;

// The tested triangle in one colour at one depth (9-bit components from a DS colour).
gx::Polygon triangle(u16 colour, s32 z, u32 attr) {
  // The low four bits are filled with ones, so 31 becomes 31 * 16 + 15 = 511. A component of 0
  // would come out as 15, which is why the vertex below takes a plain 0 in that case.
  const s32 r = (colour & 31) << 4 | 15, g = ((colour >> 5) & 31) << 4 | 15, b = ((colour >> 10) & 31) << 4 | 15;
  const auto v = [&](s32 x, s32 y) {
    return gx::PolygonVertex{x,
                             y,
                             (colour & 31) != 0 ? r : 0,
                             ((colour >> 5) & 31) != 0 ? g : 0,
                             ((colour >> 10) & 31) != 0 ? b : 0,
                             0,
                             0,
                             z,
                             0x1000,
                             x << 4,
                             y << 4};
  };
  // In this order (apex, bottom left, bottom right) hand_made_polygon sums an area of -16544 and
  // marks the triangle front-facing. The lower vertices sit at 144 because the bottom row is
  // exclusive, which makes 143 the last row drawn.
  return hand_made_polygon({v(128, 50), v(40, 144), v(216, 144)}, attr);
}

struct Scene {
  const char* name;
  std::function<void(FrameInput&, std::vector<gx::Polygon>&)> setup;
  Check check;
};

std::vector<Scene> scenes() {
  std::vector<Scene> out;
  out.push_back({"coverage: an opaque triangle covers its inside and nothing beyond it",
                 [](FrameInput& in, std::vector<gx::Polygon>& list) {
                   in.render_registers.clear_color = 0x3F000000 | kDsGreen;  // alpha 0
                   list.push_back(triangle(kDsRed, 0x400000, kOpaque));
                 },
                 probes({{128, 110, Compared::Whole, 0x1F00003F, "inside"},
                         {5, 5, Compared::Alpha, 0, "outside: the clear colour has alpha 0"},
                         {128, 40, Compared::Alpha, 0, "above the apex"}})});
  // This scene and the next use the same two triangles in opposite order and want the same pixel,
  // so together they tell a depth comparison from plain overdrawing.
  out.push_back({"depth: a near triangle drawn after a far one covers it",
                 [](FrameInput&, std::vector<gx::Polygon>& list) {
                   list.push_back(triangle(kDsRed, 0x600000, kOpaque | 1u << 24));
                   list.push_back(triangle(kDsBlue, 0x300000, kOpaque | 2u << 24));
                 },
                 probes({{128, 110, Compared::Whole, 0x1F3F0000, "near over far"}})});
  out.push_back({"depth: a far triangle drawn after a near one stays behind it",
                 [](FrameInput&, std::vector<gx::Polygon>& list) {
                   list.push_back(triangle(kDsBlue, 0x300000, kOpaque | 2u << 24));
                   list.push_back(triangle(kDsRed, 0x600000, kOpaque | 1u << 24));
                 },
                 probes({{128, 110, Compared::Whole, 0x1F3F0000, "near stays"}})});
  out.push_back({"wireframe: the edges are drawn and the interior is not filled",
                 [](FrameInput& in, std::vector<gx::Polygon>& list) {
                   in.render_registers.clear_color = 0x3F1F0000 | kDsGreen;
                   // Alpha 0 in the attributes means wireframe. The second probe sits on the last
                   // row, where a wireframe is drawn across its whole width.
                   list.push_back(triangle(kDsRed, 0x400000, 0));
                 },
                 probes({{128, 110, Compared::Whole, 0x1F003F00, "interior is the clear colour"},
                         {128, 143, Compared::Whole, 0x1F00003F, "the bottom edge is red"}})});
  out.push_back({"translucency: alpha 16 red blends over the blue clear colour",
                 [](FrameInput& in, std::vector<gx::Polygon>& list) {
                   in.render_registers.disp3dcnt = 0x08;
                   in.render_registers.clear_color = 0x3F1F0000 | kDsBlue;
                   // Alpha 16 weighs the polygon 17/32 and the clear colour 15/32: red 63 * 17 /
                   // 32 = 33 (0x21), blue 63 * 15 / 32 = 29 (0x1D).
                   list.push_back(triangle(kDsRed, 0x400000, 16u << 16));
                 },
                 probes({{128, 110, Compared::Colour, 0x1D0021, "blended over the clear colour"}})});
  out.push_back({"alpha test: a polygon whose alpha is not above the reference is discarded",
                 [](FrameInput& in, std::vector<gx::Polygon>& list) {
                   in.render_registers.disp3dcnt = 0x0C;
                   // Equal to the polygon's alpha on purpose: the test passes only greater values,
                   // so 12 against 12 is the boundary case. The clear colour has alpha 0, so a
                   // pixel drawn by mistake shows up in the alpha probe.
                   in.render_registers.alpha_test_ref = 12;
                   in.render_registers.clear_color = 0x3F000000 | kDsBlue;
                   list.push_back(triangle(kDsRed, 0x400000, 12u << 16));
                 },
                 probes({{128, 110, Compared::Alpha, 0, "discarded"}})});
  out.push_back({"edge marking: the polygon's outline takes the edge colour of its ID",
                 [](FrameInput& in, std::vector<gx::Polygon>& list) {
                   in.render_registers.disp3dcnt = 0x20;
                   in.render_registers.edge_colors[1] = kDsBlue;
                   // Eight consecutive polygon IDs share an edge colour, so ID 9 selects entry 9 /
                   // 8 = 1, the one set above.
                   list.push_back(triangle(kDsRed, 0x400000, kOpaque | 9u << 24));
                 },
                 probes({{128, 143, Compared::Colour, 0x3F0000, "a bottom edge pixel has the edge colour"},
                         {128, 120, Compared::Colour, 0x3F, "the interior keeps the polygon colour"}})});
  out.push_back({"fog: full density turns a fogged polygon into the fog colour",
                 [](FrameInput& in, std::vector<gx::Polygon>& list) {
                   RenderRegisters& r = in.render_registers;
                   r.disp3dcnt = 0x80;
                   r.fog_color = 0x001F0000 | kDsBlue;
                   // A density of 127 counts as full fog, and filling the whole table makes the
                   // answer independent of the triangle's depth.
                   for (u8& d : r.fog_density) d = 127;
                   list.push_back(triangle(kDsRed, 0x400000, kOpaque | 0x8000));
                 },
                 probes({{128, 110, Compared::Whole, 0x1F3F0000, "fogged"}})});
  out.push_back({"toon shading: the vertex red selects the toon table's colour",
                 [](FrameInput& in, std::vector<gx::Polygon>& list) {
                   in.render_registers.toon_table[31] = kDsGreen;
                   // Mode 2 in bits 4-5 selects toon shading; the triangle's red of 31 then picks
                   // the last table entry, set above.
                   list.push_back(triangle(kDsRed, 0x400000, kOpaque | 2u << 4));
                 },
                 probes({{128, 110, Compared::Whole, 0x1F003F00, "toon green"}})});
  return out;
}

}  // namespace

gx::Polygon hand_made_polygon(const std::vector<gx::PolygonVertex>& vertices, u32 attr) {
  gx::Polygon p;
  p.attr = attr;
  // Further vertices are dropped, and the wrap to the first vertex below uses the clamped count,
  // so the outline still closes.
  p.vertex_count = static_cast<u32>(std::min<std::size_t>(vertices.size(), 10));
  s64 area = 0;
  for (u32 k = 0; k < p.vertex_count; ++k) {
    const gx::PolygonVertex& v = vertices[k];
    p.vertices[k] = v;
    const gx::PolygonVertex& n = vertices[(k + 1) % p.vertex_count];
    // Twice the signed area, summed edge by edge in 64 bits. Only its sign is used: below zero is
    // front-facing, and zero counts as facing away.
    area += s64{v.x} * n.y - s64{n.x} * v.y;
  }
  // Reads the vertices and their count, so it has to follow the loop.
  polygon_extent(p);
  p.front_facing = area < 0 ? 1 : 0;
  const u32 mode = (attr >> 4) & 3, id = (attr >> 24) & 63, alpha = (attr >> 16) & 31;
  // Alpha 0 is a wireframe, which is drawn solid, so it sorts with the opaque polygons just as 31
  // does.
  p.translucent = alpha != 0 && alpha != 31 ? 1 : 0;
  // Mode 3 splits on the polygon ID: 0 makes a shadow mask, any other value the shadow itself.
  p.shadow = mode == 3 && id != 0 ? 1 : 0;
  p.shadow_mask = mode == 3 && id == 0 ? 1 : 0;
  return p;
}

FrameInput raster_frame_input() {
  FrameInput in;
  for (u32 line = 0; line < kVideoLines; ++line) {
    in.engine_a[line].dispcnt = 0x00010108;  // display mode 1, BG0 on, BG0 is the 3D layer
    in.engine_b[line].dispcnt = 0x00010000;
  }
  in.own_vram.assign(kVramSize, 0);
  VramPageMap& map = in.vram_maps[0];
  // Four banks of eight 16 KiB pages, laid end to end: bank 2, page 3 is slot 19 and points at
  // 0x40000 + 0xC000 = 0x4C000.
  for (u32 bank = 0; bank < 4; ++bank)
    for (u32 page = 0; page < 8; ++page) map.page[8][bank * 8 + page] = bank * 0x20000 + page * 0x4000;
  for (u32 page = 0; page < 4; ++page) map.page[9][page] = 0x80000 + page * 0x4000;
  return in;
}

void raster_known_answer_tests(const std::string& name, const Renderer& renderer, const ReportFn& report) {
  for (const Scene& scene : scenes()) {
    // Built anew for each scene, so registers set by one setup can't leak into the next.
    FrameInput input = raster_frame_input();
    auto list = std::make_shared<std::vector<gx::Polygon>>();
    scene.setup(input, *list);
    input.polygons = list;
    FrameOutput output;
    renderer(input, output);
    Checks checks;
    scene.check(output, checks);
    const std::string title = std::format("{} 3D: {}", name, scene.name);
    if (checks.failures.empty())
      report(title, true);
    else
      report(std::format("{}: {}", title, checks.failures), false);
  }
}

}  // namespace mvale::video
