#pragma once
// Helpers shared by the host-layer and module tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/failure.h"
#include "cpu/arena.h"

namespace mvale::testing_support {

// The message of the Failure the action throws, or "(no failure)".
template <typename Action>
std::string failure_of(Action&& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

// A DS memory with both guest spaces reserved, all given back after the test.
class GuestSpaces : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = create_ds_memory();
    reserve_guest_space(Cpu::arm9);
    reserve_guest_space(Cpu::arm7);
  }
  void TearDown() override {
    memory_->unmap_all_views();
    release_guest_space(Cpu::arm9);
    release_guest_space(Cpu::arm7);
  }
  std::unique_ptr<DsMemory> memory_;
};

}  // namespace mvale::testing_support
