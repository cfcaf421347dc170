#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "common/failure.h"
#include "common/file.h"
#include "test_support.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;

TEST(Failure, FormatsAndThrows) {
  EXPECT_EQ(failure_of([] { fail("cannot open {}", "a.bin"); }), "cannot open a.bin");
  EXPECT_EQ(failure_of([] { fail("{{braces}} {:x}", 255); }), "{braces} ff");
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
  EXPECT_EQ(display_path(std::filesystem::path("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(path_from_utf8("caf\xC3\xA9/x"), std::filesystem::path("caf\xC3\xA9/x"));
  EXPECT_EQ(path_from_utf8(""), std::filesystem::path());
  EXPECT_EQ(failure_of([] { path_from_utf8("ab\xC0\x80"); }), "invalid UTF-8 path at byte 2");
  EXPECT_EQ(failure_of([] { path_from_utf8(std::string_view("abc\0d", 5)); }), "invalid UTF-8 path at byte 3");
  EXPECT_EQ(get_env("MVALE_SURELY_UNSET_VARIABLE"), "");
  ::setenv("MVALE_TEST_VALUE", "v\xC3\xA9", 1);
  EXPECT_EQ(get_env("MVALE_TEST_VALUE"), "v\xC3\xA9");
}

TEST(Files, ReadFileLimitsAndMissingFiles) {
  const auto dir = fresh_folder();
  write_file(dir / "empty.bin", {});
  EXPECT_TRUE(read_file(dir / "empty.bin", 0).empty());

  const Bytes ten(10, 7);
  write_file(dir / "ten.bin", ten);
  EXPECT_EQ(read_file(dir / "ten.bin", 10), ten);
  EXPECT_EQ(failure_of([&] { read_file(dir / "ten.bin", 9); }),
            display_path(dir / "ten.bin") + " exceeds the size limit of 9 bytes");
  write_file(dir / "big.bin", Bytes(0x100001));
  EXPECT_EQ(failure_of([&] { read_file(dir / "big.bin", 0x100000); }),
            display_path(dir / "big.bin") + " exceeds the size limit of 1.00 MiB");
  EXPECT_EQ(failure_of([&] { read_file(dir / "nothing.bin", 10); }), "cannot open " + display_path(dir / "nothing.bin"));
  EXPECT_EQ(failure_of([&] { read_file(dir, 10); }), "cannot read the size of " + display_path(dir));
}

TEST(Files, NulInPathFailsBeforeAnySystemCall) {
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
  EXPECT_EQ(failure_of([&] { file.read_at(6, {}); }), "read of 0x0 bytes at 0x6 is past the end of " + name);
  EXPECT_EQ(failure_of([&] { file.read_at(4, two); }), "read of 0x2 bytes at 0x4 is past the end of " + name);
  EXPECT_EQ(failure_of([&] { file.read_at(~u64{0}, two); }),
            "read of 0x2 bytes at 0xffffffffffffffff is past the end of " + name);
}

TEST(Files, ReadAtReportsAFileThatShrank) {
  const auto dir = fresh_folder();
  write_file(dir / "shrinks.bin", Bytes(100, 1));
  InputFile file(dir / "shrinks.bin");
  std::filesystem::resize_file(dir / "shrinks.bin", 10);
  u8 out[50];
  EXPECT_EQ(failure_of([&] { file.read_at(0, out); }), "read error at 0xa in " + display_path(dir / "shrinks.bin"));
}

TEST(Files, WritingCreatesFoldersAndReplaces) {
  const auto dir = fresh_folder();
  const auto path = dir / "a" / "b" / "c.txt";
  write_text_file(path, "first\r\nline");
  write_text_file(path, "x\n");
  const Bytes back = read_file(path, 100);
  EXPECT_EQ(std::string(back.begin(), back.end()), "x\n");

  write_text_file(dir / "plain", "file");
  EXPECT_EQ(failure_of([&] { write_text_file(dir / "plain" / "under.txt", "x"); }).rfind(
                "cannot create directory for " + display_path(dir / "plain" / "under.txt") + " (", 0),
            0u);
  EXPECT_EQ(failure_of([&] { write_text_file(dir / "a", "x"); }), "cannot create " + display_path(dir / "a"));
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
  EXPECT_EQ(read_file(dir / "o.bin", 2), Bytes({9, 8}));
}

TEST(Files, WriteErrorsAreReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(failure_of([] { write_file("/dev/full", Bytes(10, 1)); }), "write error in /dev/full");
}

}  // namespace
}  // namespace mvale
