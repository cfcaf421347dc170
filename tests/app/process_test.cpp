// The game program and a crashing stand-in run as child processes, as a player or
// a launcher starts them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../common/test_support.h"
#include "app/command_line.h"
#include "app/process_entry.h"
#include "common/file.h"

extern char** environ;

namespace mvale {
namespace {

using testing_support::fresh_folder;

const std::filesystem::path kProgram = MVALE_GAME_PROGRAM;
const std::filesystem::path kCrashChild = MVALE_CRASH_CHILD;
const std::filesystem::path kFixtureModule = MVALE_FIXTURE_MODULE;
const std::filesystem::path kSetupProgram = MVALE_SETUP_PROGRAM;

struct ChildRun {
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  std::string out;
  std::string err;
};

enum class Stream { captured, closed, null };

std::string read_text(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return {};
  const Bytes bytes = read_file(path, 1 << 20);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the program in `folder` with no display, standard output and error in files.
ChildRun run(const std::filesystem::path& program, std::vector<std::string> args, const std::filesystem::path& folder,
             Stream err_stream = Stream::captured) {
  const std::filesystem::path out_file = folder / "child-out.txt";
  const std::filesystem::path err_file = folder / "child-err.txt";
  std::filesystem::remove(out_file);
  std::filesystem::remove(err_file);
  std::string program_text = program.string();
  std::vector<char*> argv{program_text.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (::chdir(folder.c_str()) != 0) ::_exit(120);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    if (err_stream == Stream::captured) {
      ::dup2(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    } else if (err_stream == Stream::null) {
      ::dup2(::open("/dev/null", O_WRONLY), 2);
    } else {
      ::close(2);
    }
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(121);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ChildRun r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = read_text(out_file);
  r.err = read_text(err_file);
  return r;
}

// A game folder: the "knowledge" entry that marks it.
std::filesystem::path game_folder() {
  const std::filesystem::path folder = fresh_folder() / "game";
  std::filesystem::create_directories(folder / "knowledge");
  return folder;
}

// The program placed in `folder` (a hard link, so that /proc/self/exe names it there).
std::filesystem::path place_program(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "marrowvale";
  std::error_code error;
  std::filesystem::create_hard_link(kProgram, program, error);
  if (error) std::filesystem::copy_file(kProgram, program);
  return program;
}

TEST(GameProgram, HelpAndRefusals) {
  const std::filesystem::path folder = game_folder();
  ChildRun r = run(kProgram, {"--help"}, folder);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kUsageText);
  // A value that is not a whole number is refused, not read as its leading digits.
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"--scale", "5"}, "--scale wants 1 to 4\n"},
      {{"--scale", "2x"}, "--scale needs a number, not 2x\n"},
      {{"--frames", "12x"}, "--frames needs a number, not 12x\n"},
      {{"--scale", "abc"}, "--scale needs a number, not abc\n"},
      // Checked as parsed, whatever becomes of the window.
      {{"--rotation", "99"}, "expected a gap of 0 to 128 and a rotation of 0 to 3\n"},
      {{"--layout", "bogus"}, "--layout 'bogus': vertical, horizontal, focus, single or separate\n"},
  };
  for (const auto& [args, err] : refusals) {
    r = run(kProgram, args, folder);
    EXPECT_EQ(r.exit_code, 2) << args[1];
    EXPECT_EQ(r.err, err);
  }
  r = run(kProgram, {"--frames"}, folder);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, std::string("--frames needs a value\n") + kUsageText);
}

TEST(GameProgram, InstallRoad) {
  const std::filesystem::path folder = game_folder();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // The window road needs a display, and the children run without one.
  const std::string no_window =
      "error: Setup's window needs a display. Install on the console with --rom FILE --to FOLDER.\n";
  const Case cases[] = {
      {{"--install", "--rom"}, 2, "--install takes --rom FILE and --to FOLDER, not --rom\n"},
      {{"--install", "--ROM", "x"}, 2, "--install takes --rom FILE and --to FOLDER, not --ROM\n"},
      {{"--install", "--rom", "a.nds", "--to"}, 2, "--install takes --rom FILE and --to FOLDER, not --to\n"},
      {{"--install"}, 3, no_window},
      {{"--install", "--to", "X"}, 3, no_window},
      // The program's folder holds none of Setup's files.
      {{"--install", "--rom", "a.nds", "--rom", "b.nds", "--to", "X"},
       1,
       "[1/6] Checking your game (0 s)\n"
       "install failed: Setup's own files are missing. Open HarborSetup to install the game.\n"},
      // An escaping error is reported by the entry.
      {{"--install", "--rom", "bad\xFF"}, 3, "error: invalid UTF-8 path at byte 3\n"},
  };
  for (const Case& c : cases) {
    const ChildRun r = run(kProgram, c.args, folder);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.size();
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(InstallPaths, TypedPathsAreAbsoluteNormalisedFolders) {
  const std::pair<std::string, std::string> cases[] = {
      {"../D", "/h/D"},       {"D/", "/h/s/D"},     {".", "/h/s"},      {"./", "/h/s"},
      {"/x/y/../z/", "/x/z"}, {"a//b", "/h/s/a/b"}, {"", ""},           {"/", "/"},
      {"../../../..", "/"},   {"D/..", "/h/s"},     {"/x/./y", "/x/y"},
  };
  for (const auto& [typed, path] : cases) EXPECT_EQ(path_as_typed("/h/s", typed), path) << typed;
}

// Setup's own copy of the program, run from a folder of the player's: the paths
// name what the player typed, though the install works from Setup's folder.
TEST(GameProgram, TheInstallTakesPathsAsTypedWhereTheCommandWasGiven) {
  const std::filesystem::path here = fresh_folder() / "here";
  const std::filesystem::path typed_in = here / "sub";
  std::filesystem::create_directories(typed_in);
  std::filesystem::create_directories(here / "existing");
  std::filesystem::create_directories(here / "rom-folder");
  write_text_file(here / "junk.nds", "not a ROM");
  const std::string exists = "install failed: " + display_path(here / "existing") +
                             " already exists. Choose another place: Setup leaves existing files alone.\n";
  const std::string long_name(300, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string last_line;
  };
  const Case cases[] = {
      {{"--rom", "../junk.nds", "--to", "../existing"}, exists},
      {{"--rom", "../junk.nds", "--to", "../existing/"}, exists},
      {{"--rom", "../junk.nds", "--to", "../sub/../existing"}, exists},
      {{"--rom", "../junk.nds", "--to", "."},
       "install failed: " + display_path(typed_in) +
           " already exists. Choose another place: Setup leaves existing files alone.\n"},
      // A trailing slash names the folder to make: the checks go on to the ROM.
      {{"--rom", "../rom-folder", "--to", "../new/"},
       "install failed: Choose your Marrowvale: Good Fellows ROM (.nds).\n"},
      // A name over the file system's limit is refused before any work.
      {{"--rom", "../junk.nds", "--to", "../" + long_name},
       "install failed: The name " + long_name +
           " is longer than this drive allows (255 bytes). Choose a shorter name.\n"},
      {{"--rom", "../junk.nds", "--to", "../" + long_name + "/game"},
       "install failed: The name " + long_name +
           " is longer than this drive allows (255 bytes). Choose a shorter name.\n"},
      // The ROM is found beside the typed-in folder, and read.
      {{"--rom", "../junk.nds", "--to", "../new"},
       "install failed: This file is not a copy of Marrowvale: Good Fellows (USA) that Setup can use."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildRun r = run(kSetupProgram, args, typed_in);
    EXPECT_EQ(r.exit_code, 1) << c.args[3] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.last_line), std::string::npos) << c.args[3] << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(here / "new")) << c.args[3];
  }
}

TEST(GameProgram, MissingOrForeignModuleEndsTheStart) {
  const std::filesystem::path folder = game_folder();
  const std::filesystem::path program = place_program(folder / "bin");
  ChildRun r = run(program, {}, folder);
  EXPECT_EQ(r.exit_code, 3);
  const std::string module = display_path(folder / "bin" / "marrowvale-guest.so");
  EXPECT_EQ(r.err, "error: the game module " + module +
                       " could not be loaded (errno 2: No such file or directory). Run HarborSetup again to reinstall "
                       "the game.\n");
  write_text_file(folder / "bin" / "marrowvale-guest.so", "not a module");
  write_text_file(folder / "bin" / "knowledge" / "module.sha256",
                  "2f5a5fcd7dc82fe0103c982019931008096419f22812ee6c8c64d093d9525415\n");
  r = run(program, {"--hidden"}, folder);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "error: the game module " + module +
                       " is damaged (not an ELF file). Run HarborSetup again to reinstall the game.\n");
}

// A game folder with the fixture's module beside its own program.
std::filesystem::path fixture_game_folder() {
  const std::filesystem::path folder = game_folder();
  place_program(folder);
  std::filesystem::create_symlink(kFixtureModule, folder / "marrowvale-guest.so");
  std::filesystem::copy_file(kFixtureModule.parent_path() / "knowledge" / "module.sha256",
                             folder / "knowledge" / "module.sha256");
  return folder;
}

// The module loads and the App starts: without a display it gets no window (SDL
// either does not start or offers no Vulkan window), and says so.
TEST(GameProgram, LoadsTheFixturesModuleAndStartsTheApp) {
  const std::filesystem::path folder = fixture_game_folder();
  const ChildRun r = run(folder / "marrowvale", {"--frames", "10"}, folder);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("error: SDL could not "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
}

// What the App refuses before it opens anything: one "error: " line and exit code 3,
// never the window (here SDL could not even start, and the line would say so).
TEST(GameProgram, TheAppRefusesWhatCannotRunBeforeAnythingOpens) {
  const std::filesystem::path folder = fixture_game_folder();
  write_text_file(folder / "blow.txt", "mvale-input-script 1\nat 2\nblow 3\n");
  write_text_file(folder / "bad-settings.json", "{\"version\": 2}");
  struct Case {
    std::vector<std::string> args;
    std::string hooks;  // MARROWVALE_TEST_HOOKS
    std::string line;   // the whole of standard error
  };
  const Case cases[] = {
      {{"--script", "a.txt", "--inject", "b.txt"},
       "",
       "error: --script and --inject are two ways to drive the game: use one"},
      {{"--press-keys", "10:F3,5:F5"}, "", "error: --press-keys requires positive frame numbers in order"},
      {{"--press-keys", "0:F3"}, "", "error: --press-keys requires positive frame numbers in order"},
      {{"--press-keys", "x:F3"}, "", "error: --press-keys requires positive frame numbers in order"},
      {{"--press-keys", "F3"}, "", "error: --press-keys wants FRAME:KEY, not 'F3'"},
      {{"--inject", "blow.txt"},
       "",
       "error: --inject supports keyboard and pointer events. Use --script for microphone input."},
      {{"--inject", "missing.txt"}, "", "error: cannot open missing.txt (errno 2: No such file or directory)"},
      {{"--settings", "bad-settings.json"}, "", ""},  // the settings reader's own sentence, checked below
      {{}, "stopat=3", "error: MARROWVALE_TEST_HOOKS: unknown item 'stopat=3'"},
      {{}, "hold-presenter=soon", "error: MARROWVALE_TEST_HOOKS: 'hold-presenter=soon' wants a number above 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--hidden");
    if (c.hooks.empty())
      ::unsetenv("MARROWVALE_TEST_HOOKS");
    else
      ::setenv("MARROWVALE_TEST_HOOKS", c.hooks.c_str(), 1);
    const ChildRun r = run(folder / "marrowvale", args, folder);
    ::unsetenv("MARROWVALE_TEST_HOOKS");
    const std::string what = args.empty() ? c.hooks : args[0] + " " + c.hooks;
    EXPECT_EQ(r.exit_code, 3) << what << "\n" << r.err;
    if (c.line.empty()) {
      EXPECT_TRUE(r.err.starts_with("error: bad-settings.json: settings: ")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.line + "\n") << what;
    }
  }
  // A refused start writes nothing: no scratch save, no report.
  EXPECT_FALSE(std::filesystem::exists(folder / "data/local/play_scratch.sav"));
  EXPECT_FALSE(std::filesystem::exists(folder / "data/local/reports/marrowvale.json"));
}

TEST(GameProgram, FindsTheGameFolderAboveItself) {
  const std::filesystem::path root = game_folder();
  const std::filesystem::path elsewhere = root.parent_path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // Five levels below the game folder: found, and standard error nobody reads
  // lands in its report folder.
  const std::filesystem::path near = place_program(root / "1" / "2" / "3" / "4" / "5");
  ChildRun r = run(near, {"--bogus"}, elsewhere, Stream::null);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(read_text(root / "data/local/reports/marrowvale-stderr.txt"),
            std::string("unknown option --bogus\n") + kUsageText);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "data"));
  // Six levels below: not found, the working folder stays where it was, and no
  // report folder is made in it, whatever standard error is.
  const std::filesystem::path far = place_program(root / "1" / "2" / "3" / "4" / "5" / "6");
  for (Stream stream : {Stream::closed, Stream::null, Stream::captured}) {
    r = run(far, {"--bogus"}, elsewhere, stream);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "data")) << static_cast<int>(stream);
  }
  EXPECT_EQ(r.err, std::string("unknown option --bogus\n") + kUsageText);
}

TEST(CrashHandler, ReportsAndEndsWithTheSignal) {
  struct Case {
    const char* how;
    int signal;
    const char* report;
  };
  const Case cases[] = {
      {"write", SIGSEGV, "the game crashed: access violation at marrowvale+0x"},
      {"guest-write", SIGSEGV, "the game crashed: access violation at marrowvale+0x"},
      {"stack", SIGSEGV, "the game crashed: access violation at marrowvale+0x"},
      {"abort", SIGABRT, "the game crashed: abort at marrowvale+0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::filesystem::path folder = game_folder();
    const ChildRun r = run(kCrashChild, {c.how}, folder);
    EXPECT_EQ(r.signal, c.signal);
    const std::string report = read_text(folder / "data/local/reports/crash.txt");
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
    EXPECT_EQ(r.err, report);
    EXPECT_NE(report.find(", thread "), std::string::npos);
    EXPECT_NE(report.find("; call chain: +0x"), std::string::npos);
    EXPECT_EQ(report.back(), '\n');
    if (std::string(c.how).ends_with("write")) EXPECT_NE(report.find(", writing address 0x10, "), std::string::npos);
  }
}

TEST(CrashHandler, OutsideAGameFolderTellsTheCrashOnStandardErrorOnly) {
  const std::filesystem::path root = fresh_folder();
  const std::filesystem::path elsewhere = root / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // Six levels below a folder without knowledge: no game folder is found.
  const std::filesystem::path far = root / "1" / "2" / "3" / "4" / "5" / "6";
  std::filesystem::create_directories(far);
  std::filesystem::copy_file(kCrashChild, far / "crash-child");
  const ChildRun r = run(far / "crash-child", {"write"}, elsewhere);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(r.err.rfind("the game crashed: access violation at marrowvale+0x", 0), 0u) << r.err;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    EXPECT_NE(e.path().filename(), "data") << e.path();
}

}  // namespace
}  // namespace mvale
