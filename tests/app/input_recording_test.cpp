/*
 * Sends key, stylus and lid changes into a HostInput at chosen machine cycles and checks the input
 * script its recording turns them into. The cycles become host times on the way in and frames and
 * scanlines in the script. The tests cover the header, the text of the lines, reading that text
 * back with the script parser, the length limits, and writing to a folder. Lines are recorded only
 * after start() and stay in the recording until a write succeeds.
 */
#include "app/input_recording.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "app/host_input.h"
#include "common/file.h"
#include "system/frame_pacer.h"
#include "system/input_script.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;

// Bits of the keypad mask, set while the button is held. The parsed script keeps the opposite
// sense, a clear bit for a held button, so A held alone reads there as 0x3FF ^ 1 = 0x3FE.
constexpr u16 kA = 1, kB = 2;
const std::string kHeader = input_script_header("20260501_130509", "data/user/save/marrowvale.sav");

// Host input that sends into a queue of its own and records, on a pacer whose cycle 0 is
// host time 0.
struct Recorder {
  // The raw pointers of `in` refer to this object's own queue, pacer and recording. A Recorder
  // must therefore stay where it was constructed: moved, it would still point at the old object's
  // pacer and recording.
  std::unique_ptr<InputQueue> queue = std::make_unique<InputQueue>();
  FramePacer pacer;
  InputRecording recording;
  HostInput in;

  Recorder() {
    in.queue = queue.get();
    in.pacer = &pacer;
    in.recording = &recording;
    pacer.started = true;
  }
  // A host time a little past the cycle, so that the conversion back lands on it.
  static s64 at(u64 cycle) { return pacer_cycle_ns(cycle) + 15; }
  // The mask is the whole state of the keypad, not a change: a button left out of it is released,
  // and a call without `lid` opens the lid again.
  void keys(u16 buttons, u64 cycle, bool lid = false) {
    in.keypad.keyboard = buttons;
    in.keypad.lid_closed = lid;
    apply_keypad(in, at(cycle));
  }
  void stylus(bool down, float x, float y, u64 cycle) { pointer_to_stylus(in, kStylusMouse, down, x, y, at(cycle)); }
  bool start(u64 cycle) { return start_input_recording(recording, in, pacer, at(cycle), kHeader); }
  // The script's lines after the header.
  std::string script() {
    // The header is passed in here and not read from the recording, so a Recorder that never
    // started also gives a text that begins with it, with nothing after.
    const std::string text = input_script_text(kHeader, recording.lines);
    // An ASSERT cannot be used in a function that returns a value. If the header is missing the
    // test goes on, and substr throws when the text is shorter than the header.
    EXPECT_TRUE(text.starts_with(kHeader));
    return text.substr(kHeader.size());
  }
};

TEST(InputRecording, TheHeaderSaysWhenAndFromWhichSave) {
  EXPECT_EQ(kHeader,
            "mvale-input-script 1\n# Recorded by marrowvale on 20260501_130509 from data/user/save/marrowvale.sav: the "
            "buttons, the stylus and the lid at the frames they reached the game. The frames count from\n# this "
            "session's start: played back from power on (marrowvale-tool run --script) it follows the same frames "
            "only from the same save.\n");
}

TEST(InputRecording, LinesOfWhatTheGameGotAtTheirFramesAndScanlines) {
  struct Case {
    const char* what;
    void (*play)(Recorder&);
    const char* lines;
  };
  const Case cases[] = {
      {"A at cycle 0, released at 564,450 (frame 2, line 2)",
       [](Recorder& r) {
         r.start(0);
         r.keys(kA, 0);
         r.keys(0, 564'450);
       },
       "at 1\nkey a down\nat 2\nline 2\nkey a up\n"},
      {"two buttons of one event keep their order; the line carries over to the next frame",
       [](Recorder& r) {
         r.start(0);
         r.keys(kB | kA, 2130 * 5);
         r.keys(kB, 560'190 + 2130 * 5);
         r.keys(0, 560'190 * 2 + 2130 * 6);
       },
       "at 1\nline 5\nkey a down\nkey b down\nat 2\nkey a up\nat 3\nline 6\nkey b up\n"},
      {"a release held back by the touch timing is sorted after a later key",
       [](Recorder& r) {
         r.start(0);
         r.stylus(true, 10.7f, 20.2f, 1000);
         r.stylus(false, 0, 0, 2000);  // reaches the game 1,120,380 cycles after the press
         r.keys(kA, 600'000);
       },
       "at 1\ntouch down 10 20\nat 2\nline 18\nkey a down\nat 3\nline 0\ntouch up\n"},
      {"a stylus move within one DS pixel records nothing; the lid records its lines",
       [](Recorder& r) {
         r.start(0);
         r.stylus(true, 10.2f, 20.2f, 0);
         r.stylus(true, 10.9f, 20.6f, 2130);
         r.stylus(true, 12.0f, 20.6f, 4260);
         r.keys(0, 6390, true);
         r.keys(0, 8520, false);
       },
       "at 1\ntouch down 10 20\nline 2\ntouch move 12 20\nline 3\nlid close\nline 4\nlid open\n"},
      {"a start with A held, the lid closed and the stylus down records them at the start",
       [](Recorder& r) {
         r.keys(kA, 0, true);
         r.stylus(true, 30.5f, 40.5f, 0);
         r.start(2130 * 7);
         r.stylus(true, 30.7f, 40.5f, 2130 * 8);  // the same pixel: a move all the same
       },
       "at 1\nline 7\nkey a down\nlid close\ntouch down 30 40\nline 8\ntouch move 30 40\n"},
      {"a second start while recording does nothing",
       [](Recorder& r) {
         EXPECT_TRUE(r.start(0));
         r.keys(kA, 0);
         EXPECT_FALSE(r.start(2130));
         r.keys(0, 2130 * 2);
       },
       "at 1\nkey a down\nline 2\nkey a up\n"},
      {"nothing recorded: the header alone", [](Recorder& r) { r.start(0); }, ""},
      {"off: nothing", [](Recorder& r) { r.keys(kA, 0); }, ""},
  };
  // A new Recorder for each case, so no held key, stylus or touch delay carries over into the
  // next.
  for (const Case& c : cases) {
    Recorder r;
    c.play(r);
    EXPECT_EQ(r.script(), c.lines) << c.what;
  }
}

TEST(InputRecording, TheScriptReaderPlaysItBack) {
  Recorder r;
  r.start(0);
  r.keys(kA, 0);
  // Releasing A and pressing B in one call makes one parsed event, 0x3FF ^ 2 = 0x3FD, which is why
  // the four calls give four events.
  r.keys(kB, 564'450);
  r.stylus(true, 10.5f, 20.5f, 564'450 + 2130);
  r.stylus(false, 0, 0, 564'450 + 4260);
  const InputScript script = parse_input_script(input_script_text(kHeader, r.recording.lines), "session");
  ASSERT_EQ(script.events.size(), 4u);
  EXPECT_EQ(script.events[0].frame, 1u);
  EXPECT_EQ(script.events[0].keys, 0x3FE);
  EXPECT_EQ(script.events[1].frame, 2u);
  EXPECT_EQ(script.events[1].line, 2);
  EXPECT_EQ(script.events[1].keys, 0x3FD);
  EXPECT_EQ(script.events[2].line, 3);
  EXPECT_EQ(script.events[2].pen_down, 1);
  EXPECT_EQ(script.events[2].x, 10);
  EXPECT_EQ(script.events[2].y, 20);
  // The lift waits as the machine makes it wait: two frames after the press.
  EXPECT_EQ(script.events[3].frame, 4u);
  // The press is at 566,580 and the lift is due 1,120,380 cycles later, at 1,686,960: three whole
  // frames and 6390 cycles, so frame 4.
  EXPECT_EQ(script.events[3].pen_down, 0);
}

TEST(InputRecording, TheLimitsOfTheScriptReader) {
  // Lines of no text: the count alone, and text of one line: the length alone.
  std::vector<RecordedLine> lines(kRecordingLineLimit);
  EXPECT_NO_THROW(input_script_text(kHeader, lines));
  lines.emplace_back();
  EXPECT_EQ(failure_of([&] { input_script_text(kHeader, lines); }), "this recording is too long for an input script");
  // The text around a single line at cycle 0 is the header, "at 1", and two line ends. What is
  // left of the limit is the longest line that fits, and one character more must fail.
  const std::size_t room = kRecordingTextLimit - kHeader.size() - std::string("at 1\n\n").size();
  EXPECT_NO_THROW(input_script_text(kHeader, {{0, std::string(room, 'x')}}));
  EXPECT_EQ(failure_of([&] { input_script_text(kHeader, {{0, std::string(room + 1, 'x')}}); }),
            "this recording is too long for an input script");
}

TEST(InputRecording, WrittenIntoItsFolderOrKeptWhenItCannotBe) {
  const std::filesystem::path folder = fresh_folder();
  Recorder r;
  r.start(0);
  r.keys(kA, 0);
  // A file where the folder should be: nothing written, the lines kept, recording off.
  write_text_file(folder / "blocked", "");
  EXPECT_FALSE(failure_of([&] { write_recording_file(r.recording, folder / "blocked" / "scripts"); }).empty());
  EXPECT_FALSE(r.recording.on);
  EXPECT_EQ(r.recording.lines.size(), 1u);
  // The failed write switched recording off but kept its line. Switching it on by hand lets the
  // second write save that same line.
  r.recording.on = true;
  const std::filesystem::path path = write_recording_file(r.recording, folder / "scripts");
  EXPECT_FALSE(r.recording.on);
  EXPECT_TRUE(r.recording.lines.empty());
  EXPECT_EQ(r.recording.last_script, path);
  EXPECT_EQ(path.parent_path(), folder / "scripts");
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("session_\\d{8}_\\d{6}\\.txt")));
  const Bytes text = read_file(path, 1 << 20);
  // The write is given only the recording and a folder, so the header in the file is the one
  // handed over at the start.
  EXPECT_EQ(std::string(text.begin(), text.end()), kHeader + "at 1\nkey a down\n");
}

}  // namespace
}  // namespace mvale
