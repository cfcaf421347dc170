#pragma once
// The install road: one InstallJob runs the six install steps on a worker thread
// and turns the player's ROM into a game folder, or leaves nothing behind.
#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/types.h"

namespace mvale {
struct SupportedRelease;
}

namespace mvale::setup {

enum StepState : u8 { kStepPending = 0, kStepRunning = 1, kStepDone = 2, kStepFailed = 3 };

inline constexpr int kStepCount = 6;
inline constexpr std::array<std::string_view, kStepCount> kStepNames = {"Checking your game", "Copying your game",
                                                                        "Unpacking it",       "Translating the game",
                                                                        "Compiling the game", "Finishing"};

// The environment variables that would steer the compiler or the linker; every child
// the install starts is given an environment without them.
inline constexpr std::array<const char*, 16> kSteeringVariables = {"CL",
                                                                   "_CL_",
                                                                   "LINK",
                                                                   "_LINK_",
                                                                   "CCC_OVERRIDE_OPTIONS",
                                                                   "CLANG_CONFIG_FILE_SYSTEM_DIR",
                                                                   "CLANG_CONFIG_FILE_USER_DIR",
                                                                   "INCLUDE",
                                                                   "LIB",
                                                                   "LIBPATH",
                                                                   "CPATH",
                                                                   "C_INCLUDE_PATH",
                                                                   "CPLUS_INCLUDE_PATH",
                                                                   "LIBRARY_PATH",
                                                                   "COMPILER_PATH",
                                                                   "GCC_EXEC_PREFIX"};

// The program's name among Setup's files and in the game folder.
inline constexpr const char kProgramName[] = "marrowvale";
inline constexpr const char kExportListName[] = "game_exports.list";

class InstallJob {
 public:
  explicit InstallJob(std::filesystem::path setup_files);
  // Verifies and unpacks against `release` instead of the supported one (tests
  // hold the road against ROMs of their own).
  InstallJob(std::filesystem::path setup_files, const SupportedRelease& release);
  InstallJob(const InstallJob&) = delete;
  InstallJob& operator=(const InstallJob&) = delete;
  // Cancels a run in progress and waits for it.
  ~InstallJob();

  // Starts a run unless one is running. A worker that cannot start ends the run
  // failed at step 1.
  void start(const std::filesystem::path& rom, const std::filesystem::path& destination);
  std::string message();

  const std::filesystem::path setup_files;
  const SupportedRelease& release;
  std::filesystem::path destination;  // written only by start, before the worker exists
  std::array<std::atomic<u8>, kStepCount> steps{};
  // When each step started (steady clock, ns), written before the step turns running.
  std::array<std::atomic<s64>, kStepCount> step_started_ns{};
  std::atomic<double> progress{0.0};
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> succeeded{false};
  std::atomic<bool> cancel{false};

 private:
  friend void run_install(InstallJob& job, const std::filesystem::path& rom);
  std::thread worker_;
  std::mutex mutex_;
  std::string message_;
};

// The six steps; the worker's body. Never lets a standard exception escape.
void run_install(InstallJob& job, const std::filesystem::path& rom);

// Compiles every .cpp directly in `generated` and Setup's module entry, then links
// `generated`/marrowvale-guest.so. `slots` compilers run at once, started in
// `compile_order`; the link takes the objects in the sources' name order whatever the
// order they were compiled in, so the module does not depend on it.
void compile_module(const std::filesystem::path& setup_files, const std::filesystem::path& generated,
                    const std::atomic<bool>& cancel, std::atomic<double>& progress, int slots = 3);

// The order in which the compiles start: the largest sources first (equal sizes by
// name), so that no long compile starts last and keeps one slot busy alone at the end.
std::vector<std::filesystem::path> compile_order(std::vector<std::filesystem::path> sources);

// Removes the install work folders in `parent` whose process has ended (killed, or
// the machine went down): nobody else would. Folders of running installs, links
// and entries of other names stay.
void remove_stale_work_folders(const std::filesystem::path& parent);

// Where the window first offers to put the game folder: the folder of the user's own
// programs' data, $XDG_DATA_HOME when it is absolute (a relative value is to be
// ignored), else $HOME/.local/share when HOME is absolute; empty when neither is.
std::filesystem::path default_install_folder();

// The "generated"."sha256" of a recompile summary; empty when it has none.
std::string read_summary_sha256(const std::filesystem::path& path);

// The first line of a compiler's log that holds "error", cut to 320 bytes on a
// character boundary; empty when none. Only the log's first MiB is read.
std::string first_error_line(const std::filesystem::path& log);

}  // namespace mvale::setup
