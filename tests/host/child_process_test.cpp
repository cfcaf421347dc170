// The detached start of this program again: the test program starts itself, and the
// copy (which sees MVALE_DETACHED_NOTE) writes down how it was started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <format>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_support.h"
#include "host/child_process.h"

namespace mvale {
namespace {

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// In the started copy only: its session, group, parent, blocked signals and argv.
TEST(DetachedCopy, WritesHowItWasStarted) {
  // The variable tells the two roles apart. In an ordinary run it is not set and this test skips
  // itself.
  const char* note = std::getenv("MVALE_DETACHED_NOTE");
  if (note == nullptr) GTEST_SKIP() << "only in the detached copy";
  sigset_t blocked;
  // With a null set sigprocmask changes nothing and only reports the current mask.
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  std::string text =
      std::format("{} {} {} {} {}\n", getpid(), getsid(0), getpgid(0), getppid(), sigismember(&blocked, SIGUSR1));
  // One argument to a line, so an empty argument becomes an empty line and still counts.
  for (const std::string& argument : host::own_arguments()) text += argument + "\n";
  // The starter polls for the final name. Writing beside it and renaming afterwards means that the
  // note is complete as soon as it exists.
  const std::string partial = std::string(note) + ".part";
  std::ofstream(partial) << text;
  std::filesystem::rename(partial, note);
}

TEST(SpawnDetached, StartsThisProgramAgainInASessionOfItsOwn) {
  const std::filesystem::path folder = testing_support::fresh_folder();
  const std::filesystem::path note = folder / "note.txt";
  ::setenv("MVALE_DETACHED_NOTE", note.c_str(), 1);
  // The copy must not inherit what this thread blocks.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &block, &before);
  const std::vector<std::string> own = host::own_arguments();
  ASSERT_FALSE(own.empty());
  // The filter makes the copy run the writing test alone, so it does not start further copies. The
  // last two arguments check that spaces and an empty string survive.
  const std::vector<std::string> arguments{own[0], "--gtest_filter=DetachedCopy.WritesHowItWasStarted",
                                           "an argument with spaces", ""};
  std::string error;
  const bool started = host::spawn_detached(arguments, error);
  // The mask and the variable are restored before the first assertion that may leave the test, so
  // a failed start does not affect later tests.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::unsetenv("MVALE_DETACHED_NOTE");
  ASSERT_TRUE(started) << error;
  // Waits at most 600 times 50 ms, which is 30 seconds.
  for (int i = 0; i < 600 && !std::filesystem::exists(note); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(note));
  std::istringstream in(slurp(note));
  // The -1 differs from the expected 0, so a missing field cannot pass for an unblocked signal.
  int pid = 0, sid = 0, group = 0, parent = 0, blocked = -1;
  in >> pid >> sid >> group >> parent >> blocked;
  // A process whose session id and group id equal its own pid leads both.
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(group, pid);
  EXPECT_NE(sid, getsid(0));
  // The copy is a direct child of this process, which is why waitpid can collect it at the end.
  EXPECT_EQ(parent, getpid());
  EXPECT_EQ(blocked, 0);
  std::string line;
  // Takes the rest of the number line, so that the loop starts at the first argument.
  std::getline(in, line);
  std::vector<std::string> seen;
  while (std::getline(in, line)) seen.push_back(line);
  EXPECT_EQ(seen, arguments);
  ::waitpid(pid, nullptr, 0);
}

// The game started from the installer: in its folder, a session of its own, streams
// nobody reads on /dev/null, argv as given.
TEST(SpawnDetached, QuietlyStartsAProgramInItsFolderWithNullStreams) {
  const std::filesystem::path folder = testing_support::fresh_folder();
  // Field 6 of the stat file is the session id. The links are read through $$, the shell itself,
  // because inside a command substitution the standard output is a pipe. They are read before
  // printf redirects its output, and mv again publishes a finished note.
  const std::string script =
      "s=$(cut -d' ' -f6 /proc/$$/stat); i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1);"
      " e=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$$ $s\" \"$(pwd)\" \"$i\" \"$o\" \"$e\" \"$0\" >note.part;"
      " mv note.part note.txt";
  std::string error;
  // The program to run and its argv[0] are given separately; the script reports the latter as $0.
  ASSERT_TRUE(host::spawn_detached_quietly("/bin/sh", {"quiet-sh", "-c", script}, folder, error)) << error;
  const std::filesystem::path note = folder / "note.txt";
  for (int i = 0; i < 600 && !std::filesystem::exists(note); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(note));
  std::istringstream in(slurp(note));
  int pid = 0, sid = 0;
  in >> pid >> sid;
  EXPECT_EQ(sid, pid);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> seen;
  while (std::getline(in, line)) seen.push_back(line);
  const std::vector<std::string> expected{folder.string(), "/dev/null", "/dev/null", "/dev/null", "quiet-sh"};
  EXPECT_EQ(seen, expected);
  ::waitpid(pid, nullptr, 0);

  // A missing program is reported to the caller through the result and the error text, although
  // the start is detached.
  EXPECT_FALSE(host::spawn_detached_quietly(folder / "missing", {"missing"}, folder, error));
  EXPECT_EQ(error, "errno 2: No such file or directory");
}

TEST(OwnArguments, AreThisProcesssArgv) {
  const std::vector<std::string> own = host::own_arguments();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(std::filesystem::path(own[0]).filename(), "host_tests");
}

}  // namespace
}  // namespace mvale
