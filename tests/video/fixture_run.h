#pragma once
// The installed fixture run in process through run_machine, as the fixture's video tests do it.
#include <filesystem>
#include <string>

#include "common/types.h"
#include "run/machine_run.h"

namespace mvale::testing_support {

// The built cartridge's output folder (fixture.nds, manifest/).
std::filesystem::path fixture_cartridge();
// The guest address of a results block field, by its region and name in manifest/results.tsv.
u32 fixture_result_address(const std::string& region, const std::string& field);

struct FixtureRun {
  int result = 0;       // run_machine's
  std::string summary;  // the run summary's text
};
// Loads the fixture's module and runs the cartridge on an erased save, with the ROM folder in
// `folder`. `detached` sees the machine before it goes; `config` is the test's own otherwise.
FixtureRun run_installed_fixture(const std::filesystem::path& folder, RunConfig& config,
                                 void (*detached)(Machine& m, void* user));

}  // namespace mvale::testing_support
