// Helper programs whose answer is what they print, and the PATH lookup that finds them.
#include "host/captured_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "../common/test_support.h"

namespace fs = std::filesystem;

namespace mvale::host {
namespace {

// Replaces the permissions with read, write and execute for the user. The temporary stream closes
// at the end of its statement, so the script is complete and no longer open for writing when a
// test runs it; Linux refuses to execute a file that is open for writing.
void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// Sets PATH for one scope and puts the earlier value back at the end. The environment belongs to
// the whole process, so lookups on other threads would see the change too.
class PathValue {
 public:
  explicit PathValue(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  // A copy would restore PATH a second time, at the wrong moment.
  PathValue(const PathValue&) = delete;
  PathValue& operator=(const PathValue&) = delete;
  ~PathValue() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
  }

 private:
  // Copied as a string, because setenv may invalidate the pointer getenv returned. Empty means
  // that PATH was not set.
  std::optional<std::string> old_;
};

TEST(CapturedProcess, ReadsStandardOutputApartFromStandardError) {
  const fs::path dir = testing_support::fresh_folder();
  // More than a pipe holds on each stream, interleaved, so that one stream left
  // unread would hold the program up.
  write_script(dir / "talk",
               "i=0; while [ $i -lt 3000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done\n"
               "read line; echo \"stdin: [$line]\"; exit 7\n");
  CapturedProcess process;
  std::string error;
  ASSERT_TRUE(process.start(dir / "talk", {}, error)) << error;
  std::string out, err;
  // The exit code comes back as the result. The script's read meets the end of its input at once,
  // which is why the line below shows empty brackets.
  EXPECT_EQ(process.finish(out, err), 7);
  EXPECT_TRUE(out.starts_with("out 0\nout 1\n"));
  EXPECT_NE(out.find("out 2999\nstdin: []\n"), std::string::npos) << out.substr(out.size() - 40);
  EXPECT_EQ(out.find("err"), std::string::npos);
  EXPECT_TRUE(err.starts_with("err 0\nerr 1\n"));
  EXPECT_TRUE(err.ends_with("err 2999\n"));
}

TEST(CapturedProcess, ArgumentsReachItUntouchedByAnyShell) {
  const fs::path dir = testing_support::fresh_folder();
  // The script prints each argument in brackets, so an empty one shows as [] and one with a space
  // stays in a single pair.
  write_script(dir / "args", "for a; do printf '[%s]' \"$a\"; done\n");
  CapturedProcess process;
  std::string error;
  ASSERT_TRUE(process.start(dir / "args", {"--filename=/a b/", "$HOME", "'q'", ""}, error)) << error;
  std::string out, err;
  EXPECT_EQ(process.finish(out, err), 0);
  EXPECT_EQ(out, "[--filename=/a b/][$HOME]['q'][]");
}

TEST(CapturedProcess, KillFromAnotherThreadEndsItsWholeGroup) {
  const fs::path dir = testing_support::fresh_folder();
  // The shell waits on a child of its own: both must go for the streams to close.
  write_script(dir / "hang", "sleep 1000 & wait\n");
  CapturedProcess process;
  std::string error;
  ASSERT_TRUE(process.start(dir / "hang", {}, error)) << error;
  std::thread killer([&] {
    // The pause gives finish time to start reading, so that the kill arrives while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    process.kill();
  });
  std::string out, err;
  // A program ended by a signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(process.finish(out, err), 128 + SIGKILL);
  killer.join();
  process.kill();  // reaped: nothing
}

TEST(CapturedProcess, AProgramThatCannotStartSaysWhy) {
  CapturedProcess process;
  std::string error;
  // The failure is reported by start itself, so finish is not called. The message carries the last
  // part of the path.
  EXPECT_FALSE(process.start("/nonexistent/zenity", {}, error));
  EXPECT_NE(error.find("could not start zenity"), std::string::npos) << error;
}

TEST(FindOnPath, TheFirstExecutableInAWholeFolderOfPath) {
  const fs::path dir = testing_support::fresh_folder();
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "c" / "tool");  // a folder of that name is no program
  std::ofstream(dir / "a" / "tool") << "not executable";
  write_script(dir / "b" / "tool", "exit 0\n");
  write_script(dir / "b" / "other", "exit 0\n");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  // An empty expected path means not found. Folder a holds a file without execute permission and c
  // a folder, so the search has to pass over both and go on to b. Empty entries, as in the leading
  // colons, are skipped, and a name that is empty or contains a slash finds nothing.
  struct Case {
    std::string path;
    std::string name;
    fs::path expected;
  } cases[] = {
      {a + ":" + b, "tool", dir / "b" / "tool"},
      {c + ":" + a + ":" + b, "tool", dir / "b" / "tool"},
      {b + ":" + a, "other", dir / "b" / "other"},
      {a, "tool", {}},
      {"::" + b, "tool", dir / "b" / "tool"},
      {"b:" + a, "tool", {}},  // relative folders are never searched
      {a + ":" + b, "b/tool", {}},
      {a + ":" + b, "", {}},
      {"", "tool", {}},
  };
  for (const Case& test : cases) {
    // Lives for one round, so PATH is back before the next case sets its own.
    const PathValue path(test.path);
    EXPECT_EQ(find_on_path(test.name), test.expected) << test.path << " " << test.name;
  }
  // Relative to the working folder, "b" would have been found.
  const fs::path here = fs::current_path();
  // The working folder is shared by the whole process too, so it is put back below for the tests
  // that follow.
  fs::current_path(dir);
  {
    const PathValue path("b");
    EXPECT_EQ(find_on_path("tool"), fs::path());
  }
  fs::current_path(here);
}

}  // namespace
}  // namespace mvale::host
