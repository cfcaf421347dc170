// The fixture cartridge's input log under a scripted run: the machine plays the script on the
// virtual clock, so every change reaches the game at its own frame, the ARM7's at most one
// later. The App's runs hold the same log to the same script with their own lateness.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <format>
#include <string>

#include "../common/test_support.h"
#include "input_log_check.h"

namespace mvale {
namespace {

const std::filesystem::path kScripts = std::filesystem::path(MVALE_SOURCE_DIR) / "tests/app/scripts";

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(InputLog, AScriptedRunLogsEveryChangeAtItsFrame) {
  const std::filesystem::path folder = testing_support::fresh_folder();
  const std::filesystem::path ram = folder / "ram.bin";
  const std::filesystem::path script = kScripts / "inject_all.txt";
  const std::string command =
      std::format("{} run --game {} --rom {} --module {} --script {} --frames 200 --save-file {} --ram-out {} >{} 2>&1",
                  quoted(MVALE_TOOL), quoted(MVALE_FIXTURE_GAME), quoted(MVALE_FIXTURE_ROM), quoted(MVALE_FIXTURE_GAME),
                  quoted(script), quoted(folder / "save.sav"), quoted(ram), quoted(folder / "run.txt"));
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

  const std::vector<test::InputLogEntry> log = test::read_input_log(ram, MVALE_FIXTURE_RESULTS);
  const Bytes text = read_file(script, 1 << 20);
  const InputScript parsed = parse_input_script(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                                script.string());
  // Twelve presses and releases, the lid twice, the drag's down, four moves and up, A again.
  EXPECT_EQ(log.size(), 1u + 24 + 2 + 6 + 2);
  for (const std::string& problem : test::hold_log_to_script(log, parsed, 1)) ADD_FAILURE() << problem;
  // Held to the frame itself, the ARM7's changes come one late.
  EXPECT_FALSE(test::hold_log_to_script(log, parsed, 0).empty());

  // A log that misses a change, or holds one the script does not have, is caught.
  std::vector<test::InputLogEntry> missing = log;
  missing.erase(missing.begin() + 3);
  EXPECT_FALSE(test::hold_log_to_script(missing, parsed, 1).empty());
  std::vector<test::InputLogEntry> extra = log;
  extra.insert(extra.begin() + 2, {extra[1].frame + 1, 0x7F03F7, 0});
  EXPECT_FALSE(test::hold_log_to_script(extra, parsed, 1).empty());
}

}  // namespace
}  // namespace mvale
