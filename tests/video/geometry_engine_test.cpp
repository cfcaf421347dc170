// The geometry engine on a machine: the FIFO's unpacking and ports, GXSTAT over virtual
// time seen by hand-written guest functions on the ARM9, the interrupt modes, parking at
// a full FIFO, the hand-over of the list at VBlank, the result and control registers,
// and the stops.
#include "system/geometry_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "../common/guest_tables.h"
#include "../system/machine_support.h"
#include "cpu/dispatch.h"
#include "cpu/runtime.h"
#include "system/cpu_fibers.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

constexpr u32 kGxfifo = 0x04000400;
constexpr u32 kGxstat = 0x04000600;
constexpr u32 kIf = 0x04000214;
constexpr u32 kFifoIrq = 1u << 21;
constexpr u32 kBody = 0x02000000;
constexpr u32 kIdle = 0x02380000;
constexpr u64 kVblank = 408'960;

u32 port(u8 command) { return geometry_command(command).port; }

// The ARM9 runs the test's body, then ends the run; the ARM7 sleeps with no interrupt enabled.
std::function<void(Context&)> g_body;

u32 body_arm9(Context& c) {
  Machine& m = *current_machine();
  g_body(c);
  m.stop = 1;
  for (;;) cpu_yield(m, Cpu::arm9);
}

u32 idle_arm7(Context&) {
  for (;;) cpu_halt(*current_machine(), Cpu::arm7);
}

const DispatchEntry kArm9Entries[] = {{kBody, &body_arm9}};
const DispatchEntry kArm7Entries[] = {{kIdle, &idle_arm7}};

const GuestTables& test_tables() {
  static const GuestTables tables = testing_support::build_guest_tables({.arm9 = kArm9Entries, .arm7 = kArm7Entries});
  return tables;
}

class GeometryEngineTest : public MachineTest {
 protected:
  GeometryEngine& engine() { return *machine->geometry_engine; }
  void put(u32 address, u32 value) { write(arm9(), address, 4, value); }
  void command(u8 id, std::initializer_list<u32> params = {}) {
    if (params.size() == 0) put(port(id), 0);
    for (u32 p : params) put(port(id), p);
  }
  u32 gxstat() { return read(arm9(), kGxstat, 4); }
  // Outside a guest no time passes: lets the queued commands run.
  void later() {
    machine->clock += 100'000;
    drain_geometry_fifo_now(*machine);
  }

  // Runs `body` on the ARM9's fiber to its end.
  void run_guest(std::function<void(Context&)> body) {
    tables_install(&test_tables());
    g_body = std::move(body);
    machine->entry[Cpu::arm9] = kBody;
    machine->entry[Cpu::arm7] = kIdle;
    start_cpu(*machine, Cpu::arm9);
    start_cpu(*machine, Cpu::arm7);
    run_emulation(*machine);
  }
};

// The guest's view: register accesses and waits in virtual cycles.
struct Guest {
  Context& c;
  Machine& m = *current_machine();
  u32 read(u32 address, u32 width = 4) { return io_read(c, address, width, kBody + 4); }
  void write(u32 address, u32 value, u32 width = 4) { io_write(c, address, width, value, kBody + 8); }
  void command(u8 id, std::initializer_list<u32> params = {}) {
    if (params.size() == 0) write(port(id), 0);
    for (u32 p : params) write(port(id), p);
  }
  void wait(u64 cycles) { cpu_timed_wait(m, Cpu::arm9, cycles); }
  void wait_until(u64 time) {
    if (time > m.clock) wait(time - m.clock);
  }
  // Cycles from now until `bit` of GXSTAT reads 0, polling every cycle.
  u64 cycles_while_set(u32 bit) {
    const u64 start = m.clock;
    while ((read(kGxstat) & bit) != 0) wait(1);
    return m.clock - start;
  }
};

TEST_F(GeometryEngineTest, PackedWordsUnpackTheirCommandsAndPortsCollectTheirParameters) {
  GeometryEngine& e = engine();
  put(kGxfifo, 0x00151110);  // MTX_MODE, MTX_PUSH, MTX_IDENTITY, a zero byte
  EXPECT_EQ(e.count, 0u);
  EXPECT_EQ(e.params_left, 1u);
  put(kGxfifo, 2);  // MTX_MODE's parameter; the two commands without parameters follow it
  later();
  EXPECT_EQ(e.state.matrix_mode, 2u);
  EXPECT_EQ(e.commands_executed, 3u);
  EXPECT_EQ(e.state.pos_sp, 1u);
  EXPECT_EQ(e.packed_left, 0u);
  put(kGxfifo, 0x0000153F);  // 0x3F is no command: skipped
  later();
  EXPECT_EQ(e.commands_executed, 4u);
  // MTX_LOAD_4x4 through its port runs only with its 16th parameter.
  const u32 before = static_cast<u32>(e.commands_executed);
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_EQ(e.commands_executed, before) << i;
    put(port(gx::kMtxLoad4x4), i == 0 ? 0x2000 : 0);
    later();
  }
  EXPECT_EQ(e.commands_executed, before + 1);
  EXPECT_EQ(e.state.pos[0], 0x2000);
  EXPECT_EQ(machine->geometry.commands, e.commands_executed);
}

TEST_F(GeometryEngineTest, FillLevelBitsFollowTheQueuedEntries) {
  // Commands written at one moment queue behind the one that runs: N writes leave N - 1.
  const u32 kWrites[] = {1, 4, 5, 6, 8, 131, 132, 133, 136, 200};
  for (u32 n : kWrites) {
    make({});
    for (u32 i = 0; i < n; ++i) command(gx::kMtxIdentity);
    const u32 queued = n - 1, v = gxstat();
    SCOPED_TRACE(n);
    EXPECT_EQ(engine().count, queued);
    EXPECT_EQ((v >> 16) & 0x1FF, queued < 4 ? 0 : queued - 4);
    EXPECT_EQ((v >> 25) & 1, queued < 132 ? 1u : 0u);
    EXPECT_EQ((v >> 26) & 1, queued < 5 ? 1u : 0u);
    EXPECT_EQ((v >> 27) & 1, 1u);
    EXPECT_EQ(machine->geometry.fifo_high_water, std::max(1u, queued));
  }
}

TEST_F(GeometryEngineTest, BusyBitsLastTheirCommandsCycles) {
  u64 test = 0, stack = 0, engine_busy = 0, pop = 0;
  run_guest([&](Context& c) {
    Guest g{c};
    g.wait(1000);
    g.command(gx::kBoxTest, {0, 0, 0x00010001});
    test = g.cycles_while_set(1);
    g.command(gx::kMtxPush);
    stack = g.cycles_while_set(1u << 14);
    g.command(gx::kMtxPop, {1});
    pop = g.cycles_while_set(1u << 14);
    g.command(gx::kMtxIdentity);
    g.command(gx::kMtxIdentity);
    engine_busy = g.cycles_while_set(1u << 27);
  });
  EXPECT_EQ(test, 103u);
  EXPECT_EQ(stack, 17u);
  EXPECT_EQ(pop, 36u);
  EXPECT_EQ(engine_busy, 38u);
}

TEST_F(GeometryEngineTest, ASwapKeepsTheEngineBusyUntilItsVblank) {
  struct Seen {
    u32 before = 0, at = 0;
  } early, late;
  u32 late_after_first = 0;
  bool published_at_first = false;
  run_guest([&](Context& c) {
    Guest g{c};
    // Ends exactly at the VBlank: busy until that VBlank.
    g.wait_until(kCyclesPerFrame + kVblank - 392);
    g.command(gx::kSwapBuffers, {0});
    g.wait_until(kCyclesPerFrame + kVblank - 1);
    early.before = g.read(kGxstat);
    g.wait(1);
    early.at = g.read(kGxstat);
    // Starts before the VBlank and ends after it: swapped there, busy until the next one.
    const u64 f = 3 * kCyclesPerFrame;
    g.wait_until(f + kVblank - 100);
    g.command(gx::kSwapBuffers, {0});
    g.wait_until(f + kVblank + 1);
    late_after_first = g.read(kGxstat);
    published_at_first = g.m.geometry_engine->swaps_executed == 2 && g.m.geometry_engine->state.swap_pending == 0;
    g.wait_until(f + kCyclesPerFrame + kVblank - 1);
    late.before = g.read(kGxstat);
    g.wait(1);
    late.at = g.read(kGxstat);
  });
  EXPECT_NE(early.before & (1u << 27), 0u);
  EXPECT_EQ(early.at & (1u << 27), 0u);
  EXPECT_NE(late_after_first & (1u << 27), 0u);
  EXPECT_TRUE(published_at_first);
  EXPECT_NE(late.before & (1u << 27), 0u);
  EXPECT_EQ(late.at & (1u << 27), 0u);
  EXPECT_EQ(machine->geometry.swaps, 2u);
}

TEST_F(GeometryEngineTest, RdlinesCountFollowsTheLine) {
  struct Case {
    u32 line;
    u32 expected;
  };
  const Case kCases[] = {{0, 46}, {100, 46}, {150, 42}, {191, 1}, {192, 0}, {213, 0}, {214, 1}, {262, 46}};
  std::vector<u32> seen;
  run_guest([&](Context& c) {
    Guest g{c};
    for (const Case& k : kCases) {
      g.wait_until(kCyclesPerFrame + k.line * kCyclesPerLine + 10);
      seen.push_back(g.read(0x04000320, 2));
    }
  });
  ASSERT_EQ(seen.size(), std::size(kCases));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], kCases[i].expected) << kCases[i].line;
}

TEST_F(GeometryEngineTest, TheFifoInterruptFollowsItsModeAndReturnsAfterAnAcknowledge) {
  struct Mode {
    u32 mode;
    u32 below;  // the level under which the interrupt is raised
  };
  for (const Mode& k : {Mode{1, 132}, Mode{2, 5}}) {
    make({});
    u64 raised_after = 0;
    u32 at_once = 0, again = 0, while_full = 0;
    run_guest([&](Context& c) {
      Guest g{c};
      g.write(kGxstat, k.mode << 30);
      at_once = g.read(kIf) & kFifoIrq;
      g.write(kIf, kFifoIrq);
      again = g.read(kIf) & kFifoIrq;
      for (u32 i = 0; i < 141; ++i) g.command(gx::kMtxIdentity);  // 140 queued
      g.write(kIf, kFifoIrq);
      while_full = g.read(kIf) & kFifoIrq;
      const u64 start = g.m.clock;
      while ((g.read(kIf) & kFifoIrq) == 0) g.wait(1);
      raised_after = g.m.clock - start;
      EXPECT_EQ(g.m.geometry_engine->count, k.below - 1);
    });
    SCOPED_TRACE(k.mode);
    EXPECT_NE(at_once, 0u);
    EXPECT_NE(again, 0u);
    EXPECT_EQ(while_full, 0u);
    // The command that leaves below-1 entries starts (140 - below + 1) commands of 19 cycles later.
    EXPECT_EQ(raised_after, 19u * (140 - k.below + 1));
  }
}

TEST_F(GeometryEngineTest, AWriterAtAFullFifoIsParkedUntilTheEngineMakesRoom) {
  u64 start = 0, end = 0;
  run_guest([&](Context& c) {
    Guest g{c};
    start = g.m.clock;
    for (u32 i = 0; i < 300; ++i) g.command(gx::kMtxIdentity);
    end = g.m.clock;
  });
  // Writes up to the 261st fill 260 entries at once; each later one waits for one command.
  EXPECT_EQ(end - start, 19u * (300 - 261));
  EXPECT_EQ(machine->geometry.fifo_high_water, 260u);
  EXPECT_GT(machine->slots[Cpu::arm9].polls, 0u);
}

// A triangle facing either way at x offset `dx` (4.12), with identity matrices.
void triangle(Guest& g, u32 dx) {
  g.command(gx::kPolygonAttr, {0x001F00C0});
  g.command(gx::kBeginVtxs, {0});
  g.command(gx::kVtx16, {dx, 0});
  g.command(gx::kVtx16, {dx + 0x0800, 0});
  g.command(gx::kVtx16, {dx | 0x0800u << 16, 0});
  g.command(gx::kEndVtxs);
}

TEST_F(GeometryEngineTest, CommandsAfterASwapBuildTheNextList) {
  std::shared_ptr<const std::vector<gx::Polygon>> first, second;
  run_guest([&](Context& c) {
    Guest g{c};
    // A strip may be swapped between its triangles; the vertex after the swap is the first
    // command to run at the VBlank, and its triangle still belongs to the next list.
    g.command(gx::kPolygonAttr, {0x001F00C0});
    g.command(gx::kBeginVtxs, {2});
    g.command(gx::kVtx16, {0, 0});
    g.command(gx::kVtx16, {0x0800, 0});
    g.command(gx::kVtx16, {0x08000000, 0});
    g.command(gx::kSwapBuffers, {0});
    g.command(gx::kVtx16, {0x08000800, 0});
    g.command(gx::kEndVtxs);
    triangle(g, 0xF000);  // -1.0
    g.wait_until(kCyclesPerFrame + 10);
    first = g.m.geometry_engine->published_list;
    g.command(gx::kSwapBuffers, {0});
    g.wait_until(2 * kCyclesPerFrame + 10);
    second = g.m.geometry_engine->published_list;
    // A swap with nothing built publishes an empty list.
    g.command(gx::kSwapBuffers, {0});
    g.wait_until(3 * kCyclesPerFrame + 10);
  });
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(second->size(), 2u);
  ASSERT_NE(machine->geometry_engine->published_list, nullptr);
  EXPECT_TRUE(machine->geometry_engine->published_list->empty());
  EXPECT_EQ((*first)[0].vertices[0].x, 128);
  EXPECT_EQ(machine->geometry.swaps, 3u);
}

TEST_F(GeometryEngineTest, ResultRegistersSeeEveryCommandWrittenBeforeThem) {
  GeometryEngine& e = engine();
  command(gx::kMtxMode, {2});
  command(gx::kMtxScale, {0x2000, 0x3000, 0x4000});  // mode 2 scales the position matrix only
  command(gx::kPosTest, {0x1000 | 0x1000u << 16, 0x1000});
  later();
  EXPECT_EQ(read(arm9(), 0x04000620, 4), 0x2000u);
  EXPECT_EQ(read(arm9(), 0x04000624, 4), 0x3000u);
  EXPECT_EQ(read(arm9(), 0x04000628, 4), 0x4000u);
  EXPECT_EQ(read(arm9(), 0x0400062C, 4), 0x1000u);
  EXPECT_EQ(read(arm9(), 0x04000640, 4), 0x2000u);  // clip matrix (0, 0)
  EXPECT_EQ(read(arm9(), 0x04000654, 4), 0x3000u);  // (1, 1)
  EXPECT_EQ(read(arm9(), 0x04000680, 4), 0x1000u);  // the directional matrix is not scaled
  EXPECT_EQ(read(arm9(), 0x04000690, 4), 0x1000u);  // its element 5
  command(gx::kVecTest, {0x1FF});                   // x = 511/512
  EXPECT_EQ(read(arm9(), 0x04000630, 2), static_cast<u32>(e.state.vec_test[0]) & 0xFFFF);
  EXPECT_NE(read(arm9(), 0x04000630, 2), 0u);
  command(gx::kPolygonAttr, {0x001F00C0});
  command(gx::kBeginVtxs, {0});
  command(gx::kMtxIdentity);
  for (u32 i = 0; i < 3; ++i) command(gx::kVtx16, {i == 1 ? 0x0800u : i == 2 ? 0x08000000u : 0u, 0});
  later();
  EXPECT_EQ(read(arm9(), 0x04000604, 4), 3u << 16 | 1u);
}

TEST_F(GeometryEngineTest, TheControlRegistersAreLatchedAtVblank) {
  Machine& m = *machine;
  GeometryEngine& e = engine();
  EXPECT_EQ(e.render_regs.clear_color, 0x3F000000u);
  EXPECT_EQ(e.render_regs.clear_depth, 0x7FFF);
  EXPECT_EQ(e.published_list, nullptr);
  write(arm9(), 0x04000060, 2, 0x0F54);  // DISP3DCNT: alpha test, fog shift 15
  write(arm9(), 0x04000340, 2, 0x00FF);
  write(arm9(), 0x04000350, 4, 0x1F2F7C00);
  write(arm9(), 0x04000354, 4, 0x12345678);  // CLEAR_DEPTH and CLRIMAGE_OFFSET in one word
  write(arm9(), 0x04000358, 4, 0x001F03E0);
  write(arm9(), 0x0400035C, 2, 0x7FFF);
  write(arm9(), 0x04000360, 4, 0xFF800102);  // FOG_TABLE 0-3
  write(arm9(), 0x0400037C, 4, 0x80000000);  // entry 31
  write(arm9(), 0x04000336, 2, 0x7C1F);      // EDGE_COLOR 3
  write(arm9(), 0x040003BE, 2, 0x1234);      // TOON_TABLE 31
  write(arm9(), 0x04000610, 2, 0x8003);
  EXPECT_EQ(e.state.one_dot_limit, 3u * 512 + 511);
  EXPECT_EQ(e.control_regs[0x210], 0x03);
  latch_render_registers(m);
  const RenderRegisters& r = e.render_regs;
  EXPECT_EQ(r.disp3dcnt, 0x0F54u);
  EXPECT_EQ(r.alpha_test_ref, 0x1Fu);
  EXPECT_EQ(r.clear_color, 0x1F2F7C00u);
  EXPECT_EQ(r.clear_depth, 0x5678);
  EXPECT_EQ(r.clear_image_offset, 0x1234);
  EXPECT_EQ(r.fog_color, 0x001F03E0u);
  EXPECT_EQ(r.fog_offset, 0xFFFE00u);
  EXPECT_EQ(r.fog_shift, 15u);
  const u8 fog[] = {0x02, 0x02, 0x01, 0x00, 0x7F};
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(r.fog_density[i], fog[i]) << i;
  EXPECT_EQ(r.fog_density[32], 0x00);
  EXPECT_EQ(r.fog_density[33], 0x00);
  EXPECT_EQ(r.edge_colors[3], 0x7C1F);
  EXPECT_EQ(r.toon_table[31], 0x1234);
  EXPECT_EQ(e.published_list, nullptr);  // no swap was pending
  write(arm9(), 0x04000060, 2, 0x0F50);  // alpha test off
  latch_render_registers(m);
  EXPECT_EQ(r.alpha_test_ref, 0u);
}

TEST_F(GeometryEngineTest, TheOverflowingPolygonSetsDisp3dcntBit13UntilAOneClearsIt) {
  Machine& m = *machine;
  GeometryEngine& e = engine();
  e.state.polygon_count = gx::kMaxPolygons;  // the list is already full
  command(gx::kPolygonAttr, {0x001F00C0});
  command(gx::kBeginVtxs, {0});
  for (u32 i = 0; i < 3; ++i) command(gx::kVtx16, {i == 1 ? 0x0800u : i == 2 ? 0x08000000u : 0u, 0});
  later();
  EXPECT_EQ(e.state.polygon_count, gx::kMaxPolygons);
  EXPECT_NE(m.display_regs.load(0x60, 2) & (1u << 13), 0u);
  write(arm9(), 0x04000060, 2, 0x2000);
  EXPECT_EQ(m.display_regs.load(0x60, 2) & (1u << 13), 0u);
}

TEST_F(GeometryEngineTest, GxstatBit15ClearsTheStackErrorAndTheProjectionPointer) {
  GeometryEngine& e = engine();
  command(gx::kMtxMode, {0});
  command(gx::kMtxPush);
  later();
  EXPECT_NE(gxstat() & (1u << 13), 0u);
  EXPECT_EQ(gxstat() & (1u << 15), 0u);
  command(gx::kMtxPush);  // the one-entry projection stack overflows
  later();
  EXPECT_NE(gxstat() & (1u << 15), 0u);
  write(arm9(), kGxstat, 4, 0x8000);
  EXPECT_EQ(gxstat() & (3u << 13 | 1u << 15), 0u);
  EXPECT_EQ(e.state.proj_sp, 0u);
}

TEST_F(GeometryEngineTest, AHaltingSwapIsAVideoProblemOfTheRun) {
  command(gx::kBeginVtxs, {0});
  command(gx::kVtx16, {0, 0});
  command(gx::kSwapBuffers, {0});  // inside an incomplete triangle
  later();
  EXPECT_NE(engine().state.halted, 0);
  EXPECT_EQ(machine->video->stats.frames_with_problems, 1u);
  ASSERT_EQ(machine->video->stats.problems.size(), 1u);
  EXPECT_NE(machine->video->stats.problems[0].find("halted the geometry engine"), std::string::npos);
  EXPECT_NE(gxstat() & (1u << 27), 0u);
}

using GeometryEngineDeath = GeometryEngineTest;

TEST_F(GeometryEngineDeath, TheFifosStopsEndTheRunWithTheirReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        put(kGxfifo, 0x1C);  // MTX_TRANS waits for three parameters
        put(kGxfifo, 0);
        command(gx::kMtxIdentity);
      },
      testing::ExitedWithCode(kStopExitCode), "a geometry command port written while a GXFIFO command is incomplete");
  EXPECT_EXIT(put(kGxstat, 0xC0000000), testing::ExitedWithCode(kStopExitCode),
              "\"address\": \"0x04000600\".*\"width\": 4.*\"value\": \"0xc0000000\".*GXSTAT FIFO IRQ mode 3");
  // Outside a CPU slice nothing waits at 260: the 2049th entry stops.
  EXPECT_EXIT(
      {
        for (u32 i = 0; i < 2050; ++i) command(gx::kMtxIdentity);
      },
      testing::ExitedWithCode(kStopExitCode), "overflowed the model's capacity \\(2048 entries\\)");
}

}  // namespace
}  // namespace mvale
