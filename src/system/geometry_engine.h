#pragma once
// The geometry engine as the machine sees it: the command FIFO the ARM9 writes through
// GXFIFO and the command ports, the timing that decides when each queued command runs
// on the virtual clock, GXSTAT with its interrupt and DMA trigger, the parking of a
// writer at a full FIFO, the result and 3D control registers, and the hand-over of the
// polygon list at VBlank. Commands run lazily: only when something looks at the engine.
#include <memory>
#include <vector>

#include "common/types.h"
#include "cpu/cpu_id.h"
#include "video/geometry_commands.h"
#include "video/gx_records.h"

namespace mvale {

class Machine;
struct IoRegister;
struct StateMix;

inline constexpr u32 kGeometryRingSize = 2048;
inline constexpr u32 kGeometryFifoWait = 260;         // PIPE and FIFO full: the writer waits
inline constexpr u32 kGeometryHalfFull = 132;         // fewer: GXSTAT bit 25
inline constexpr u32 kGeometryAlmostEmpty = 5;        // fewer: GXSTAT bit 26
inline constexpr u64 kGeometryVblankCycle = 408'960;  // line 192 within a frame

struct GeometryFifoEntry {
  u8 command = 0;  // 0 for none
  u32 param = 0;
  u64 time = 0;  // virtual time of the write
};
static_assert(sizeof(GeometryFifoEntry) == 16);

struct GeometryCommandInfo {
  u8 id = 0;
  const char* name = nullptr;  // null: no command has this id
  u8 params = 0;
  u16 cycles = 0;
  u32 port = 0;  // 0: none
};

// The command table, in id order, and the lookup of an id (a null name when unknown).
extern const GeometryCommandInfo kGeometryCommands[38];
const GeometryCommandInfo& geometry_command(u8 id);

struct GeometryEngine {
  GeometryFifoEntry ring[kGeometryRingSize];
  u32 head = 0;
  u32 count = 0;  // the first four are the hardware's PIPE
  u32 packed_word = 0;
  u32 packed_left = 0;
  u32 params_left = 0;
  u8 current_command = 0;
  u64 busy_until = 0;
  u32 stack_commands = 0;
  u32 test_commands = 0;
  u64 stack_busy_until = 0;
  u64 event_time = 0;
  GeometryState state;
  u64 host_ticks = 0, host_calls = 0;
  u64 first_command_tsc = 0, first_command_ns = 0;
  u64 test_busy_until = 0;
  std::shared_ptr<const std::vector<gx::Polygon>> published_list;  // null until the first swap
  RenderRegisters render_regs;
  u32 last_swap_w = 0;
  u8 fifo_irq_mode = 0;
  u64 commands_executed = 0;
  u64 swaps_executed = 0;
  u8 control_regs[1024] = {};  // byte a & 0x3FF of the write-only 3D registers
  u8 halt_reported = 0;
};

// The run summary's geometry counters, kept in the Machine.
struct GeometryCounters {
  u64 commands = 0;
  u64 swaps = 0;
  u64 swaps_with_w_buffering = 0;
  u64 depth_mode_changes = 0;
  u64 first_change_swap = 0;  // 0: the depth mode never changed
  u64 first_change_frame = 0;
  u64 fifo_high_water = 0;
};

std::unique_ptr<GeometryEngine> create_geometry_engine();

// Queues one write: command 0 is a GXFIFO word, any other id a write of that command's port.
void write_geometry_fifo(Machine& m, Cpu cpu, u8 command, u32 value);
// Runs every queued command that can start by `limit`; 0 when nothing more could run,
// else the start time of the next command.
u64 drain_geometry_fifo(Machine& m, u64 limit);
void drain_geometry_fifo_now(Machine& m);
u32 read_gxstat(Machine& m);
// Nothing queued and nothing running: no FIFO event would come by itself.
bool geometry_fifo_idle(Machine& m);
void geometry_fifo_event(Machine& m, u64 time);
void update_geometry_fifo_irq(Machine& m);
// The earliest future moment at which GXSTAT or a trigger can change; 0 for none.
u64 next_geometry_time(Machine& m);
// The 3D rendering registers of this VBlank, and the list of a pending swap.
void latch_render_registers(Machine& m);

// The "geometry" rows of the I/O table.
void geometry_registers(std::vector<IoRegister>& rows);

// The engine's FIFO, timing, matrices, vertex and list state and 3D control image, for the state hash.
void mix_geometry_state(StateMix& h, const GeometryEngine& e);

}  // namespace mvale
