// Folders shown in the file manager: their URLs, and xdg-open (a stub) handed them.
#include "host_ui/open_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../common/test_support.h"

namespace fs = std::filesystem;

namespace mvale {
namespace {

// Slashes, colons, letters, digits and - _ . ~ stay as they are. Other bytes become % and two
// upper-case hex digits, so a two-byte character gives two escapes, and % itself becomes %25.
TEST(FolderUrl, FileUrlsWithEveryOtherBytePercentEncoded) {
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"/", "file:///"},
      {"/home/p/Games", "file:///home/p/Games"},
      {"/home/p/My Games", "file:///home/p/My%20Games"},
      {"/home/p/.local/share/Marrowvale Recompilation/data/user",
       "file:///home/p/.local/share/Marrowvale%20Recompilation/data/user"},
      {"/a:b/c-d_e.f~g", "file:///a:b/c-d_e.f~g"},
      {"/caf\xc3\xa9/\xff", "file:///caf%C3%A9/%FF"},  // UTF-8 or not, byte by byte
      {"/100%/a#b?c&d", "file:///100%25/a%23b%3Fc%26d"},
      {"/back\\slash", "file:///back%5Cslash"},  // a character of the name here
  };
  for (const Case& c : cases) EXPECT_EQ(folder_url(c.path), c.url) << c.path;
}

// Points PATH at one folder for the length of a scope. The destructor puts the old value back even
// when an ASSERT leaves the test early.
class PathValue {
 public:
  // The old value is copied in the initializer, before the body overwrites it.
  explicit PathValue(const fs::path& folder) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", folder.c_str(), 1);
  }
  // A copy would restore PATH a second time, at the wrong moment.
  PathValue(const PathValue&) = delete;
  PathValue& operator=(const PathValue&) = delete;
  ~PathValue() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(OpenFolder, XdgOpenGetsTheUrlOfTheFolderMadeFirst) {
  const fs::path dir = testing_support::fresh_folder();
  fs::create_directories(dir / "bin");
  const fs::path got = dir / "got";
  // The stub writes to a .part file and renames it, so the wait below never sees a half-written
  // URL. It names /bin/mv in full because PATH will hold only the stub's folder.
  std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << got.string() << ".part'\n"
                                          << "/bin/mv '" << got.string() << ".part' '" << got.string() << "'\n";
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  const PathValue path(dir / "bin");
  // Neither level exists yet, so open_folder has to create the parent as well.
  const fs::path folder = dir / "My Games" / "data user";
  EXPECT_EQ(open_folder(folder), "");
  EXPECT_TRUE(fs::is_directory(folder));
  // open_folder may return before the script has finished, so the test waits up to about 10
  // seconds for its file.
  for (int i = 0; i < 1000 && !fs::exists(got); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(got);
  std::stringstream url;
  url << in.rdbuf();
  EXPECT_EQ(url.str(), folder_url(folder));
  // Compares with fixed text too, since the check above would accept a mistake made by folder_url
  // on both sides.
  EXPECT_TRUE(url.str().ends_with("/My%20Games/data%20user")) << url.str();
}

TEST(OpenFolder, NoXdgOpenIsAWarning) {
  const fs::path dir = testing_support::fresh_folder();
  const PathValue path(dir);
  EXPECT_EQ(open_folder(dir / "made"), "The folder did not open: xdg-open was not found");
  // The folder is created before xdg-open is looked for, so it exists even though nothing could
  // show it.
  EXPECT_TRUE(fs::is_directory(dir / "made"));
}

TEST(OpenFolder, AFolderThatCannotBeMadeIsAWarning) {
  const fs::path dir = testing_support::fresh_folder();
  // A regular file where a parent folder is needed makes the creation fail.
  std::ofstream(dir / "file") << "x";
  const std::string warning = open_folder(dir / "file" / "below");
  EXPECT_TRUE(warning.starts_with("Cannot create the folder. ")) << warning;
  // The warning must go on after the fixed words; the reason's text is not pinned down.
  EXPECT_GT(warning.size(), std::string("Cannot create the folder. ").size());
}

}  // namespace
}  // namespace mvale
