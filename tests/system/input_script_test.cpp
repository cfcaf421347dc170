/*
 * Tests the input script parser from text to sorted events. parse() and refusal() feed it strings,
 * one for scripts that must be accepted and one that turns the exception into comparable text. The
 * refusal table is run with line numbers, and further tests check how commands expand into states,
 * how states at the same time merge, and how microphone events are ordered. The last test goes
 * through a real file, where a parse error becomes a Failure.
 */
#include "system/input_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/failure.h"
#include "common/file.h"
#include "input_script_cases.h"

namespace mvale {
namespace {

using namespace std::literals;
using testing_support::kScriptRefusals;
using testing_support::ScriptRefusal;

const std::string kHeader = "mvale-input-script 1\n";

InputScript parse(const std::string& body) { return parse_input_script(kHeader + body, "s.txt"); }

std::string refusal(std::string_view text, std::string_view source = "s.txt") {
  try {
    parse_input_script(text, source);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  // Stands for a script that parsed; no error text equals it, so a missing refusal shows up as a
  // failed comparison.
  return "(accepted)";
}

TEST(InputScript, EveryRefusalNamesTheSourceAndTheLine) {
  for (const ScriptRefusal& c : kScriptRefusals) {
    std::string body(c.body);
    // Two lines before the command: a comment and an empty one, both counted.
    std::string text = kHeader + "# comment\n\n" + body + "\n";
    std::string expected_line = c.body.find('\n') != std::string_view::npos ? "5" : "4";
    EXPECT_EQ(refusal(text, "scripts/run.txt"), "scripts/run.txt:" + expected_line + ": " + c.message) << c.body;
  }
}

TEST(InputScript, WholeTextErrorsAndTheHeader) {
  // Errors about the text as a whole name only the source, with no line number.
  EXPECT_EQ(refusal("# only comments\n\n   \n", "x.txt"),
            "x.txt: empty: the first line must be 'mvale-input-script 1'");
  EXPECT_EQ(refusal(std::string(kInputScriptMaxBytes + 1, '\n'), "big.txt"), "big.txt: input script too large");
  EXPECT_EQ(refusal("mvale-input-script 2\n"), "s.txt:1: the first line must be 'mvale-input-script 1'");
  EXPECT_EQ(refusal("\npress a\n"), "s.txt:2: the first line must be 'mvale-input-script 1'");
  // A null is refused even in a comment before the header. The s suffix keeps the text after it.
  EXPECT_EQ(refusal("# x\0y\nmvale-input-script 1\n"s), "s.txt:1: unexpected null character");
  EXPECT_NO_THROW(parse_input_script("# first\r\n\r\nMVALE-Input-Script 1\r\npress A\r\n", "crlf.txt"));
  // Exactly 16 MiB is parsed.
  std::string full = kHeader + std::string(kInputScriptMaxBytes - kHeader.size(), '\n');
  EXPECT_TRUE(parse_input_script(full, "full.txt").events.empty());
}

TEST(InputScript, CommandsExpandAndMergeInTimeOrder) {
  InputScript s = parse(
      "at 10\npress a 3\n"
      "at 20\npress b\nkey b up\n"             // the release comes later in the file: B is up
      "line 200\nwait 1\ntouch down 100 50\n"  // line 200 stays for frame 21
      "at 22\ntouch up\n"
      "at 30\nkey x down\nlid close\nmark Here\n");
  // The states fall on frames 10, 13, 20, 21, 22, 23 and 30. Commands at the same time share one
  // state, and the release at 23 gets its own although it changes no key.
  ASSERT_EQ(s.events.size(), 7u);
  EXPECT_EQ(s.events[0].frame, 10u);
  // Key bits are 0 while pressed: 0x03FF is all up, and A clears bit 0.
  EXPECT_EQ(s.events[0].keys, 0x03FE);
  EXPECT_EQ(s.events[1].frame, 13u);
  EXPECT_EQ(s.events[1].keys, 0x03FF);
  EXPECT_EQ(s.events[2].frame, 20u);
  EXPECT_EQ(s.events[2].keys, 0x03FF);
  EXPECT_EQ(s.events[3].frame, 21u);
  EXPECT_EQ(s.events[3].line, 200);
  EXPECT_EQ(s.events[3].pen_down, 1);
  EXPECT_EQ(s.events[4].frame, 22u);
  EXPECT_EQ(s.events[4].pen_down, 0);
  EXPECT_EQ(s.events[4].x, 100);  // the pen-up keeps the position
  EXPECT_EQ(s.events[4].y, 50);
  EXPECT_EQ(s.events[5].frame, 23u);  // press b's release, three frames on
  EXPECT_EQ(s.events[6].frame, 30u);
  // X is bit 0 of the extended keys, so pressing it turns 3 into 2.
  EXPECT_EQ(s.events[6].ext_keys, 0x02);
  EXPECT_EQ(s.events[6].lid_closed, 1);
  ASSERT_EQ(s.marks.size(), 1u);
  EXPECT_EQ(s.marks[0].name, "here");
  EXPECT_EQ(s.marks[0].frame, 30u);
  EXPECT_EQ(s.last_event_frame, 30u);
  EXPECT_EQ(s.source, "s.txt");
}

TEST(InputScript, DragTapNumbersAndMicEvents) {
  InputScript d = parse("drag 10 0 0 0 3\n");
  ASSERT_EQ(d.events.size(), 5u);
  // The step is divided as an integer and cut towards zero: 10 - 10 / 3 = 7, then 10 - 20 / 3 = 4.
  // Three frames of movement give four pen-down states, and the pen lifts a frame later.
  const u8 xs[] = {10, 7, 4, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.events[i].frame, 1u + static_cast<u64>(i));
    EXPECT_EQ(d.events[i].x, xs[i]);
    EXPECT_EQ(d.events[i].pen_down, 1);
  }
  EXPECT_EQ(d.events[4].frame, 5u);
  EXPECT_EQ(d.events[4].pen_down, 0);

  InputScript t = parse("at 5\ntap 0x10 0 2\n");
  ASSERT_EQ(t.events.size(), 2u);
  EXPECT_EQ(t.events[0].x, 16);
  EXPECT_EQ(t.events[1].frame, 7u);

  // The blow is later in its frame than the clip that follows it in the file.
  InputScript m = parse("at 9\nline 100\nblow 30 0.5\nline 0\nclip Voice.wav 8\nmark late\nat 40\nmark later\n");
  ASSERT_EQ(m.mic_events.size(), 2u);
  EXPECT_EQ(m.mic_events[0].kind, 0);
  // File names keep their case, unlike the names of marks.
  EXPECT_EQ(m.mic_events[0].file, "Voice.wav");
  EXPECT_FLOAT_EQ(m.mic_events[0].gain, 8.0f);
  EXPECT_EQ(m.mic_events[1].kind, 1);
  EXPECT_EQ(m.mic_events[1].line, 100);
  EXPECT_EQ(m.mic_events[1].frames, 30u);
  EXPECT_FLOAT_EQ(m.mic_events[1].gain, 0.5f);
  // The 30 frames that the blow lasts are not added either; its start counts.
  EXPECT_EQ(m.last_event_frame, 9u);  // marks do not count
}

TEST(InputScript, TheExpansionLimitCountsEveryEvent) {
  // Each drag of 65,534 frames expands into 65,536 events: 32 of them fill the limit.
  std::string body;
  // A drag does not move the script's time on, so all of them begin at frame 1 and overlap.
  for (int i = 0; i < 32; ++i) body += "drag 0 0 1 1 65534\n";
  EXPECT_EQ(parse(body).events.size(), 65536u);  // all at frame 1: one state per frame
  // The limit is 32 * 65,536 = 2,097,152 events, counted before merging, so one more key event is
  // refused although only 65,536 states would remain. Its line is 34: the header, 32 drags, then
  // the key.
  EXPECT_EQ(refusal(kHeader + body + "key a down\n"), "s.txt:34: too many expanded input events");
}

TEST(InputScript, LoadingTurnsParseErrorsIntoFailures) {
  std::filesystem::path dir = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "input_script";
  std::filesystem::create_directories(dir);
  write_text_file(dir / "bad.txt", kHeader + "jump\n");
  std::string path = (dir / "bad.txt").string();
  try {
    load_input_script(path);
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    // The path is used as the source name exactly as it was passed in.
    EXPECT_EQ(std::string(failure.what()), path + ":2: unknown command 'jump'");
  }
  // A file that does not exist gives the same exception type as a bad script.
  EXPECT_THROW(load_input_script((dir / "missing.txt").string()), Failure);
}

}  // namespace
}  // namespace mvale
