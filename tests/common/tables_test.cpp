/*
 * Checks the table reader, the number parser and the frame list parser on small literal inputs.
 * The file cases write their text into a fresh folder and read it back, while the others pass
 * strings straight to the parser. Refusals are compared as whole messages through failure_of, so a
 * change of wording in a parser breaks these tests.
 */
#include <gtest/gtest.h>

#include "common/file.h"
#include "common/frame_list.h"
#include "common/tsv.h"
#include "test_support.h"

namespace mvale {
namespace {

using testing_support::failure_of;

TEST(Tsv, ReadsLinesFieldsAndColumns) {
  const auto dir = testing_support::fresh_folder();
  // Blank lines are skipped, before the header as well as between rows, and a lone CR LF counts as
  // blank. A line holding just a tab is a row of two empty fields, so four rows remain.
  write_text_file(dir / "lf.tsv", "\n\na\tb\tc\n1\t2\n\t\n\r\nx\t\ty\t\nlast");
  write_text_file(dir / "crlf.tsv", "\r\n\r\na\tb\tc\r\n1\t2\r\n\t\r\n\r\nx\t\ty\t\r\nlast");
  const TsvTable lf = read_tsv(dir / "lf.tsv");
  const TsvTable crlf = read_tsv(dir / "crlf.tsv");
  EXPECT_EQ(lf.columns, crlf.columns);
  EXPECT_EQ(lf.rows, crlf.rows);
  EXPECT_EQ(lf.columns, std::vector<std::string>({"a", "b", "c"}));
  ASSERT_EQ(lf.rows.size(), 4u);
  // A row keeps its own field count: it is neither padded nor cut to the three columns.
  EXPECT_EQ(lf.rows[0], std::vector<std::string>({"1", "2"}));
  EXPECT_EQ(lf.rows[1], std::vector<std::string>({"", ""}));
  EXPECT_EQ(lf.rows[2], std::vector<std::string>({"x", "", "y", ""}));
  EXPECT_EQ(lf.rows[3], std::vector<std::string>({"last"}));

  write_text_file(dir / "empty.tsv", "\n\r\n");
  const TsvTable empty = read_tsv(dir / "empty.tsv");
  EXPECT_TRUE(empty.columns.empty());
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(failure_of([&] { read_tsv(dir / "none.tsv"); }),
            "cannot open " + display_path(dir / "none.tsv") + " (errno 2: No such file or directory)");
}

TEST(Tsv, ColumnLookup) {
  const TsvTable t = parse_tsv("name\tvalue\tname\n");
  // A repeated column name gives the first index, and a prefix such as "valu" is no match.
  EXPECT_EQ(tsv_column(t, "name"), 0);
  EXPECT_EQ(tsv_column(t, "value"), 1);
  EXPECT_EQ(tsv_column(t, "valu"), -1);
  EXPECT_EQ(tsv_column(t, "missing"), -1);
}

TEST(Tsv, Numbers) {
  struct Case {
    const char* text;
    bool valid;
    u64 value;
  };
  // With a flag passed, bad text does not throw. The value is what was read before the bad
  // character, so "12z" gives 12, and overflow gives 0.
  const Case cases[] = {
      {"0", true, 0},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"18446744073709551616", false, 0},
      {"0xffffffffffffffff", true, 0xffffffffffffffffull},
      {"0X1aB", true, 0x1ab},
      {"0x10000000000000000", false, 0},
      {"0x", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1 2", false, 1},
      {"12z", false, 12},
      {"ab", false, 0},
  };
  for (const Case& c : cases) {
    // The flag starts as the opposite of the expected result, so a parser that leaves it untouched
    // fails.
    bool ok = !c.valid;
    EXPECT_EQ(parse_number(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.valid) << c.text;
  }
  EXPECT_EQ(parse_number("0x2A"), 42u);
  // Without a flag the parser throws, and the message quotes the text after the 0x prefix.
  EXPECT_EQ(failure_of([] { parse_number("0xZZ"); }), "invalid number 'ZZ'");
  EXPECT_EQ(failure_of([] { parse_number("0x"); }), "invalid number ''");
  EXPECT_EQ(failure_of([] { parse_number("-3"); }), "invalid number '-3'");
}

TEST(FrameList, Values) {
  // "1-10/4" stops at 9 because 13 is past the end. In the two cases that end at the highest u64,
  // one more step would wrap to 0, so the loop must finish without relying on that sum.
  const std::pair<const char*, std::set<u64>> cases[] = {
      {"", {}},
      {"5", {5}},
      {"1-3", {1, 2, 3}},
      {"1-10/4", {1, 5, 9}},
      {"0x10", {16}},
      {"3,1-2,3", {1, 2, 3}},
      {"1-18446744073709551615/18446744073709551615", {1}},
      {"18446744073709551614-18446744073709551615", {18446744073709551614ull, 18446744073709551615ull}},
  };
  for (const auto& [text, frames] : cases) EXPECT_EQ(parse_frame_list("--f", text), frames) << text;
  EXPECT_EQ(parse_frame_list("--f", "1-4194304").size(), 4194304u);
}

TEST(FrameList, Errors) {
  // The size limit covers the whole list, repeats included: 3000000 and 2000000 frames make
  // 5000000, over 4194304, though their union is smaller. Frame 0, a step of 0 and a step without
  // a range are refused.
  const std::pair<const char*, std::string> cases[] = {
      {"1-4194305", "--shots: reversed or oversized frame range '1-4194305'"},
      {"1-3000000,1-2000000", "--shots: reversed or oversized frame range '1-2000000'"},
      {"7-5", "--shots: reversed or oversized frame range '7-5'"},
      {"0", "--shots: invalid frame list item '0'"},
      {"0-3", "--shots: invalid frame list item '0-3'"},
      {"1-5/0", "--shots: invalid frame list item '1-5/0'"},
      {"5/2", "--shots: invalid frame list item '5/2'"},
      {"1-2-3", "--shots: invalid frame list item '1-2-3'"},
      {"1-9/2/1", "--shots: invalid frame list item '1-9/2/1'"},
      {"x", "--shots: invalid frame list item 'x'"},
      {" 1", "--shots: invalid frame list item ' 1'"},
      {"1,,2", "--shots: empty frame list item"},
      {"1,", "--shots: empty frame list item"},
      {",1", "--shots: empty frame list item"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(failure_of([&] { parse_frame_list("--shots", text); }), message) << text;
  }
}

}  // namespace
}  // namespace mvale
