/*
 * Drives the install code with real files, child processes and environment variables, from its
 * small helpers up to whole install jobs. Tests that touch the disk start from an emptied folder
 * of their own under the scratch root. Jobs run in the background, so a test starts one, polls its
 * atomic flags and step states, and checks the outcome once running has gone false. The tests of a
 * cancel and of a broken ROM need the fixture ROM and the setup files that the build leaves under
 * MVALE_BINARY_DIR, and they end by checking that the target's parent folder is empty.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "../common/scratch.h"
#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/sha256.h"
#include "host/child_process.h"
#include "host/process.h"
#include "install/supported_release.h"
#include "setup/install.h"
#include "setup/setup_main.h"

namespace fs = std::filesystem;
using namespace mvale;

namespace {

// Deletes what an earlier run left, so that a stale file cannot decide a test. The name has to be
// unique among the tests, as two that shared one would delete each other's files.
fs::path scratch(const char* name) {
  const fs::path dir = mvale::testing_support::scratch_root() / "install-unit" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The search is case-sensitive, so "Error:" finds nothing, and a carriage return before the line
// feed stays in the result. The limit is 320 bytes: in the last row the 5 bytes of "error" and 400
// of "z" come back as 5 + 315.
TEST(FirstErrorLine, FindsTheFirstLineWithErrorCutOnACharacterBoundary) {
  const fs::path dir = scratch("error-line");
  struct Case {
    std::string log;
    std::string expected;
  } cases[] = {
      {"a.cpp:1:2: warning: w\nb.cpp:3:4: error: e\r\nc: error: later\n", "b.cpp:3:4: error: e\r"},
      {"Error: capital\nno match\n", ""},
      {"", ""},
      // 319 bytes, then a two-byte character across the limit: cut before it.
      {"error" + std::string(314, 'x') + "\xc3\xa9" + std::string(100, 'y'), "error" + std::string(314, 'x')},
      {"error" + std::string(400, 'z'), "error" + std::string(315, 'z')},
  };
  for (const Case& c : cases) {
    write_text_file(dir / "log", c.log);
    EXPECT_EQ(setup::first_error_line(dir / "log"), c.expected) << c.log.substr(0, 40);
  }
  // A log over 1 MiB still yields the error line inside its first MiB.
  write_text_file(dir / "log", "x.cpp:1:1: error: early\n" + std::string(3 << 20, 'n'));
  EXPECT_EQ(setup::first_error_line(dir / "log"), "x.cpp:1:1: error: early");
}

// Only a string at generated.sha256 counts. A digest under another member, a number in its place
// or a root that is no object gives an empty string, while text that is not JSON at all throws.
TEST(SummaryDigest, ReadsTheGeneratedMemberOnly) {
  const fs::path dir = scratch("summary");
  const std::string digest(64, 'a');
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {R"({"ok":true,"generated":{"files":3,"sha256":")" + digest + R"("}})", digest},
      {R"({"images":{"sha256":"bb"}})", ""},
      {R"({"generated":{"sha256":7}})", ""},
      {"[1,2]", ""},
  };
  for (const Case& c : cases) {
    write_text_file(dir / "summary.json", c.json);
    EXPECT_EQ(setup::read_summary_sha256(dir / "summary.json"), c.expected) << c.json;
  }
  write_text_file(dir / "summary.json", "{broken");
  EXPECT_THROW(setup::read_summary_sha256(dir / "summary.json"), Failure);
}

// Sets or unsets one environment variable for the life of the object.
class EnvValue {
 public:
  EnvValue(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, since setenv or unsetenv may invalidate the pointer
    // that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  EnvValue(const EnvValue&) = delete;
  EnvValue& operator=(const EnvValue&) = delete;
  ~EnvValue() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was unset before, which the destructor must tell from one set to an
  // empty string.
  std::optional<std::string> old_;
};

// An absolute XDG_DATA_HOME is taken as it is, else an absolute HOME gets .local/share appended,
// else the result is an empty path. With relative/data and home/p neither is absolute, so nothing
// is offered instead of a folder under the working directory.
TEST(DefaultInstallFolder, TheUsersDataFolderByXdgElseHome) {
  struct Case {
    const char* data_home;  // null: unset
    const char* home;
    const char* expected;
  } cases[] = {
      {"/srv/p/data", "/home/p", "/srv/p/data"},
      {"/srv/p/data", nullptr, "/srv/p/data"},
      {"", "/home/p", "/home/p/.local/share"},
      {nullptr, "/home/p", "/home/p/.local/share"},
      {"relative/data", "/home/p", "/home/p/.local/share"},  // XDG ignores a relative value
      {"~/data", "/home/p", "/home/p/.local/share"},         // nobody expands the tilde
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"relative/data", "home/p", ""},
  };
  for (const Case& c : cases) {
    const EnvValue data_home("XDG_DATA_HOME", c.data_home);
    const EnvValue home("HOME", c.home);
    EXPECT_EQ(setup::default_install_folder(), fs::path(c.expected))
        << (c.data_home ? c.data_home : "(unset)") << " / " << (c.home ? c.home : "(unset)");
  }
}

TEST(ChildProcess, ReportsExitCodesSignalsAndKillsItsGroup) {
  const fs::path dir = scratch("child");
  const auto env = host::environment_without({});
  std::string error;
  {
    host::ChildProcess child;
    ASSERT_TRUE(child.start("/bin/sh", {"-c", "echo out; echo err >&2; exit 7"}, env, dir, dir / "a.log", error))
        << error;
    // poll returns false while the child still runs and sets the code once it has ended, hence the
    // loop around it.
    int code = -1;
    while (!child.poll(code)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(code, 7);
    const Bytes log = read_file(dir / "a.log", 100);
    EXPECT_EQ(std::string(log.begin(), log.end()), "out\nerr\n");
  }
  {
    host::ChildProcess child;
    ASSERT_TRUE(child.start("/bin/sh", {"-c", "kill -TERM $$"}, env, dir, dir / "b.log", error)) << error;
    int code = -1;
    while (!child.poll(code)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A death by signal is reported the way shells do it, as 128 plus the signal number: SIGTERM
    // is 15, so 143.
    EXPECT_EQ(code, 128 + SIGTERM);
  }
  {
    // A grandchild in the same group goes with the child.
    host::ChildProcess child;
    ASSERT_TRUE(
        child.start("/bin/sh", {"-c", "sleep 60 & echo $! > grandchild; wait"}, env, dir, dir / "c.log", error));
    // The redirection creates the file before echo writes into it, so existence alone could lead
    // to reading an empty pid.
    while (!fs::exists(dir / "grandchild") || fs::file_size(dir / "grandchild") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Bytes pid_text = read_file(dir / "grandchild", 100);
    const int grandchild = std::stoi(std::string(pid_text.begin(), pid_text.end()));
    child.kill();
    EXPECT_FALSE(child.running());
    // Killed, then reaped by whoever adopted it: absent or a zombie.
    const fs::path proc = "/proc/" + std::to_string(grandchild) + "/stat";
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      std::ifstream in(proc);
      std::string stat;
      std::getline(in, stat);
      // The state letter follows the command name in parentheses, so ") Z" means a zombie; an
      // empty line means that the stat file could not be read because the process is gone.
      gone = stat.empty() || stat.find(") Z") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
  }
  {
    // A program started for a thread dies when that thread ends, however it ends.
    int pid = -1;
    std::thread starter([&] { pid = host::start_program("/bin/sleep", {"60"}, dir, error); });
    starter.join();
    ASSERT_GT(pid, 0) << error;
    int status = 0;
    // The program is a child of the whole process, not of the thread that started it, so this
    // thread can still reap it and read how it ended.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
  host::ChildProcess missing;
  EXPECT_FALSE(missing.start("/nonexistent/program", {}, env, dir, dir / "d.log", error));
  EXPECT_NE(error.find("could not start program"), std::string::npos) << error;
}

// Sources are the .cpp files directly in the folder: the upper-case extension and the nested file
// do not count, which leaves only.cpp, one short of the two required.
TEST(CompileModule, NeedsTwoSourcesAndStopsOnCancel) {
  const fs::path dir = scratch("compile");
  std::atomic<bool> cancel{false};
  std::atomic<double> progress{0.0};
  write_text_file(dir / "only.cpp", "");
  write_text_file(dir / "upper.CPP", "");
  fs::create_directories(dir / "sub");
  write_text_file(dir / "sub" / "nested.cpp", "");
  try {
    setup::compile_module(MVALE_SOURCE_DIR, dir, cancel, progress);
    ADD_FAILURE() << "one source compiled";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "The translation produced no game code.");
  }
  write_text_file(dir / "second.cpp", "");
  cancel = true;
  try {
    setup::compile_module(MVALE_SOURCE_DIR, dir, cancel, progress);
    ADD_FAILURE() << "compiled despite the cancel";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Installation cancelled.");
  }
}

TEST(CompileModule, LargestSourcesStartFirstEqualSizesByName) {
  const fs::path dir = scratch("order");
  const struct {
    const char* name;
    std::size_t bytes;
  } files[] = {{"a.cpp", 10}, {"b.cpp", 300}, {"c.cpp", 20}, {"d.cpp", 300}, {"e.cpp", 0}};
  std::vector<fs::path> sources;
  for (const auto& f : files) {
    // compile_order receives paths alone and takes the sizes from the disk, so the files have to
    // exist with their real lengths.
    write_text_file(dir / f.name, std::string(f.bytes, 'x'));
    sources.push_back(dir / f.name);
  }
  std::vector<std::string> order;
  for (const fs::path& p : setup::compile_order(sources)) order.push_back(p.filename().string());
  EXPECT_EQ(order, (std::vector<std::string>{"b.cpp", "d.cpp", "c.cpp", "a.cpp", "e.cpp"}));
}

// A folder is removed only when its whole name reads .harbor-setup-, a pid, a dash and a number,
// it is a real directory, and no process has that pid. A missing number, a letter before the pid
// or a missing leading dot is enough to keep it.
TEST(WorkFolders, OnlyFoldersOfEndedInstallsAreRemoved) {
  const fs::path dir = scratch("stale");
  // A process that has ended: this test's own child, reaped.
  const int ended = host::fork_child([] {});
  ASSERT_GT(ended, 0);
  int status = 0;
  // The child has to be reaped first: as a zombie it would still hold its pid and could pass for a
  // running process.
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string gone = std::to_string(ended);
  const std::string self = std::to_string(::getpid());
  fs::create_directories(dir / "outside");
  write_text_file(dir / "outside" / "kept", "x");
  struct Case {
    std::string name;
    enum { folder, file, link } kind;
    bool removed;
  } cases[] = {
      {".harbor-setup-" + gone + "-17", Case::folder, true},
      {".harbor-setup-" + self + "-17", Case::folder, false},  // this process's own
      {".harbor-setup-1-17", Case::folder, false},             // a process that runs
      {".harbor-setup-" + gone + "-", Case::folder, false},
      {".harbor-setup-" + gone, Case::folder, false},
      {".harbor-setup-x" + gone + "-17", Case::folder, false},
      {".harbor-setup-" + gone + "-18", Case::file, false},
      {".harbor-setup-" + gone + "-19", Case::link, false},
      {"harbor-setup-" + gone + "-17", Case::folder, false},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / "games" / c.name;
    fs::create_directories(path.parent_path());
    if (c.kind == Case::folder) {
      fs::create_directories(path / "data");
      write_text_file(path / "data" / "file", "x");
    } else if (c.kind == Case::file) {
      write_text_file(path, "x");
    } else {
      fs::create_directory_symlink(dir / "outside", path);
    }
  }
  setup::remove_stale_work_folders(dir / "games");
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(dir / "games" / c.name)), c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / "outside" / "kept"));
}

// Neither the setup files nor the ROM exist here, and the sentence names the setup files, so they
// are looked at first. The later steps stay pending and no game folder is there afterwards.
TEST(InstallJob, AFailedCheckEndsAtStepOneWithItsSentence) {
  const fs::path dir = scratch("job");
  setup::InstallJob job(dir / "no-setup-files");
  job.start(dir / "rom.nds", dir / "game");
  while (!job.finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  while (job.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(job.succeeded.load());
  EXPECT_EQ(job.steps[0].load(), setup::kStepFailed);
  for (int i = 1; i < setup::kStepCount; ++i)
    EXPECT_EQ(job.steps[static_cast<std::size_t>(i)].load(), setup::kStepPending);
  EXPECT_EQ(job.message(), "Setup's own files are missing. Open HarborSetup to install the game.");
  EXPECT_FALSE(fs::exists(dir / "game"));
}

}  // namespace

namespace {

// Whether a process other than this one names `text` in its command line.
bool some_process_names(const std::string& text) {
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    std::ifstream in(e.path() / "cmdline");
    // Arguments are separated by zero bytes, which stay in the string, so the text is found within
    // one argument but not across two.
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(InstallJob, ACancelDuringTheCompileEndsTheCompilersAndLeavesNothing) {
  const fs::path dir = scratch("cancel");
  setup::InstallJob job(fs::path(MVALE_BINARY_DIR) / "setup");
  job.start(fs::path(MVALE_BINARY_DIR) / "tests" / "cartridge" / "out" / "fixture.nds", dir / "games" / "game");
  // finished is in the condition so that a job that fails early ends the wait; the assertion below
  // then shows its message. steps[4] is the compile.
  while (!job.finished.load() && job.steps[4].load() != setup::kStepRunning)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(job.steps[4].load(), setup::kStepRunning) << job.message();
  // Wait until a compiler works in the generated folder, then cancel.
  const std::string work_folder = (dir / "games" / ".harbor-setup-").string();
  while (!job.finished.load() && !some_process_names(work_folder))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  job.cancel = true;
  while (job.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(job.steps[4].load(), setup::kStepFailed);
  EXPECT_EQ(job.steps[5].load(), setup::kStepPending);
  EXPECT_EQ(job.message(), "Installation cancelled.");
  EXPECT_FALSE(job.succeeded.load());
  // Checked once running is false: by then the job must have ended its compilers, not just asked
  // them to stop.
  EXPECT_FALSE(some_process_names(work_folder));
  EXPECT_TRUE(fs::is_empty(dir / "games"));
}

}  // namespace

namespace {

// A release made from `trimmed` itself, so that any copy passes the ROM check.
struct OwnRelease {
  std::string game_code, used_sha256, full_sha256;
  SupportedRelease release{};
  explicit OwnRelease(const Bytes& trimmed) {
    Bytes full = trimmed;
    full.resize(trimmed.size() * 2, 0xFF);
    // Four bytes, 0x0C to 0x0F, as the end iterator is exclusive. The ROM has to hold at least
    // 0x1F bytes, since byte 0x1E is read below.
    game_code.assign(trimmed.begin() + 0x0C, trimmed.begin() + 0x10);
    used_sha256 = to_hex(sha256(trimmed));
    full_sha256 = to_hex(sha256(full));
    release = {game_code, trimmed[0x1E], trimmed.size(), full.size(), used_sha256, full_sha256};
  }
};

TEST(InstallJob, ABrokenExtractionFailsAtTheUnpackAndLeavesNothing) {
  const fs::path dir = scratch("broken-extraction");
  // The fixture with its first file ending past the ROM: the check passes against
  // the copy's own release, the unpack reads the file table and stops.
  Bytes rom = read_file(fs::path(MVALE_BINARY_DIR) / "tests" / "cartridge" / "out" / "fixture.nds", 1 << 26);
  const u32 fat = le32(rom.data() + 0x48);
  // An entry is two 32-bit values, the start and the end. The new end lies 0x200 bytes past the
  // ROM's size, whatever that size is.
  const u32 start = le32(rom.data() + fat), end = static_cast<u32>(rom.size()) + 0x200;
  put_le32(rom.data() + fat + 4, end);
  write_file(dir / "broken.nds", rom);
  // Made after the entry was changed, since digests of the unchanged ROM would stop the job at the
  // check in step 1.
  const OwnRelease own(rom);
  const std::string said = std::format("FAT entry 0 (0x{:x}-0x{:x}) lies outside the ROM", start, end);
  const fs::path setup_files = fs::path(MVALE_BINARY_DIR) / "setup";
  // The work folder of an install that was killed: step 2 removes it.
  const int ended = host::fork_child([] {});
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  fs::create_directories(dir / "games" / std::format(".harbor-setup-{}-5", ended) / "data");
  {
    setup::InstallJob job(setup_files, own.release);
    job.start(dir / "broken.nds", dir / "games" / "game");
    while (job.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const u8 expected[] = {setup::kStepDone,    setup::kStepDone,    setup::kStepFailed,
                           setup::kStepPending, setup::kStepPending, setup::kStepPending};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(job.steps[i].load(), expected[i]) << i;
    EXPECT_EQ(job.message(), said);
    EXPECT_TRUE(fs::is_empty(dir / "games"));
  }
  // The console road's final line and exit code.
  testing::internal::CaptureStderr();
  const int code = setup::install_on_console(setup_files, dir / "broken.nds", dir / "games" / "game", own.release);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1) << err;
  // Each step that ran is shown, however quickly it ended, and nothing else speaks.
  const std::string shown = std::regex_replace(err, std::regex(R"(\([0-9]+ s\))"), "(t)");
  // The seconds vary from run to run, so "(0 s)" and "(12 s)" both become "(t)" before the exact
  // comparison.
  EXPECT_EQ(shown,
            "[1/6] Checking your game (t)\n[2/6] Copying your game (t)\n[3/6] Unpacking it (t)\ninstall failed: " +
                said + "\n");
  EXPECT_TRUE(fs::is_empty(dir / "games"));
}

}  // namespace
