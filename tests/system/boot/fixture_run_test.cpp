// The installed fixture (its translated game module and extracted images) run
// through run_machine, as `marrowvale-tool run` does.
#include <gtest/gtest.h>

#include <format>

#include "../../common/test_support.h"
#include "common/file.h"
#include "common/sha256.h"
#include "cpu/dispatch.h"
#include "run/machine_run.h"
#include "setup/module.h"

#ifdef MVALE_FIXTURE_GAME
namespace mvale {
namespace {

const std::filesystem::path kGame(MVALE_FIXTURE_GAME);
const std::filesystem::path kRom = std::filesystem::path(MVALE_BINARY_DIR) / "tests/cartridge/out/fixture.nds";

// A copy of the installed game whose extracted ARM9 static image has one byte flipped
// (its manifest digest updated), so RAM after the start-up code cannot equal it.
std::filesystem::path game_with_flipped_image_byte(u32 offset) {
  const std::filesystem::path game = testing_support::fresh_folder();
  std::filesystem::create_directories(game / "data/local");
  const auto options = std::filesystem::copy_options::recursive;
  std::filesystem::copy(kGame / "data/local/rom", game / "data/local/rom", options);
  std::filesystem::copy(kGame / "knowledge", game / "knowledge", options);
  const std::filesystem::path image = game / "data/local/rom/arm9/static.bin";
  Bytes bytes = read_file(image, 1 << 24);
  const std::string old_digest = to_hex(sha256(bytes));
  bytes.at(offset) ^= 0x01;
  write_file(image, bytes);
  const Bytes table = read_file(game / "data/local/rom/images.tsv", 1 << 20);
  std::string text(table.begin(), table.end());
  text.replace(text.find(old_digest), old_digest.size(), to_hex(sha256(bytes)));
  write_text_file(game / "data/local/rom/images.tsv", text);
  return game;
}

using FixtureRunDeath = ::testing::Test;

TEST_F(FixtureRunDeath, AFlippedImageByteStopsAtTheStartUpCheck) {
  const std::filesystem::path game = game_with_flipped_image_byte(0x1000);
  const InstallPaths paths = install_paths(game, kRom);
  EXPECT_EXIT(
      {
        tables_install(setup::load_module(kGame));
        JsonWriter out;
        out.begin_object();
        RunConfig config;
        config.frames = 10;
        run_machine(paths, config, out);
      },
      testing::ExitedWithCode(kStopExitCode),
      "\"reason\": \"image_mismatch\".*\"pc\": \"0x02000b24\".*arm9.static: 1 bytes differ, the first at offset "
      "0x1000 \\(0x02001000\\)");
}

}  // namespace
}  // namespace mvale
#endif
