/*
 * Runs the installed fixture's cartridge through run_machine and returns its result and JSON
 * summary; the manifest lookup gives the guest addresses at which a `detached` callback finds
 * result fields in RAM.
 */
#include "fixture_run.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "setup/module.h"
#include "system/machine.h"

namespace mvale::testing_support {

namespace {
const std::filesystem::path kGame(MVALE_FIXTURE_GAME);
}

std::filesystem::path fixture_cartridge() { return std::filesystem::path(MVALE_BINARY_DIR) / "tests/cartridge/out"; }

u32 fixture_result_address(const std::string& region, const std::string& field) {
  for (const auto& row : read_tsv(fixture_cartridge() / "manifest/results.tsv").rows)
    if (row.size() >= 3 && row[0] == region && row[1] == field)
      return static_cast<u32>(std::stoul(row[2], nullptr, 16));
  ADD_FAILURE() << "no result field " << region << "." << field;
  // ADD_FAILURE does not end the function, so the start of main RAM is returned: callers subtract
  // 0x02000000 and get offset 0, still in bounds.
  return 0x02000000;
}

FixtureRun run_installed_fixture(const std::filesystem::path& folder, RunConfig& config,
                                 void (*detached)(Machine& m, void* user)) {
  tables_install(setup::load_module(kGame));
  const InstallPaths paths{folder / "roms", fixture_cartridge() / "fixture.nds", kGame / "data/local",
                           kGame / "knowledge"};
  PlayLink link;
  link.first_save_image.assign(kBackupFlashSize, 0xFF);
  link.on_machine_detached = detached;
  config.play_link = &link;
  JsonWriter out;
  out.begin_object();
  FixtureRun run;
  run.result = run_machine(paths, config, out);
  out.end_object();
  // The link is a local of this function, so the caller's config must not keep pointing at it.
  config.play_link = nullptr;
  run.summary = out.text();
  return run;
}

}  // namespace mvale::testing_support
