/*
 * Runs the 3D geometry command FIFO in virtual time. Writes append entries stamped with the clock,
 * and drain_geometry_fifo executes each command whose start time has come, moving `busy_until` on
 * by its cost. Nothing runs in between: register reads drain up to the present before they answer,
 * and a scheduler event is armed for the next moment the guest could notice. A SWAP_BUFFERS blocks
 * the drain until latch_render_registers takes the finished polygon list and the 3D registers for
 * the renderer.
 */
#include "system/geometry_engine.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>
#include <format>

#include "common/state_mix.h"
#include "cpu/io_addresses.h"
#include "cpu/io_fields.h"
#include "cpu/stop.h"
#include "host/clock.h"
#include "system/dma.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"
#include "video/polygon_swap.h"

namespace mvale {

// Each row gives id, name, parameter words, cycles and port address. Parameter counts steer both
// the unpacking of GXFIFO words and the number of ring entries per command, so a wrong count would
// shift everything queued behind it.
const GeometryCommandInfo kGeometryCommands[38] = {
    {0x00, "NOP", 0, 1, 0},
    {0x10, "MTX_MODE", 1, 1, 0x04000440},
    {0x11, "MTX_PUSH", 0, 17, 0x04000444},
    {0x12, "MTX_POP", 1, 36, 0x04000448},
    {0x13, "MTX_STORE", 1, 17, 0x0400044C},
    {0x14, "MTX_RESTORE", 1, 36, 0x04000450},
    {0x15, "MTX_IDENTITY", 0, 19, 0x04000454},
    {0x16, "MTX_LOAD_4x4", 16, 34, 0x04000458},
    {0x17, "MTX_LOAD_4x3", 12, 30, 0x0400045C},
    {0x18, "MTX_MULT_4x4", 16, 35, 0x04000460},
    {0x19, "MTX_MULT_4x3", 12, 31, 0x04000464},
    {0x1A, "MTX_MULT_3x3", 9, 28, 0x04000468},
    {0x1B, "MTX_SCALE", 3, 22, 0x0400046C},
    {0x1C, "MTX_TRANS", 3, 22, 0x04000470},
    {0x20, "COLOR", 1, 1, 0x04000480},
    {0x21, "NORMAL", 1, 9, 0x04000484},
    {0x22, "TEXCOORD", 1, 1, 0x04000488},
    {0x23, "VTX_16", 2, 9, 0x0400048C},
    {0x24, "VTX_10", 1, 8, 0x04000490},
    {0x25, "VTX_XY", 1, 8, 0x04000494},
    {0x26, "VTX_XZ", 1, 8, 0x04000498},
    {0x27, "VTX_YZ", 1, 8, 0x0400049C},
    {0x28, "VTX_DIFF", 1, 8, 0x040004A0},
    {0x29, "POLYGON_ATTR", 1, 1, 0x040004A4},
    {0x2A, "TEXIMAGE_PARAM", 1, 1, 0x040004A8},
    {0x2B, "PLTT_BASE", 1, 1, 0x040004AC},
    {0x30, "DIF_AMB", 1, 4, 0x040004C0},
    {0x31, "SPE_EMI", 1, 4, 0x040004C4},
    {0x32, "LIGHT_VECTOR", 1, 6, 0x040004C8},
    {0x33, "LIGHT_COLOR", 1, 1, 0x040004CC},
    {0x34, "SHININESS", 32, 32, 0x040004D0},
    {0x40, "BEGIN_VTXS", 1, 1, 0x04000500},
    {0x41, "END_VTXS", 0, 1, 0x04000504},
    {0x50, "SWAP_BUFFERS", 1, 392, 0x04000540},
    {0x60, "VIEWPORT", 1, 1, 0x04000580},
    {0x70, "BOX_TEST", 3, 103, 0x040005C0},
    {0x71, "POS_TEST", 2, 9, 0x040005C4},
    {0x72, "VEC_TEST", 1, 5, 0x040005C8},
};

namespace {

constexpr u32 kGxfifoIrq = 1u << 21;
// Works as a wrap-around just because the ring size, 2048, is a power of two.
constexpr u32 kRingMask = kGeometryRingSize - 1;

// Maps a command byte to its table row, with 0xFF for bytes that are no command. It is filled from
// kGeometryCommands during start-up, so that table has to hold at most 255 rows.
struct CommandLookup {
  u8 index[256];
  CommandLookup() {
    std::fill(std::begin(index), std::end(index), u8{0xFF});
    for (u32 i = 0; i < std::size(kGeometryCommands); ++i) index[kGeometryCommands[i].id] = static_cast<u8>(i);
  }
};
const CommandLookup kLookup;
// Stands for every unknown byte; its null name is what the unpacking code tests.
const GeometryCommandInfo kUnknown{};

bool is_stack_command(u8 id) { return id == gx::kMtxPush || id == gx::kMtxPop; }
bool is_test_command(u8 id) { return id == gx::kBoxTest || id == gx::kPosTest || id == gx::kVecTest; }
// A command without parameters still takes one entry, with a parameter of 0.
u32 entries_of(const GeometryCommandInfo& info) { return std::max<u32>(1, info.params); }

GeometryEngine& engine(Machine& m) { return *m.geometry_engine; }

[[noreturn]] void stop(Machine& m, const char* text, u32 address = 0, u32 width = 0, u32 value = 0) {
  guest_stop(m.contexts[Cpu::arm9], StopReason::UnimplementedRegisterBit,
             StopDetail{.address = address, .width = width, .value = value, .text = text});
}

void arm_geometry_event(Machine& m, u64 t) {
  GeometryEngine& e = engine(m);
  // Keeps the earliest event. With one armed for 5000 at clock 1000, a request for 7000 is dropped
  // and one for 3000 replaces it. Dropping is harmless because the event handler works out the
  // next time afresh. An event time already reached counts as none.
  if (e.event_time <= m.clock || t < e.event_time) {
    e.event_time = t;
    schedule(m, t, EventSource::geometry, 0);
  }
}

// The stamp matters: a command cannot start before its last parameter arrived. The stack and test
// counters count entries, not commands, so a BOX_TEST adds 3 and the drain must take off as many.
void append(Machine& m, u8 command, u32 value) {
  GeometryEngine& e = engine(m);
  if (e.count == kGeometryRingSize)
    stop(m,
         "the geometry command FIFO overflowed the model's capacity (2048 entries): a DMA overfill GBATEK warns "
         "about");
  e.ring[(e.head + e.count) & kRingMask] = {command, value, m.clock};
  if (is_stack_command(command)) ++e.stack_commands;
  if (is_test_command(command)) ++e.test_commands;
  ++e.count;
  m.geometry.fifo_high_water = std::max<u64>(m.geometry.fifo_high_water, e.count);
}

// Looks at the level, not at a crossing, so the interrupt is raised again at each check while the
// FIFO stays below the mark.
bool fifo_irq_condition(const GeometryEngine& e) {
  return (e.fifo_irq_mode == 1 && e.count < kGeometryHalfFull) ||
         (e.fifo_irq_mode == 2 && e.count < kGeometryAlmostEmpty);
}

void raise_fifo_irq(Machine& m) {
  if (fifo_irq_condition(engine(m))) raise_irq(m, Cpu::arm9, kGxfifoIrq);
}

bool geometry_dma_armed(const Machine& m) {
  for (const DmaChannel& d : m.dma.channel[Cpu::arm9])
    if (d.armed && dma_start_of(Cpu::arm9, d.control) == DmaStart::geometry_fifo) return true;
  return false;
}

// Zero means no time at all: 0 and 500 give 500, 300 and 500 give 300.
u64 earlier(u64 a, u64 b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

void arm_next(Machine& m) {
  const u64 t = next_geometry_time(m);
  if (t == 0) return;
  // At least one cycle ahead, so that an event is not armed for the present.
  arm_geometry_event(m, t > m.clock ? t : m.clock + 1);
}

// A halted engine freezes the game's 3D for the rest of the run: the run must not pass as ok.
void report_halt(Machine& m) {
  GeometryEngine& e = engine(m);
  // Reported once per run; without video state there is nowhere to put the text.
  if (e.halt_reported != 0 || m.video == nullptr) return;
  e.halt_reported = 1;
  VideoStats& st = m.video->stats;
  ++st.frames_with_problems;
  if (st.problems.size() < kStatsTexts)
    st.problems.push_back(
        std::format("frame {}: SWAP_BUFFERS (geometry command {}) inside an incomplete primitive "
                    "halted the geometry engine for the rest of the run",
                    m.frames + 1, e.commands_executed));
}

void after_swap(Machine& m, u32 param, u64 start) {
  GeometryEngine& e = engine(m);
  GeometryCounters& c = m.geometry;
  ++e.swaps_executed;
  ++c.swaps;
  const u32 w = (param >> 1) & 1;
  if (w != 0) ++c.swaps_with_w_buffering;
  // The first swap has no mode before it, so changes count from the second one on.
  if (e.swaps_executed > 1 && w != e.last_swap_w) {
    if (c.depth_mode_changes == 0) {
      c.first_change_swap = e.swaps_executed;
      c.first_change_frame = m.frames + 1;
    }
    ++c.depth_mode_changes;
  }
  e.last_swap_w = w;
  // The engine waits for the VBlank after the swap's end.
  const u64 end = start + 392;
  const u64 frame = end - end % kCyclesPerFrame;
  // Rounds the end up to a VBlank. If a frame had 1000 cycles and VBlank came at 700, an end at
  // 2650 would give 2700 and one at 2750 would give 3700. An end exactly on the VBlank takes that
  // one.
  const u64 vblank = end - frame <= kGeometryVblankCycle ? frame + kGeometryVblankCycle
                                                         : frame + kCyclesPerFrame + kGeometryVblankCycle;
  e.busy_until = std::max(e.busy_until, vblank);
  if (e.state.halted != 0) report_halt(m);
}

}  // namespace

// Safe for any byte: an unknown id gives the empty row, with no parameters.
const GeometryCommandInfo& geometry_command(u8 id) {
  const u8 i = kLookup.index[id];
  return i == 0xFF ? kUnknown : kGeometryCommands[i];
}

std::unique_ptr<GeometryEngine> create_geometry_engine() {
  auto e = std::make_unique<GeometryEngine>();
  reset_geometry_engine(e->state);
  // A starting value; the drain overwrites it when the first command runs.
  e->first_command_ns = static_cast<u64>(host::monotonic_ns());
  return e;
}

// Command 0 means a word for GXFIFO, which may hold packed commands or a parameter. Any other
// command is a write to that command's own port, one parameter per write.
void write_geometry_fifo(Machine& m, Cpu cpu, u8 command, u32 value) {
  GeometryEngine& e = engine(m);
  // A full FIFO holds the writing CPU until the engine has made room; other writers never wait.
  while (e.count >= kGeometryFifoWait && cpu_running(m, cpu)) {
    drain_geometry_fifo(m, m.clock);
    if (e.count < kGeometryFifoWait) break;
    // Arms the time at which the engine may next take a command, then lets the CPU wait; the loop
    // drains and tests again afterwards.
    arm_geometry_event(m, std::max(m.clock + 1, e.busy_until));
    cpu_wait(m, cpu, CpuState::polling);
  }
  if (command != 0) {
    // A port write amid a packed command would put its entry between that command's parameters, so
    // it stops the run.
    if (e.params_left > 0 || e.packed_left > 0)
      stop(m, "a geometry command port written while a GXFIFO command is incomplete");
    append(m, command, value);
  } else {
    bool unpack = false;
    // While parameters are owed, the word is one of them, whatever it looks like. The last one
    // lets the remaining packed bytes go on.
    if (e.params_left > 0) {
      append(m, e.current_command, value);
      unpack = --e.params_left == 0;
    } else {
      if (e.packed_left != 0) stop(m, "a GXFIFO word where a parameter was expected");
      e.packed_word = value;
      // Command bytes go lowest first. In 0x00151110 the 0x10 wants one parameter, so unpacking
      // halts with three bytes left. The next word is that parameter; then 0x11 and 0x15 are
      // queued at once and the final zero is skipped.
      e.packed_left = 4;
      unpack = true;
    }
    while (unpack && e.packed_left > 0) {
      const u8 id = static_cast<u8>(e.packed_word);
      e.packed_word >>= 8;
      --e.packed_left;
      const GeometryCommandInfo& info = geometry_command(id);
      // Zero and unknown bytes take no entry and no time.
      if (id == 0 || info.name == nullptr) continue;
      if (info.params > 0) {
        e.current_command = id;
        e.params_left = info.params;
        break;
      }
      append(m, id, 0);
    }
    if (e.packed_left == 0) e.packed_word = 0;
  }
  const u64 now = m.clock;
  const u64 next = drain_geometry_fifo(m, now);
  if (next != 0)
    arm_geometry_event(m, next > now ? next : now + 1);
  else if (e.count > 0 || now < e.busy_until)
    arm_geometry_event(m, std::max(now + 1, e.busy_until));
  raise_fifo_irq(m);
  ++m.progress;
}

// Returns the start time of the next command when it lies beyond `limit`, and 0 when the queue is
// empty, blocked by a swap or a halt, or lacks parameters. Callers cannot tell those three apart
// from the result and look at `count` themselves.
u64 drain_geometry_fifo(Machine& m, u64 limit) {
  GeometryEngine& e = engine(m);
  // Sized for SHININESS, the command with the most parameters.
  u32 params[32];
  while (e.count > 0) {
    // Commands behind a SWAP_BUFFERS wait for the VBlank's swap, so they build the next list.
    if (e.state.halted != 0 || e.state.swap_pending != 0) return 0;
    const GeometryFifoEntry& first = e.ring[e.head];
    const u8 command = first.command;
    const GeometryCommandInfo& info = geometry_command(command);
    const u32 n = entries_of(info);
    if (e.count < n) return 0;
    // The later of the engine being free and the last parameter arriving. Busy until 1000 with the
    // last word at 1200 starts at 1200, and a one-cycle command leaves the engine busy until 1201.
    const u64 start = std::max(e.busy_until, e.ring[(e.head + n - 1) & kRingMask].time);
    if (start > limit) return start;
    // Copied out because a command's entries can wrap around the end of the ring.
    for (u32 i = 0; i < n; ++i) params[i] = e.ring[(e.head + i) & kRingMask].param;
    ++e.commands_executed;
    ++m.geometry.commands;
    if (m.observer != nullptr) m.observer->on_geometry_command(m, command, std::span<const u32>(params, info.params));
    if (e.first_command_tsc == 0) {
      e.first_command_tsc = __rdtsc();
      e.first_command_ns = static_cast<u64>(host::monotonic_ns());
    }
    const u64 t0 = __rdtsc();
    execute_geometry_command(e.state, command, params);
    // Host time spent in execution, kept apart from the virtual cycles and without effect on them.
    e.host_ticks += __rdtsc() - t0;
    ++e.host_calls;
    if (is_test_command(command)) {
      e.test_commands -= n;
      // The busy window that GXSTAT shows for tests runs from the command's start, even if the
      // drain comes later than that.
      e.test_busy_until = start + info.cycles;
    } else if (is_stack_command(command)) {
      --e.stack_commands;
      e.stack_busy_until = start + info.cycles;
    }
    if (command == gx::kSwapBuffers) {
      after_swap(m, params[0], start);
    } else if (e.state.list_overflowed != 0) {
      e.state.list_overflowed = 0;
      // Sets the overflow bit the guest reads in DISP3DCNT, and the flag is dropped so that one
      // overflow is passed on once.
      m.display_regs.store(kDisp3dcnt, 2, m.display_regs.load(kDisp3dcnt, 2) | io::Disp3dcnt::kOverflow);
    }
    // The maximum keeps the wait for VBlank that after_swap has just set; the swap's own 392
    // cycles would end sooner.
    e.busy_until = std::max(e.busy_until, start + info.cycles);
    e.head = (e.head + n) & kRingMask;
    e.count -= n;
  }
  return 0;
}

void drain_geometry_fifo_now(Machine& m) { drain_geometry_fifo(m, m.clock); }

u32 read_gxstat(Machine& m) {
  // Brings the engine up to the present first, or the status would show commands as queued that
  // have already run.
  drain_geometry_fifo(m, m.clock);
  const GeometryEngine& e = engine(m);
  const GeometryState& st = e.state;
  const u64 now = m.clock;
  u32 v = 0;
  if (e.test_commands > 0 || now < e.test_busy_until) v |= 1;
  if (st.box_test != 0) v |= 2;
  v |= (st.pos_sp & 31) << 8;
  v |= (st.proj_sp & 1) << 13;
  if (e.stack_commands > 0 || now < e.stack_busy_until) v |= 1u << 14;
  if (st.stack_error != 0) v |= 1u << 15;
  // Above 515 entries (only after a DMA overfill) the 9-bit field saturates.
  v |= std::min<u32>(e.count < 4 ? 0 : e.count - 4, 0x1FF) << 16;
  if (e.count < kGeometryHalfFull) v |= 1u << 25;
  if (e.count < kGeometryAlmostEmpty) v |= 1u << 26;
  // A halted engine reads as busy from then on, even with an empty queue.
  if (e.count > 0 || st.halted != 0 || now < e.busy_until) v |= 1u << 27;
  v |= u32(e.fifo_irq_mode) << 30;
  return v;
}

// Does not drain, so the answer reflects the last drain; a caller that needs the present state has
// to drain first.
bool geometry_fifo_idle(Machine& m) {
  const GeometryEngine& e = engine(m);
  return e.count == 0 && e.busy_until <= m.clock;
}

void geometry_fifo_event(Machine& m, u64 time) {
  // Drains to the event's own time. The interrupt and the DMA refill then see the new level, and
  // arm_next comes last so that it sees whatever the DMA added.
  drain_geometry_fifo(m, time);
  raise_fifo_irq(m);
  if (engine(m).count < kGeometryHalfFull) dma_start_timing(m, DmaStart::geometry_fifo);
  arm_next(m);
  ++m.progress;
}

void update_geometry_fifo_irq(Machine& m) {
  drain_geometry_fifo(m, m.clock);
  raise_fifo_irq(m);
}

// Plays the queue forward without executing it, to find the next time the guest could notice a
// change; 0 means none. With the engine busy until 100 and two queued 8-cycle commands that cross
// no mark, the starts are 100 and 108 and the result is 116, when the engine falls idle.
u64 next_geometry_time(Machine& m) {
  const GeometryEngine& e = engine(m);
  const u64 now = m.clock;
  u64 r = 0;
  if (e.test_busy_until > now) r = e.test_busy_until;
  if (e.stack_busy_until > now) r = earlier(r, e.stack_busy_until);
  if (e.state.halted != 0) return r;
  if (e.count == 0) return e.busy_until > now ? earlier(r, e.busy_until) : r;
  // With a waiting DMA or interrupt mode 1, each command that leaves the FIFO below half full
  // matters, not just the one that crosses the mark.
  const bool every_drop = geometry_dma_armed(m) || e.fifo_irq_mode == 1;
  u64 t = e.busy_until;
  u32 at = e.head, left = e.count;
  while (left > 0) {
    const u8 command = e.ring[at].command;
    const GeometryCommandInfo& info = geometry_command(command);
    const u32 n = entries_of(info);
    // The last command lacks parameters, and the write that completes it will arm a new event.
    if (left < n) return r;
    const u64 g = std::max(e.ring[(at + n - 1) & kRingMask].time, t);
    const u32 after = left - n;
    // Stack and test commands change busy bits in GXSTAT, a swap blocks the queue, and the marks
    // drive interrupts and DMA. Other commands are passed over to save events.
    const bool visible = is_stack_command(command) || is_test_command(command) || command == gx::kSwapBuffers ||
                         (left >= kGeometryHalfFull && after < kGeometryHalfFull) ||
                         (left >= kGeometryAlmostEmpty && after < kGeometryAlmostEmpty) ||
                         (every_drop && after < kGeometryHalfFull);
    if (visible) return g > now ? earlier(r, g) : r;
    t = std::max(t, g + info.cycles);
    at = (at + n) & kRingMask;
    left = after;
  }
  return t > now ? earlier(r, t) : r;
}

void latch_render_registers(Machine& m) {
  // Commands due by now must run first, so that a swap among them still counts for this VBlank.
  drain_geometry_fifo(m, m.clock);
  GeometryEngine& e = engine(m);
  const u8* c = e.control_regs;
  auto half = [c](u32 at) { return static_cast<u16>(c[at] | c[at + 1] << 8); };
  auto word = [&half](u32 at) { return u32(half(at)) | u32(half(at + 2)) << 16; };
  RenderRegisters& r = e.render_regs;
  r.disp3dcnt = m.display_regs.load(kDisp3dcnt, 2);
  // With the alpha test off the reference is forced to 0, whatever the register holds.
  r.alpha_test_ref = io::Disp3dcnt{r.disp3dcnt}.alpha_test() ? half(0x340) & 0x1F : 0;
  r.clear_color = word(0x350);
  r.clear_depth = half(0x354);
  r.clear_image_offset = half(0x356);
  r.fog_color = word(0x358);
  // Scales the 15-bit offset to 24-bit depth: 0x4000 becomes 0x800000. The mask drops the
  // register's top bit.
  r.fog_offset = (u32(half(0x35C)) << 9) & 0xFFFE00;
  r.fog_shift = io::Disp3dcnt{r.disp3dcnt}.fog_shift();
  for (u32 i = 0; i < 8; ++i) r.edge_colors[i] = half(0x330 + 2 * i);
  // The 32 densities sit at 1 to 32, with the first repeated at 0 and the last at 33, so both ends
  // have a neighbour.
  r.fog_density[0] = c[0x360] & 0x7F;
  for (u32 i = 0; i < 32; ++i) r.fog_density[1 + i] = c[0x360 + i] & 0x7F;
  r.fog_density[33] = c[0x37F] & 0x7F;
  for (u32 i = 0; i < 32; ++i) r.toon_table[i] = half(0x380 + 2 * i);
  // Without a swap the earlier list stays published and the next frame shows the same polygons. A
  // new list is allocated each time, so a holder of the old one keeps it unchanged.
  if (e.state.swap_pending != 0) {
    auto list = std::make_shared<std::vector<gx::Polygon>>();
    swap_buffers(e.state, *list);
    e.published_list = std::move(list);
  }
}

namespace {

u32 read_zero(Machine&, Cpu, u32) { return 0; }
void gxfifo_write(Machine& m, Cpu cpu, u32, u32 value) { write_geometry_fifo(m, cpu, 0, value); }
void command_port_write(Machine& m, Cpu cpu, u32 address, u32 value) {
  u8 id = 0;
  // Rows are registered just for ports in this table, so the search finds a match; an id left at 0
  // would be taken as a GXFIFO word.
  for (const GeometryCommandInfo& info : kGeometryCommands)
    if (info.port == address) id = info.id;
  write_geometry_fifo(m, cpu, id, value);
}

u32 read_gxstat_row(Machine& m, Cpu, u32) { return read_gxstat(m); }

void write_gxstat(Machine& m, Cpu, u32, u32 value) {
  // Commands due by now run before the acknowledge, so that a stack error they cause is cleared
  // along with the older ones.
  drain_geometry_fifo(m, m.clock);
  GeometryEngine& e = engine(m);
  if ((value & 0x8000) != 0) {
    e.state.stack_error = 0;
    e.state.proj_sp = 0;
  }
  e.fifo_irq_mode = static_cast<u8>(value >> 30);
  if (e.fifo_irq_mode == 3) stop(m, "GXSTAT FIFO IRQ mode 3 (reserved)", io::kGxstat, 4, value);
  // The new mode's condition may already hold, which raises the interrupt at once. The mode also
  // changes which times next_geometry_time reports, so the event is armed again.
  raise_fifo_irq(m);
  arm_next(m);
}

u32 read_rdlines_count(Machine& m, Cpu, u32) {
  const u64 p = m.clock % kCyclesPerFrame;
  const u64 line = p / kCyclesPerLine;
  if (p < kGeometryVblankCycle) return static_cast<u32>(std::min<u64>(192 - line, 46));
  if (line <= 213) return 0;
  return static_cast<u32>(std::min<u64>(line - 213, 46));
}

u32 read_ram_count(Machine& m, Cpu, u32) {
  drain_geometry_fifo(m, m.clock);
  const GeometryState& st = engine(m).state;
  // Vertices in the high half and polygons in the low half: 300 and 100 read as 0x012C0064.
  return st.vertex_count << 16 | st.polygon_count;
}

u32 read_pos_result(Machine& m, Cpu, u32 address) {
  drain_geometry_fifo(m, m.clock);
  return static_cast<u32>(engine(m).state.pos_test[(address - io::kPosResult) / 4]);
}

u32 read_vec_result(Machine& m, Cpu, u32 address) {
  drain_geometry_fifo(m, m.clock);
  // Results are 2 bytes apart, and the mask keeps a negative one within 16 bits: -1 reads as
  // 0xFFFF.
  return static_cast<u32>(engine(m).state.vec_test[(address - io::kVecResult) / 2]) & 0xFFFF;
}

u32 read_clipmtx_result(Machine& m, Cpu, u32 address) {
  drain_geometry_fifo(m, m.clock);
  return static_cast<u32>(clip_matrix(engine(m).state)[(address - io::kClipmtxResult) / 4]);
}

u32 read_vecmtx_result(Machine& m, Cpu, u32 address) {
  // Picks the upper left 3x3 part of a 4x4 matrix, so the fourth register reads element 4, not 3.
  static constexpr u32 kElements[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  drain_geometry_fifo(m, m.clock);
  return static_cast<u32>(engine(m).state.dir[kElements[(address - io::kVecmtxResult) / 4]]);
}

void write_control_half(Machine& m, Cpu, u32 address, u32 value) {
  GeometryEngine& e = engine(m);
  if (address == io::kDisp1dotDepth) {
    // Queued commands that are already due must still use the old limit. The scaling fills the low
    // bits: 1 gives 1023 and 0x7FFF gives 0xFFFFFF.
    drain_geometry_fifo(m, m.clock);
    e.state.one_dot_limit = (value & 0x7FFF) * 512 + 511;
  }
  // Bytes are kept at the low ten bits of the address, so 0x04000380 lands at 0x380, where
  // latch_render_registers looks for it. Until that latch the renderer does not see the write.
  const u32 at = address & 0x3FF;
  e.control_regs[at] = static_cast<u8>(value);
  e.control_regs[at + 1] = static_cast<u8>(value >> 8);
}

void write_control_word(Machine& m, Cpu, u32 address, u32 value) {
  u8* at = engine(m).control_regs + (address & 0x3FF);
  for (u32 i = 0; i < 4; ++i) at[i] = static_cast<u8>(value >> (8 * i));
}

IoRegister geometry_row(u32 address, u8 width, const char* name, IoReadFn read, IoWriteFn write) {
  return io_row(address, width, kIoArm9, name, "geometry", read, write);
}

}  // namespace

void geometry_registers(std::vector<IoRegister>& rows) {
  for (u32 i = 0; i < 16; ++i)
    rows.push_back(geometry_row(io::kGxfifo + 4 * i, 4, "GXFIFO", &read_zero, &gxfifo_write));
  // NOP has port 0 and so gets no register of its own.
  for (const GeometryCommandInfo& info : kGeometryCommands)
    if (info.port != 0) rows.push_back(geometry_row(info.port, 4, info.name, &read_zero, &command_port_write));
  rows.push_back(geometry_row(io::kGxstat, 4, "GXSTAT", &read_gxstat_row, &write_gxstat));
  rows.push_back(io_merged(geometry_row(0x04000320, 2, "RDLINES_COUNT", &read_rdlines_count, nullptr)));
  rows.push_back(io_merged(geometry_row(0x04000604, 4, "RAM_COUNT", &read_ram_count, nullptr)));
  for (u32 i = 0; i < 4; ++i)
    rows.push_back(geometry_row(io::kPosResult + 4 * i, 4, "POS_RESULT", &read_pos_result, nullptr));
  for (u32 i = 0; i < 3; ++i)
    rows.push_back(geometry_row(io::kVecResult + 2 * i, 2, "VEC_RESULT", &read_vec_result, nullptr));
  for (u32 i = 0; i < 16; ++i)
    rows.push_back(geometry_row(io::kClipmtxResult + 4 * i, 4, "CLIPMTX_RESULT", &read_clipmtx_result, nullptr));
  for (u32 i = 0; i < 9; ++i)
    rows.push_back(geometry_row(io::kVecmtxResult + 4 * i, 4, "VECMTX_RESULT", &read_vecmtx_result, nullptr));
  struct Block {
    u32 address;
    u32 rows;
    const char* name;
  };
  // The middle number counts 16-bit registers, not bytes: FOG_TABLE's 16 rows cover 32 density
  // bytes.
  static constexpr Block kHalves[] = {{0x04000330, 8, "EDGE_COLOR"},  {0x04000340, 1, "ALPHA_TEST_REF"},
                                      {0x04000354, 1, "CLEAR_DEPTH"}, {0x04000356, 1, "CLRIMAGE_OFFSET"},
                                      {0x0400035C, 1, "FOG_OFFSET"},  {0x04000360, 16, "FOG_TABLE"},
                                      {0x04000380, 32, "TOON_TABLE"}, {io::kDisp1dotDepth, 1, "DISP_1DOT_DEPTH"}};
  for (const Block& b : kHalves)
    for (u32 i = 0; i < b.rows; ++i)
      rows.push_back(geometry_row(b.address + 2 * i, 2, b.name, nullptr, &write_control_half));
  rows.push_back(geometry_row(0x04000350, 4, "CLEAR_COLOR", nullptr, &write_control_word));
  rows.push_back(geometry_row(0x04000358, 4, "FOG_COLOR", nullptr, &write_control_word));
}

// Feeds the engine's state into a hash that depends on the order of the calls, so moving or adding
// a field changes the result for the same state. The host timing fields are left out because they
// differ from run to run.
void mix_geometry_state(StateMix& h, const GeometryEngine& e) {
  const GeometryState& g = e.state;
  h.value(e.count);
  for (u64 v : {u64{e.packed_word}, u64{e.packed_left}, u64{e.params_left}, u64{e.current_command}, e.busy_until,
                u64{e.stack_commands}, u64{e.test_commands}, e.stack_busy_until, e.event_time, e.test_busy_until,
                u64{e.last_swap_w}, u64{e.fifo_irq_mode}, e.commands_executed, e.swaps_executed})
    h.value(v);
  for (const s32* matrix : {g.proj, g.pos, g.dir, g.tex, g.clip, g.proj_stack, g.tex_stack}) h.span(matrix, 64);
  h.span(g.pos_stack, sizeof(g.pos_stack));
  h.span(g.dir_stack, sizeof(g.dir_stack));
  for (u64 v : {u64{g.proj_sp}, u64{g.tex_sp}, u64{g.pos_sp}, u64{g.clip_stale}, u64{g.matrix_mode}, u64{g.stack_error},
                u64{static_cast<u16>(g.vx)}, u64{static_cast<u16>(g.vy)}, u64{static_cast<u16>(g.vz)}, u64{g.color_r},
                u64{g.color_g}, u64{g.color_b}})
    h.value(v);
  for (s32 v : {g.normal_x, g.normal_y, g.normal_z, g.texcoord_s, g.texcoord_t, g.out_s, g.out_t})
    h.value(static_cast<u64>(s64{v}));
  for (u64 v :
       {u64{g.attr_pending}, u64{g.attr}, u64{g.tex_param}, u64{g.palette_base}, u64{g.viewport_x1},
        u64{g.viewport_bottom}, u64{g.viewport_x2}, u64{g.viewport_top}, u64{g.viewport_width}, u64{g.viewport_height}})
    h.value(v);
  for (const u32* colour : {g.diffuse, g.ambient, g.specular, g.emission}) h.span(colour, 12);
  h.value(g.shininess_enabled);
  h.span(g.shininess, sizeof(g.shininess));
  h.span(g.light_vectors, sizeof(g.light_vectors));
  h.span(g.light_colors, sizeof(g.light_colors));
  h.span(g.specular_reciprocals, sizeof(g.specular_reciprocals));
  for (u64 v : {static_cast<u64>(g.primitive_type), u64{g.buffered_vertices}, u64{g.strip_polygons},
                u64{g.vertices_since_begin}})
    h.value(v);
  // Vertices are mixed field by field, so padding bytes cannot reach the hash.
  for (const gx::Vertex& x : g.vertex_buffer)
    for (s32 v : {x.x, x.y, x.z, x.w, x.r, x.g, x.b, x.s, x.t, s32{x.clipped}, x.screen_x, x.screen_y, x.x16, x.y16,
                  x.r9, x.g9, x.b9})
      h.value(static_cast<u64>(s64{v}));
  for (u64 v : {u64{g.strip_continues}, u64{g.prev_vertex_count}, u64{g.prev_high_w}}) h.value(v);
  h.span(g.prev_indices, sizeof(g.prev_indices));
  // The list being built: its size.
  for (u64 v :
       {u64{g.polygon_count}, u64{g.vertex_count}, u64{g.polygon_ram_units}, u64{g.list_overflowed}, u64{g.list_full}})
    h.value(v);
  h.span(g.pos_test, sizeof(g.pos_test));
  h.span(g.vec_test, sizeof(g.vec_test));
  for (u64 v : {u64{g.box_test}, u64{g.swap_pending}, u64{g.halted}, u64{g.swap_flags}, u64{g.pending_swap_flags},
                u64{g.one_dot_limit}})
    h.value(v);
  // Goes from the oldest entry on, so where the queue happens to sit in the ring does not matter.
  // The entries' time stamps are not mixed in.
  for (u32 i = 0; i < e.count; ++i) {
    const GeometryFifoEntry& entry = e.ring[(e.head + i) % kGeometryRingSize];
    h.value(entry.command);
    h.value(entry.param);
  }
  h.span(e.control_regs, sizeof(e.control_regs));
}

}  // namespace mvale
