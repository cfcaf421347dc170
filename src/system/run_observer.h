#pragma once
// What the machine tells an observer of its run: each VBlank and the device events a
// run report needs and no device keeps (DMA transfers, geometry commands, timer
// writes, card reads). The machine calls it on the emulation thread and never owns
// it; without one nothing is recorded. The run recorder in src/diagnostics is one.
#include <span>

#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

class Machine;
struct DmaChannel;

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  virtual void on_vblank(Machine& m) = 0;
  virtual void on_dma_transfer(Machine& m, Cpu cpu, u32 channel, const DmaChannel& state, u32 units) = 0;
  // One executed geometry command with its parameter words (none for a command without parameters).
  virtual void on_geometry_command(Machine& m, u32 command, std::span<const u32> parameters) = 0;
  virtual void on_timer_write(Machine& m, Cpu cpu, u32 timer, u16 reload, u16 control, bool is_reload) = 0;
  virtual void on_card_read(Machine& m) = 0;
};

}  // namespace mvale
