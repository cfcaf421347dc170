#pragma once
// A fresh machine for each test with a run recorder as its observer, configured from
// the machine's configuration as a run configures it.
#include "../system/machine_support.h"
#include "diagnostics/run_recorder.h"

namespace mvale::testing_support {

class RecordedMachineTest : public MachineTest {
 protected:
  void SetUp() override { make_recorded({}); }

  // The recorder refuses its configuration before the machine is made, as in a run.
  void make_recorded(const MachineConfig& config) {
    machine.reset();
    recorder = RunRecorder{};
    recorder.configure(config);
    make(config);
    machine->observer = &recorder;
  }

  RunRecorder recorder;
};

}  // namespace mvale::testing_support
