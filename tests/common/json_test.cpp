/*
 * Pins the JSON writer's exact text and the JSON reader's values and error messages, then feeds
 * one into the other. The writer tests chain calls on a JsonWriter and compare text(), which needs
 * a finished document. The reader tests compare the parsed JsonValue tree, or the message with the
 * byte offset where parsing stopped. Refusals on both sides are caught as text through failure_of.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "test_support.h"

namespace mvale {
namespace {

using testing_support::failure_of;

TEST(JsonWriter, FixedLayout) {
  JsonWriter w;
  w.begin_object().key("a").number(1).key("b").begin_array().boolean(true).end_array().end_object();
  EXPECT_EQ(w.text(), "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}\n");
  // Reading the text twice must give the same result, so text() may not consume or extend the
  // buffer.
  EXPECT_EQ(w.text(), w.text());

  JsonWriter nested;
  // Empty containers stay on one line as {} and [], even inside an array whose other items are
  // indented.
  nested.begin_array().begin_object().end_object().begin_array().end_array().begin_object();
  // The largest u64 must come out digit for digit; going through a double would round it to
  // 18446744073709551616.
  nested.field("n", u64{18446744073709551615ull}).field("s", s64{-5}).field("i", -1).field("w", u32{7});
  // A null C string is written as the JSON value null, not as an empty string.
  nested.field("h", u16{65535}).field("b", u8{255}).field("t", "x").field("z", static_cast<const char*>(nullptr));
  nested.key("deep").begin_object().key("k").null().end_object();
  nested.end_object().end_array();
  EXPECT_EQ(nested.text(),
            "[\n  {},\n  [],\n  {\n    \"n\": 18446744073709551615,\n    \"s\": -5,\n    \"i\": -1,\n    \"w\": 7,\n"
            "    \"h\": 65535,\n    \"b\": 255,\n    \"t\": \"x\",\n    \"z\": null,\n    \"deep\": {\n"
            "      \"k\": null\n    }\n  }\n]\n");

  JsonWriter empty;
  empty.begin_object().end_object();
  EXPECT_EQ(empty.text(), "{}\n");

  JsonWriter scalar;
  // A lone scalar is a complete document and gets no final newline, unlike a root object or array.
  scalar.string("root");
  EXPECT_EQ(scalar.text(), "\"root\"");
}

TEST(JsonWriter, NumbersAndStrings) {
  // Doubles use the shortest text that reads back the same, and minus zero keeps its sign. JSON
  // has no form for NaN or infinity, so both become null.
  const std::pair<double, const char*> numbers[] = {
      {0.1, "0.1"},    {100.0, "100"}, {0.5, "0.5"},           {1e21, "1e+21"},
      {1e-7, "1e-07"}, {-0.0, "-0"},   {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& [value, text] : numbers) {
    JsonWriter w;
    w.number(value);
    EXPECT_EQ(w.text(), text);
  }
  JsonWriter w;
  // The length 17 is given because the text holds a NUL byte, which would end a C string early.
  // The literal is split after \xFF so that the B isn't taken as another hex digit.
  w.string(
      std::string_view("A\xFF"
                       "B\0\x08\x1f\t\n\r\"\\/\x7f\xC3\xA9\xE0\x80",
                       17));
  EXPECT_EQ(w.text(), "\"A\\ufffdB\\u0000\\u0008\\u001f\\t\\n\\r\\\"\\\\/\x7f\xC3\xA9\\ufffd\\ufffd\"");
}

TEST(JsonWriter, RefusesInvalidSequencesAndKeepsTheBuffer) {
  const std::pair<std::function<void(JsonWriter&)>, const char*> cases[] = {
      {[](JsonWriter& w) { w.key("a"); }, "JSON writer: key outside an object"},
      {[](JsonWriter& w) { w.begin_array().key("a"); }, "JSON writer: key outside an object"},
      {[](JsonWriter& w) { w.begin_object().key("a").key("b"); }, "JSON writer: key outside an object"},
      {[](JsonWriter& w) { w.begin_object().number(1); }, "JSON writer: value without a key inside an object"},
      {[](JsonWriter& w) { w.begin_object().end_array(); }, "JSON writer: unbalanced array"},
      {[](JsonWriter& w) { w.end_array(); }, "JSON writer: unbalanced array"},
      {[](JsonWriter& w) { w.begin_array().end_object(); }, "JSON writer: unbalanced object"},
      {[](JsonWriter& w) { w.begin_object().key("a").end_object(); }, "JSON writer: missing value after key"},
      {[](JsonWriter& w) { w.begin_object().end_object().begin_object(); }, "JSON writer: multiple root values"},
      {[](JsonWriter& w) { w.number(1).number(2); }, "JSON writer: multiple root values"},
      {[](JsonWriter& w) { w.text(); }, "JSON writer: incomplete document"},
      {[](JsonWriter& w) { w.begin_array().text(); }, "JSON writer: incomplete document"},
  };
  for (const auto& [calls, message] : cases) {
    // Each case gets its own writer, so the state left by one refused call can't affect the next
    // case.
    JsonWriter w;
    EXPECT_EQ(failure_of([&] { calls(w); }), message);
  }
  JsonWriter w;
  w.begin_object().key("a").number(1);
  // The object has no pending key, so a second value is refused. The refusal must leave nothing
  // behind: the object can still be closed and holds only the first member.
  EXPECT_NE(failure_of([&] { w.number(2); }), "");
  w.end_object();
  EXPECT_EQ(w.text(), "{\n  \"a\": 1\n}\n");
}

TEST(JsonReader, ParsesValues) {
  // Covers each simple escape, a two-byte character, a surrogate pair that joins into one
  // four-byte character, and whitespace around the document.
  const JsonValue v = parse_json(
      " \t\r\n{\"s\": \"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\", \"n\": -12.5e1, \"z\": -0, \"t\": true,"
      " \"f\": false, \"0\": null, \"a\": [1, [], {}], \"nul\": \"\\u0000\"}\n");
  ASSERT_EQ(v.kind, JsonKind::object);
  // Members keep the order of the text, which the index checks below depend on.
  ASSERT_EQ(v.members.size(), 8u);
  EXPECT_EQ(v.members[0].key, "s");
  EXPECT_EQ(v.members[0].value.string, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v.members[1].value.number, -125.0);
  // Minus zero compares equal to zero, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(v.members[2].value.number));
  EXPECT_TRUE(v.members[3].value.boolean);
  EXPECT_EQ(v.members[4].value.kind, JsonKind::boolean);
  EXPECT_FALSE(v.members[4].value.boolean);
  EXPECT_EQ(v.members[5].value.kind, JsonKind::null);
  ASSERT_EQ(v.members[6].value.array.size(), 3u);
  EXPECT_EQ(v.members[6].value.array[1].kind, JsonKind::array);
  EXPECT_EQ(v.members[6].value.array[2].kind, JsonKind::object);
  // An escaped NUL is one real character in the string, not its end.
  EXPECT_EQ(v.members[7].value.string, std::string(1, '\0'));
  EXPECT_EQ(json_string_member(v, "s", "fb"), v.members[0].value.string);
  // The fallback is returned for a member that isn't a string, for a missing one, and for a value
  // that isn't an object at all.
  EXPECT_EQ(json_string_member(v, "n", "fb"), "fb");
  EXPECT_EQ(json_string_member(v, "missing", "fb"), "fb");
  EXPECT_EQ(json_string_member(v.members[6].value, "s", "fb"), "fb");
  // The smallest subnormal double is still in range, whereas 1e-400 in the error cases below is
  // refused.
  EXPECT_EQ(parse_json("5e-324").number, 4.9406564584124654e-324);
}

TEST(JsonReader, ErrorsWithOffsets) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end at byte 0"},
      {"   ", "unexpected end at byte 3"},
      {"[1,]", "expected a digit at byte 3"},
      {"[1 2]", "a different character is expected at byte 3"},
      {"[1", "a different character is expected at byte 2"},
      {"{\"a\":1,\"a\":2}", "duplicate object key at byte 10"},
      {"{\"a\":1,\"\\u0061\":2}", "duplicate object key at byte 15"},
      {"{\"a\" 1}", "a different character is expected at byte 5"},
      {"{\"a\":1,}", "a different character is expected at byte 7"},
      {"{1:2}", "a different character is expected at byte 1"},
      {"01", "trailing characters at byte 1"},
      {"truex", "trailing characters at byte 4"},
      {"-", "expected a digit at byte 1"},
      {"1.", "expected a digit at byte 2"},
      {"1e", "expected a digit at byte 2"},
      {"+1", "expected a digit at byte 0"},
      {".5", "expected a digit at byte 0"},
      {"1e400", "number out of range at byte 5"},
      {"-1e400", "number out of range at byte 6"},
      {"1e-400", "number out of range at byte 6"},
      {"\"a\tb\"", "unescaped control character at byte 3"},
      {"\"\xC0\x80\"", "invalid UTF-8 at byte 2"},
      {"\"abc", "unfinished string at byte 4"},
      {"\"\\", "unfinished escape at byte 2"},
      {"\"\\x\"", "unknown escape at byte 3"},
      {"\"\\u12\"", "short \\u escape at byte 3"},
      {"\"\\u12g4\"", "invalid \\u escape at byte 3"},
      {"\"\\ude00\"", "unexpected low surrogate at byte 7"},
      {"\"\\ud83dx\"", "missing low surrogate at byte 7"},
      {"\"\\ud83d\\u12\"", "short \\u escape at byte 9"},
      {"\"\\ud83d\\u0041\"", "invalid low surrogate at byte 13"},
      {"\xEF\xBB\xBF{}", "expected a digit at byte 0"},
      {"\f1", "expected a digit at byte 0"},
      {"\xC2\xA0"
       "1",
       "expected a digit at byte 0"},
      {"nul", "expected a digit at byte 0"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(failure_of([&] { parse_json(text); }), "JSON: " + message) << testing::PrintToString(text);
  }
}

TEST(JsonReader, NestingLimit) {
  // 129 open brackets are accepted; the 130th, at byte 129, is refused. A limit keeps hostile
  // depth from exhausting the stack.
  const std::string ok = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_json(ok).kind, JsonKind::array);
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  EXPECT_EQ(failure_of([&] { parse_json(deep); }), "JSON: too deeply nested at byte 129");
}

TEST(Json, WriteParseRoundTrip) {
  JsonWriter w;
  w.begin_object().field("count", u64{42}).field("name", "caf\xC3\xA9 \"x\"\n").key("list").begin_array();
  // The numbers are compared exactly below, so the writer must emit enough digits to restore the
  // same double.
  w.number(0.1).number(-2.5e-10).boolean(false).null().string("").end_array().end_object();
  const JsonValue v = parse_json(w.text());
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].value.number, 42);
  EXPECT_EQ(v.members[1].value.string, "caf\xC3\xA9 \"x\"\n");
  const auto& list = v.members[2].value.array;
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].number, 0.1);
  EXPECT_EQ(list[1].number, -2.5e-10);
  EXPECT_EQ(list[3].kind, JsonKind::null);
  EXPECT_EQ(list[4].kind, JsonKind::string);
}

}  // namespace
}  // namespace mvale
