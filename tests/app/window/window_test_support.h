#pragma once
// The helpers of the window tests (tests/app/window): the HarborSetup-installed fixture,
// a game folder of a test's own on it, the game program started, waited for and read from
// outside (exit codes, files, X windows by title).
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/types.h"

namespace mvale::window_test {

inline const std::filesystem::path kInstalled = std::filesystem::path(MVALE_BINARY_DIR) / "test-tmp/app-window-game";
inline const std::filesystem::path kHarborSetup = MVALE_HARBOR_SETUP;
inline const std::filesystem::path kRom = std::filesystem::path(MVALE_BINARY_DIR) / "tests/cartridge/out/fixture.nds";
inline const std::filesystem::path kTool = MVALE_TOOL;
inline const std::filesystem::path kScripts = std::filesystem::path(MVALE_SOURCE_DIR) / "tests/cartridge/scripts";
inline const std::filesystem::path kManifest = std::filesystem::path(MVALE_BINARY_DIR) / "tests/cartridge/out/manifest";

struct Child {
  pid_t pid = -1;
  std::filesystem::path out;
  std::filesystem::path err;
};

struct Ended {
  int code = -1;  // the exit code, or 128 + the signal
  std::string out;
  std::string err;
};

std::string read_text(const std::filesystem::path& path);
// Drops the lines lavapipe prints when a graphics pipeline is made in a libc++ program.
std::string without_unwind_noise(const std::string& text);
// Starts `program` in `folder` with `args` and the environment plus `env`.
Child start(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& folder, const std::map<std::string, std::string>& env = {});
// Waits for the child (killing it after `seconds`) and reads what it wrote.
Ended wait(const Child& child, int seconds = 240);
Ended run(const std::filesystem::path& game, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {});
// A game folder of the test's own on the installed fixture (installed once for the build).
std::filesystem::path game_folder();
// The output of a command run to its end (xwininfo, xdotool).
std::string command_output(const std::string& command);
// The X window whose name is exactly `title`; 0 when there is none.
unsigned long window_titled(const std::string& title);
// The screen as a PNG in the test's scratch folder, for a look.
void save_screen(const std::string& name);
// Waits up to `seconds` for `ready`.
bool eventually(const std::function<bool()>& ready, int seconds);
std::vector<std::string> keys_of(const JsonValue& v);
JsonValue run_report(const std::filesystem::path& game);
u64 validation_messages(const JsonValue& report);
// What SDL's disk driver records from (SDL_DISKAUDIOFILEIN): 30 s of a 440 Hz sine at
// 16 kHz in raw 32-bit floats (a headless sound server gives too few samples).
void write_disk_recording(const std::filesystem::path& path);

}  // namespace mvale::window_test
