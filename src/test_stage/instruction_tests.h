#pragma once
// The stage "tests" of recompile: single instructions of the explored code, probe
// instructions and the whole functions fit for stand-alone runs, written as test
// sources for a developer harness that holds them against a reference CPU.
#include <filesystem>
#include <string>
#include <string_view>

#include "analysis/program.h"
#include "codegen/emitter.h"
#include "common/json_writer.h"
#include "common/types.h"

namespace mvale {

struct TestStageOptions {
  std::filesystem::path directory;  // generated_tests under the local data folder
  u32 functions_per_file = 150;
};

// Writes the tests into options.directory and adds the member "tests" to the
// object open in `out`; returns the stage's verdict "ok". Every error throws.
bool generate_instruction_tests(const Program& program, const TestStageOptions& options, JsonWriter& out);

// Empty when a translated test function can run as a test, else why it cannot.
std::string untestable_reason(const RuntimeCalls& calls);

}  // namespace mvale
