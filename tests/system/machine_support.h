#pragma once
// A freshly constructed machine for each test, made current, with the stop
// escape available for tests that expect a stop on the test's own thread.
#include <gtest/gtest.h>

#include <memory>

#include "system/machine.h"

namespace mvale::testing_support {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }
  void TearDown() override { machine.reset(); }

  void make(const MachineConfig& config) {
    machine.reset();
    machine = std::make_unique<Machine>(config);
    set_current_machine(machine.get());
  }

  Context& arm9() { return machine->contexts[Cpu::arm9]; }
  Context& arm7() { return machine->contexts[Cpu::arm7]; }

  u32 read(Context& c, u32 address, u32 width) { return machine_io_read(*machine, c, address, width, 0x02000100); }
  void write(Context& c, u32 address, u32 width, u32 value) {
    machine_io_write(*machine, c, address, width, value, 0x02000200);
  }

  std::unique_ptr<Machine> machine;
};

}  // namespace mvale::testing_support
