/*
 * Checks failure messages, path text and file reading and writing mostly by exact message, so a
 * changed word or errno text in the code under test breaks a case here. Each expected failure runs
 * in a lambda handed to failure_of, whose result is compared with the whole sentence, or with its
 * start where the system supplies the end. File cases build what they need in a folder from
 * fresh_folder and put display_path of it into the expected text. The errno numbers and texts are
 * those of Linux.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/text.h"
#include "test_support.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;

TEST(Failure, FormatsAndThrows) {
  EXPECT_EQ(failure_of([] { fail("cannot open {}", "a.bin"); }), "cannot open a.bin");
  // Doubled braces come out as single ones, and 255 under :x gives ff.
  EXPECT_EQ(failure_of([] { fail("{{braces}} {:x}", 255); }), "{braces} ff");
  // Lives outside the try block, so what() is read from the copy after the caught exception is
  // gone.
  std::optional<Failure> copy;
  {
    try {
      fail("value {}", std::string("x"));
    } catch (const Failure& first) {
      copy.emplace(first);
    }
  }
  ASSERT_TRUE(copy.has_value());
  EXPECT_STREQ(copy->what(), "value x");
  try {
    fail("seen as {}", "std::exception");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "seen as std::exception");
  }
}

TEST(Paths, Utf8AndDisplay) {
  EXPECT_EQ(display_path({}), "");
  EXPECT_EQ(display_path("data/local/x.json"), "data/local/x.json");
  // The byte FF never occurs in UTF-8 and is shown as U+FFFD, the bytes EF BF BD. The literals are
  // split because b is a hex digit: written together, the escape would run on as \xFFb.
  EXPECT_EQ(display_path(std::filesystem::path("a\xFF"
                                               "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_from_utf8("caf\xC3\xA9/x"), std::filesystem::path("caf\xC3\xA9/x"));
  EXPECT_EQ(path_from_utf8(""), std::filesystem::path());
  // C0 80 is an overlong form of the null character, which UTF-8 forbids. The reported byte is the
  // zero-based offset where the bad sequence starts, here after a and b.
  EXPECT_EQ(failure_of([] { path_from_utf8("ab\xC0\x80"); }), "invalid UTF-8 path at byte 2");
  // The explicit length 5 keeps the null and the d in the view; built from the bare literal it
  // would end after abc and be valid.
  EXPECT_EQ(failure_of([] { path_from_utf8(std::string_view("abc\0d", 5)); }), "invalid UTF-8 path at byte 3");
  EXPECT_EQ(get_env("MVALE_SURELY_UNSET_VARIABLE"), "");
  ::setenv("MVALE_TEST_VALUE", "v\xC3\xA9", 1);
  EXPECT_EQ(get_env("MVALE_TEST_VALUE"), "v\xC3\xA9");
}

TEST(Files, ReadFileLimitsAndMissingFiles) {
  const auto dir = fresh_folder();
  write_file(dir / "empty.bin", {});
  // The limit is inclusive: zero bytes pass a limit of 0, and below ten bytes pass 10 but not 9.
  EXPECT_TRUE(read_file(dir / "empty.bin", 0).empty());

  const Bytes ten(10, 7);
  write_file(dir / "ten.bin", ten);
  EXPECT_EQ(read_file(dir / "ten.bin", 10), ten);
  EXPECT_EQ(failure_of([&] { read_file(dir / "ten.bin", 9); }),
            display_path(dir / "ten.bin") + " exceeds the size limit of 9 bytes");
  // One byte more than 1 MiB. The message gives the limit, not the file's size, and in MiB once it
  // is large enough.
  write_file(dir / "big.bin", Bytes(0x100001));
  EXPECT_EQ(failure_of([&] { read_file(dir / "big.bin", 0x100000); }),
            display_path(dir / "big.bin") + " exceeds the size limit of 1.00 MiB");
  EXPECT_EQ(failure_of([&] { read_file(dir / "nothing.bin", 10); }),
            "cannot open " + display_path(dir / "nothing.bin") + " (errno 2: No such file or directory)");
  // Linux lets a folder be opened for reading, so the refusal has to come from a check of the file
  // type and carries no errno.
  EXPECT_EQ(failure_of([&] { read_file(dir, 10); }),
            "cannot open " + display_path(dir) + ": it is a folder, not a regular file");
}

// A pipe without a writer, a device or a socket must neither block the reader in
// open() nor be read as if it were a file.
TEST(Files, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const auto dir = fresh_folder();
  ASSERT_EQ(::mkfifo((dir / "pipe.nds").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Bound by a name relative to the folder: a socket's path must be short, the folder's need not be.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sizeof counts the terminating null, so the copied name is complete.
  std::memcpy(address.sun_path, "socket.nds", sizeof "socket.nds");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // The working folder belongs to the whole process. It is put back before bound is asserted,
  // since a failing assertion returns at once and would leave later tests in the wrong folder.
  std::filesystem::current_path(previous);
  ASSERT_EQ(bound, 0);
  const struct {
    std::filesystem::path path;
    const char* kind;
  } cases[] = {
      {dir / "pipe.nds", "a named pipe"}, {"/dev/null", "a character device"}, {"/dev/zero", "a character device"}};
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { read_file(c.path, 100); }),
              "cannot open " + display_path(c.path) + ": it is " + c.kind + ", not a regular file");
  }
  // A socket cannot be opened at all; either way its reader's sentence names it.
  EXPECT_EQ(failure_of([&] { read_file(dir / "socket.nds", 100); }),
            "cannot open " + (dir / "socket.nds").native() + " (errno 6: No such device or address)");
  ::close(listener);
}

// The project's messages around one argument of 255, 256 and 257 bytes, with text
// before and after it: each must come out as the plain concatenation (an old
// libc++ std::format wrote stack bytes in place of a 256-byte piece).
TEST(Failure, LongArgumentsFormatExactly) {
  for (const std::size_t length : {std::size_t{255}, std::size_t{256}, std::size_t{257}}) {
    const std::string piece(length, 'p');
    const std::filesystem::path path(piece);
    const std::string shown = display_path(path);
    // Plain ASCII passes display_path unchanged, which lets the expectations below be built from
    // piece.
    ASSERT_EQ(shown, piece);
    EXPECT_EQ(failure_of([&] { fail("cannot open {}", shown); }), "cannot open " + piece);
    EXPECT_EQ(failure_of([&] { fail("{} exceeds the size limit of {}", shown, format_byte_count(0x100000)); }),
              piece + " exceeds the size limit of 1.00 MiB");
    EXPECT_EQ(failure_of([&] {
                fail("the game module {} could not be loaded ({}). Run HarborSetup again to reinstall the game.", shown,
                     "errno 2: No such file or directory");
              }),
              "the game module " + piece +
                  " could not be loaded (errno 2: No such file or directory). Run HarborSetup again to reinstall the "
                  "game.");
    EXPECT_EQ(failure_of([&] { fail("{}: {} in field {} of line {}", shown, piece, 3, 2); }),
              piece + ": " + piece + " in field 3 of line 2");
    EXPECT_EQ(failure_of([&] { fail("read of 0x{:x} bytes at 0x{:x} is past the end of {}", 2, 4, shown); }),
              "read of 0x2 bytes at 0x4 is past the end of " + piece);
    // Two long pieces in a row, with no literal text between them.
    EXPECT_EQ(std::format("{}{}{}", piece, piece, 'x'), piece + piece + "x");
    // The same through the readers' own messages.
    const auto dir = fresh_folder();
    // Linux allows 255 bytes in one file name: a name of 255 is looked up and not found, while 256
    // and 257 are refused for their length.
    const std::string reason =
        length > 255 ? " (errno 36: File name too long)" : " (errno 2: No such file or directory)";
    EXPECT_EQ(failure_of([&] { read_file(dir / piece, 1); }), "cannot open " + display_path(dir / piece) + reason);
  }
}

TEST(Files, NulInPathFailsBeforeAnySystemCall) {
  // The length 7 keeps the null inside the path. A system call would stop reading at it and act on
  // a file called "no" instead.
  const std::filesystem::path bad(std::string("no\0file", 7));
  EXPECT_EQ(failure_of([&] { InputFile file(bad); }), "file path contains a null character");
  EXPECT_EQ(failure_of([&] { OutputFile file(bad); }), "file path contains a null character");
}

TEST(Files, ReadAtBounds) {
  const auto dir = fresh_folder();
  const Bytes bytes = {1, 2, 3, 4, 5};
  write_file(dir / "five.bin", bytes);
  InputFile file(dir / "five.bin");
  EXPECT_EQ(file.size(), 5u);
  u8 two[2];
  file.read_at(3, two);
  EXPECT_EQ(two[0], 4);
  EXPECT_EQ(two[1], 5);
  file.read_at(5, {});  // empty read at the end is fine
  const std::string name = display_path(dir / "five.bin");
  // Even an empty read must start within the file: offset 5 equals the size and passes, 6 does
  // not.
  EXPECT_EQ(failure_of([&] { file.read_at(6, {}); }), "read of 0x0 bytes at 0x6 is past the end of " + name);
  EXPECT_EQ(failure_of([&] { file.read_at(4, two); }), "read of 0x2 bytes at 0x4 is past the end of " + name);
  // The largest offset plus 2 wraps round to 1, so a bounds check that simply added the two would
  // let this read through.
  EXPECT_EQ(failure_of([&] { file.read_at(~u64{0}, two); }),
            "read of 0x2 bytes at 0xffffffffffffffff is past the end of " + name);
}

TEST(Files, ReadAtReportsAFileThatShrank) {
  const auto dir = fresh_folder();
  write_file(dir / "shrinks.bin", Bytes(100, 1));
  InputFile file(dir / "shrinks.bin");
  // Cut after the open. The read of 50 bytes still passes the bounds check, gets the 10 bytes left
  // and then meets the end of the file, hence the error at 0xa.
  std::filesystem::resize_file(dir / "shrinks.bin", 10);
  u8 out[50];
  EXPECT_EQ(failure_of([&] { file.read_at(0, out); }), "read error at 0xa in " + display_path(dir / "shrinks.bin"));
}

TEST(Files, WritingCreatesFoldersAndReplaces) {
  const auto dir = fresh_folder();
  const auto path = dir / "a" / "b" / "c.txt";
  write_text_file(path, "first\r\nline");
  // Shorter than the first text, so anything left of the old content would show in the comparison.
  write_text_file(path, "x\n");
  const Bytes back = read_file(path, 100);
  EXPECT_EQ(std::string(back.begin(), back.end()), "x\n");

  write_text_file(dir / "plain", "file");
  // rfind with position 0 tests for a prefix; the system's own reason after the bracket is left
  // open. A regular file stands where the folder would have to be.
  EXPECT_EQ(failure_of([&] {
              write_text_file(dir / "plain" / "under.txt", "x");
            }).rfind("cannot create directory for " + display_path(dir / "plain" / "under.txt") + " (", 0),
            0u);
  EXPECT_EQ(failure_of([&] { write_text_file(dir / "a", "x"); }),
            "cannot create " + display_path(dir / "a") + " (errno 21: Is a directory)");
}

TEST(Files, ReplaceFileLeavesTheOldFileOrTheNewOne) {
  const auto dir = fresh_folder();
  const auto path = dir / "r" / "table.tsv";
  replace_text_file(path, "old\n");
  replace_text_file(path, "new\n");
  EXPECT_EQ(read_file(path, 100), Bytes({'n', 'e', 'w', '\n'}));
  replace_file(path, {});
  EXPECT_TRUE(read_file(path, 100).empty());
  // A target that cannot be replaced (a folder with a file in it) keeps its content,
  // and the temporary file is gone again.
  write_text_file(dir / "busy" / "inside", "kept");
  const std::string message = failure_of([&] { replace_text_file(dir / "busy", "x"); });
  EXPECT_EQ(message.rfind("cannot replace " + display_path(dir / "busy") + " (", 0), 0u) << message;
  EXPECT_EQ(read_file(dir / "busy" / "inside", 100), Bytes({'k', 'e', 'p', 't'}));
  // Lists the whole tree, so a leftover temporary file would appear as an extra name. The iterator
  // promises no order, hence the sort.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(entry.path().lexically_relative(dir).generic_string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "busy/inside", "r", "r/table.tsv"}));
  EXPECT_EQ(failure_of([&] { replace_text_file(std::filesystem::path(std::string("a\0b", 3)), "x"); }),
            "file path contains a null character");
}

TEST(Files, OutputFileCloseRules) {
  const auto dir = fresh_folder();
  OutputFile file(dir / "o.bin");
  const u8 data[] = {9, 8};
  file.write(data);
  file.write({});
  file.close();
  file.close();  // closing twice is no error
  EXPECT_EQ(failure_of([&] { file.write(data); }), "cannot write to closed file " + display_path(dir / "o.bin"));
  // The limit of 2 is the exact size, so a stray byte from the empty write or the second close
  // would fail the read.
  EXPECT_EQ(read_file(dir / "o.bin", 2), Bytes({9, 8}));
}

TEST(Files, WriteErrorsAreReported) {
  // Writes to this Linux device fail with "no space left", though opening it works, so the failure
  // arises after the open.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A full disk says so.
  EXPECT_EQ(failure_of([] { write_file("/dev/full", Bytes(10, 1)); }),
            "write error in /dev/full (errno 28: No space left on device)");
}

}  // namespace
}  // namespace mvale
