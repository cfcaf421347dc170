/*
 * Tests how Settings is turned into JSON text and back, and how that text is loaded from and saved
 * to a file. Bad input falls into two groups: some values are refused with an exact message,
 * others are quietly brought into range. every_field_changed supplies the filled-in record that
 * the round trip, the file test and the kill test share. The last test kills child processes in
 * the middle of saving and expects a whole record after each kill.
 */
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_support.h"
#include "common/file.h"
#include "host/process.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;

// Drops the parsed settings, because only the message of the failure is compared.
std::string refusal(const std::string& text) {
  return failure_of([&] { settings_from_json(text); });
}

TEST(SettingsFile, AbsentOrEmptyGivesTheDefaults) {
  const std::filesystem::path folder = fresh_folder();
  EXPECT_EQ(load_settings_file(folder / "settings.json"), Settings());
  // A missing folder counts the same as a missing file.
  EXPECT_EQ(load_settings_file(folder / "missing" / "settings.json"), Settings());
  // Loading must not write the defaults to disk.
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json"));
  EXPECT_EQ(settings_from_json("{}"), Settings());
  EXPECT_EQ(settings_from_json("{\"version\": 1}"), Settings());
  // Sections and keys the reader does not know are ignored.
  EXPECT_EQ(settings_from_json(R"({"extra": [1], "layout": {"zoom": "x"}})"), Settings());
}

TEST(SettingsFile, EachRefusal) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The messages are compared in full, so a change of wording has to be made here too. Rotation 4
  // passes the whole-number check and is refused by the later range check, which explains the two
  // styles of message. Month 13 is reported as 13/1 because the day keeps its default of 1. A clip
  // must be a plain file name, so both kinds of slash, a colon and ".." are refused. Byte offsets
  // count from 0: in the last case byte 23 is the colon just after the second "layout" key.
  const Case cases[] = {
      {"[]", "settings: the file must hold a JSON object"},
      {R"({"version": 2})", "settings: version must be a whole number from 1 to 1"},
      {R"({"layout": 3})", "settings: layout must be an object"},
      {R"({"enhancements": []})", "settings: enhancements must be an object"},
      {R"({"layout": {"rotation": 1.5}})",
       "settings: layout.rotation must be a whole number from -2147483648 to 2147483647"},
      {R"({"layout": {"rotation": 4}})", "settings: layout.rotation is 4: 0 to 3 quarter turns"},
      {R"({"layout": {"gap": -1}})", "settings: layout.gap is -1: 0 to 128 pixels"},
      {R"({"layout": {"kind": "diagonal"}})",
       "settings: layout.kind is 'diagonal': one of vertical, horizontal, focus, single, separate is expected"},
      {R"({"layout": {"filter": 1}})", "settings: layout.filter must be text"},
      {R"({"layout": {"focus_top": 1}})", "settings: layout.focus_top must be true or false"},
      {R"({"window": {"x": 5}})", "settings: window position needs both x and y"},
      {R"({"window": {"second_y": 5}})", "settings: window position needs both second_x and second_y"},
      {R"({"window": {"x": "5", "y": 1}})", "settings: x must be a number"},
      {R"({"window": {"width": 40000}})", "settings: window.width must be a whole number from 0 to 32767"},
      {R"({"window": {"fullscreen_mode": "windowed"}})",
       "settings: window.fullscreen_mode is 'windowed': one of borderless, exclusive is expected"},
      {R"({"buttons": {"keyboard_layout": "qwerty"}})",
       "settings: buttons.keyboard_layout is 'qwerty': labels or positional"},
      {R"({"buttons": {"keys": []}})", "settings: buttons.keys must be an object"},
      {R"({"buttons": {"keys": {"a": "X"}}})", "settings: buttons.keys names 'a', which is not a DS button"},
      {R"({"buttons": {"keys": {"A": 5}}})", "settings: buttons.keys.A must be text (key names separated by commas)"},
      {R"({"buttons": {"pad": {"B": null}}})",
       "settings: buttons.pad.B must be text (gamepad button names separated by commas)"},
      {R"({"buttons": {"lid_key": "F\u00004"}})", "settings: buttons.lid_key contains a null character"},
      {R"({"touch": {"pointer_deadzone": "0.2"}})", "settings: touch.pointer_deadzone must be a number"},
      {R"({"touch": {"cursor": "hand"}})",
       "settings: touch.cursor is 'hand': one of stylus, crosshair, arrow, system, none is expected"},
      {R"({"touch": {"confine": "sometimes"}})",
       "settings: touch.confine is 'sometimes': one of never, held, always is expected"},
      {R"({"audio": {"latency_ms": 10}})", "settings: audio.latency_ms must be a whole number from 20 to 250"},
      {R"({"audio": {"device": 1}})", "settings: audio.device must be text"},
      {R"({"microphone": {"clips": "x"}})", "settings: microphone.clips must be an object (key name: WAV file name)"},
      {R"({"microphone": {"clips": {"B": 1}}})",
       "settings: microphone.clips.B must be text (a WAV file in data/user/mic)"},
      {R"({"microphone": {"clips": {"B": "sub/voice.wav"}}})",
       "settings: microphone.clips needs a key and a file name"},
      {R"({"microphone": {"clips": {"B": "sub\\voice.wav"}}})",
       "settings: microphone.clips needs a key and a file name"},
      {R"({"microphone": {"clips": {"B": "C:voice.wav"}}})", "settings: microphone.clips needs a key and a file name"},
      {R"({"microphone": {"clips": {"B": ".."}}})", "settings: microphone.clips needs a key and a file name"},
      {R"({"microphone": {"clips": {"B": ""}}})", "settings: microphone.clips needs a key and a file name"},
      {R"({"microphone": {"clips": {"": "voice.wav"}}})", "settings: microphone.clips needs a key and a file name"},
      {R"({"clock": {"offset_seconds": 3155760001}})",
       "settings: clock.offset_seconds must be a whole number from -3155760000 to 3155760000"},
      {R"({"profile": {"birth_month": 2, "birth_day": 30}})",
       "settings: profile birthday 2/30 is not a date (month 1-12, then a day of that month)"},
      {R"({"profile": {"birth_month": 13}})",
       "settings: profile birthday 13/1 is not a date (month 1-12, then a day of that month)"},
      {R"({"profile": {"nickname": ""}})", "settings: profile.nickname '' must have 1 to 10 characters"},
      {R"({"profile": {"nickname": "ElevenChars"}})",
       "settings: profile.nickname 'ElevenChars' must have 1 to 10 characters"},
      {R"({"profile": {"colour": 16}})", "settings: profile.colour is 16: 0 to 15"},
      {R"({"profile": {"language": 6}})",
       "settings: profile.language is 6: 0 Japanese, 1 English, 2 French, 3 German, 4 Italian, 5 Spanish"},
      {R"({"enhancements": {"render_scale": 5}})",
       "settings: enhancements.render_scale must be a whole number from 1 to 4"},
      {R"({"layout": {}, "layout": {}})", "JSON: duplicate object key at byte 23"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(SettingsFile, ClampedValues) {
  const Settings s = settings_from_json(R"({
    "window": {"display": 40, "x": -5, "y": 7},
    "touch": {"pointer_base_speed": 900, "pointer_max_speed": 600, "pointer_deadzone": 2, "pointer_acceleration": 0},
    "audio": {"volume": -1},
    "microphone": {"gain": 99, "clips": {"B": "voice.wav"}},
    "profile": {"birth_month": 2, "birth_day": 29, "nickname": "\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00"}
  })");
  EXPECT_EQ(s.window.display, 15);
  EXPECT_EQ(s.window.position, (std::pair<s32, s32>(-5, 7)));
  // The base speed ends up equal to the maximum speed read beside it: 900 comes down to 600.
  EXPECT_FLOAT_EQ(s.touch.pointer_base_speed, 600);
  EXPECT_FLOAT_EQ(s.touch.pointer_max_speed, 600);
  EXPECT_FLOAT_EQ(s.touch.pointer_deadzone, 0.9f);
  EXPECT_FLOAT_EQ(s.touch.pointer_acceleration, 0.2f);
  EXPECT_FLOAT_EQ(s.audio.volume, 0);
  EXPECT_FLOAT_EQ(s.microphone.gain, 16);
  EXPECT_EQ(s.microphone.clips.at("B"), "voice.wav");
  EXPECT_EQ(s.profile.birth_day, 29);
  // The display index is held at both ends: 40 became 15 above, and -2 becomes 0.
  EXPECT_EQ(settings_from_json(R"({"window": {"display": -2}})").window.display, 0);
}

TEST(SettingsFile, ClockOffsetIsHeldToWhatIsValidToday) {
  const s64 now = local_clock_seconds();
  // The range holds offsets, not times, and moves with the clock: adding either end to now gives
  // the same fixed limits, both included.
  const auto [low, high] = clock_offset_range(now);
  EXPECT_EQ(now + low, 946684800);
  EXPECT_EQ(now + high, 4102444799);
  // The reader asks the clock itself, so a second may pass between its reading and ours.
  auto clamped = [](const char* text, s64 last_day_or_first) {
    // The reader takes its own time t between these two readings. The clamped offset is the limit
    // minus t, so it lies between the limit minus after and the limit minus before. An exact
    // comparison would fail whenever a second ticks over in between.
    const s64 before = local_clock_seconds();
    const s64 value = settings_from_json(text).clock.offset_seconds;
    const s64 after = local_clock_seconds();
    EXPECT_GE(value, last_day_or_first - after) << text;
    EXPECT_LE(value, last_day_or_first - before) << text;
  };
  // The offsets here and in the next call are the largest and smallest the parser accepts, so they
  // get past its check and reach the clamping.
  clamped(R"({"clock": {"offset_seconds": 3155760000}})", 4102444799);
  clamped(R"({"clock": {"offset_seconds": -3155760000}})", 946684800);
  EXPECT_EQ(settings_from_json(R"({"clock": {"offset_seconds": 3600}})").clock.offset_seconds, 3600);
  // A PC clock in 2099 leaves little room forward; one before 1900 none at all.
  EXPECT_EQ(clock_offset_range(4102444000).second, 799);
  // Reaching even the lower limit would take 946684800 + 3000000000 = 3946684800 seconds, more
  // than the 3155760000 the reader accepts, so the range collapses to zero.
  EXPECT_EQ(clock_offset_range(-3000000000LL), (std::pair<s64, s64>(0, 0)));
}

// A field left at its default here would survive the round trip even if the writer or the reader
// dropped it. A new setting therefore needs a value that differs from its default and lies within
// its valid range, since a refused or clamped value could not come back unchanged.
Settings every_field_changed() {
  Settings s;
  // Filled by position, as are touch, audio, profile and enhancements below, so these lists depend
  // on the order in which the members are declared.
  s.layout = {3, 2, 17, true, true, true, true, 2};
  s.window.width = 1280;
  s.window.height = 960;
  s.window.second_width = 640;
  s.window.second_height = 480;
  // The pair covers both ends of s32. The lowest value is written as a subtraction because
  // 2147483648 does not fit in an int, and the minus sign is applied only afterwards.
  s.window.position = std::pair<s32, s32>(-2147483647 - 1, 2147483647);
  s.window.second_position = std::pair<s32, s32>(10, -20);
  s.window.fullscreen = true;
  s.window.fullscreen_mode = FullscreenMode::exclusive;
  s.window.display = 3;
  s.window.vsync = false;
  s.buttons.keyboard_layout = "positional";
  s.buttons.gamepad_layout = "labels";
  // The keys are listed out of order so that the round trip test can check the sorting. A has an
  // empty binding, which must come back as an entry and not vanish.
  s.buttons.keys = {{"Y", "J,Keypad 4"}, {"A", ""}, {"Select", "Tab"}};
  s.buttons.pad = {{"Start", "guide"}};
  s.buttons.lid_key = "F5";
  s.buttons.lid_pad = "misc1";
  s.buttons.blow_pad = "leftstick";
  s.buttons.push_to_talk_pad = "rightstick";
  s.buttons.left_stick_dpad = false;
  s.touch = {CursorKind::none, 0.25f, PointerConfine::always, 0.3f, 70.5f, 1234.75f, 0.2f};
  // The quotes in the device name have to be escaped by the writer, and 250 is the highest latency
  // the reader accepts.
  s.audio = {false, 0.18f, 250, "Speakers \"front\""};
  s.microphone.enabled = false;
  s.microphone.device = "USB mic";
  s.microphone.gain = 15.9f;
  s.microphone.gate = 0.01f;
  s.microphone.push_to_talk = false;
  s.microphone.push_to_talk_key = "Left Ctrl";
  s.microphone.blow_key = "N";
  s.microphone.blow_level = 1;
  s.microphone.clips = {{"F9", "hello.wav"}, {"1", "b.wav"}};
  s.microphone.diagnostic = true;
  // The reader clamps against the present time, so this value comes back unchanged only while the
  // machine's clock is at least 365 days past the lower limit.
  s.clock.offset_seconds = -86400 * 365;
  s.screenshots.singles = true;
  // The two escaped bytes are one character in UTF-8. A hex escape runs on as long as hex digits
  // follow, and the letter l ends it here.
  s.profile = {"M\xC3\xA9lodie", 12, 31, 15, 0};
  s.enhancements = {false, 4};
  return s;
}

TEST(SettingsFile, RoundTripKeepsEveryValue) {
  const Settings s = every_field_changed();
  const std::string text = settings_to_json(s);
  EXPECT_EQ(settings_from_json(text), s);
  // The float 0.18f is written as the digits of the double it widens to, so reading the text back
  // gives exactly the same float.
  EXPECT_NE(text.find("\"volume\": 0.18000000715255737"), std::string::npos) << text;
  // Positions are written only when set, x and y together, directly before the second window's
  // pair.
  EXPECT_NE(text.find("\"x\": -2147483648,\n    \"y\": 2147483647,\n    \"second_x\": 10"), std::string::npos) << text;
  // Maps in ascending byte order.
  EXPECT_LT(text.find("\"A\": \"\""), text.find("\"Select\""));
  EXPECT_LT(text.find("\"Select\""), text.find("\"Y\": \"J,Keypad 4\""));
  EXPECT_LT(text.find("\"1\": \"b.wav\""), text.find("\"F9\""));
}

TEST(SettingsFile, DefaultText) {
  // Pins the key order, the indentation and each default. Unset window positions are left out
  // altogether, whereas empty maps and empty strings are written. The reader needs x and y as a
  // pair, so a lone half would make the file unreadable.
  const std::string text = settings_to_json(Settings());
  const std::string expected = R"({
  "version": 1,
  "layout": {
    "kind": "vertical",
    "rotation": 0,
    "gap": 0,
    "horizontal_top_right": false,
    "focus_top": false,
    "single_top": false,
    "integer_scale": false,
    "filter": "nearest"
  },
  "window": {
    "width": 0,
    "height": 0,
    "second_width": 0,
    "second_height": 0,
    "fullscreen": false,
    "fullscreen_mode": "borderless",
    "display": 0,
    "vsync": true
  },
  "buttons": {
    "keyboard_layout": "labels",
    "gamepad_layout": "positional",
    "left_stick_dpad": true,
    "keys": {},
    "pad": {},
    "lid_key": "F4",
    "lid_pad": "",
    "blow_pad": "",
    "push_to_talk_pad": ""
  },
  "touch": {
    "cursor": "stylus",
    "cursor_idle_hide_seconds": 3,
    "confine": "held",
    "pointer_deadzone": 0.18000000715255737,
    "pointer_base_speed": 55,
    "pointer_max_speed": 520,
    "pointer_acceleration": 2.200000047683716
  },
  "audio": {
    "enabled": true,
    "volume": 1,
    "latency_ms": 60,
    "device": ""
  },
  "microphone": {
    "enabled": true,
    "device": "",
    "gain": 1,
    "gate": 0,
    "push_to_talk": true,
    "push_to_talk_key": "V",
    "blow_key": "B",
    "blow_level": 0.5,
    "diagnostic": false,
    "clips": {}
  },
  "clock": {
    "offset_seconds": 0
  },
  "screenshots": {
    "singles": false
  },
  "profile": {
    "nickname": "Player",
    "birth_month": 1,
    "birth_day": 1,
    "colour": 0,
    "language": 1
  },
  "enhancements": {
    "original": true,
    "render_scale": 1
  }
}

)";
  EXPECT_EQ(text, expected);
}

TEST(SettingsFile, LoadAndSave) {
  const std::filesystem::path folder = fresh_folder();
  // The folder "user" does not exist yet, so saving has to create it.
  const std::filesystem::path path = folder / "user" / "settings.json";
  const Settings s = every_field_changed();
  save_settings_file(path, s);
  EXPECT_EQ(load_settings_file(path), s);
  auto names = [](const std::filesystem::path& f) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(f)) found.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no particular order, so they are sorted before
    // comparing.
    std::sort(found.begin(), found.end());
    return found;
  };
  // A finished save leaves no temporary file beside the target.
  EXPECT_EQ(names(folder / "user"), std::vector<std::string>{"settings.json"});

  write_text_file(path, R"({"version": 2})");
  // A file that exists but cannot be read is an error and is not replaced by the defaults. Loading
  // puts the path before the parser's message and the advice after it.
  EXPECT_EQ(failure_of([&] { load_settings_file(path); }),
            display_path(path) +
                ": settings: version must be a whole number from 1 to 1 (fix the file or delete it to start from the "
                "defaults)");
  write_text_file(path, "{");
  // The text is one byte long, so byte 1 is the position just past its end.
  EXPECT_EQ(
      failure_of([&] { load_settings_file(path); }),
      display_path(path) +
          ": JSON: a different character is expected at byte 1 (fix the file or delete it to start from the defaults)");

  // A rename that cannot replace the target removes the temporary file and keeps the target.
  const std::filesystem::path blocked = folder / "blocked";
  // A folder with something in it stands at the target path, and a file cannot be renamed over it.
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_NE(failure_of([&] { save_settings_file(blocked, s); }).find("cannot replace " + display_path(blocked) + " ("),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  // Nothing else may remain in the folder, so a leftover temporary file would show up here.
  EXPECT_EQ(names(folder), (std::vector<std::string>{"blocked", "user"}));
}

// Saves killed at random moments: the file is always one whole record, old or new.
TEST(SettingsFile, KilledSaveLeavesAWholeFile) {
  const std::filesystem::path path = fresh_folder() / "settings.json";
  const Settings first;
  const Settings second = every_field_changed();
  // Puts a whole record in place before the first child starts, in case that child is killed
  // before it finishes a save.
  save_settings_file(path, first);
  for (int round = 0; round < 40; ++round) {
    const int child = host::fork_child([&] {
      // Alternates the two records, starting with second, and has no end of its own: the child is
      // meant to stop only when it is killed.
      for (int i = 0;; ++i) save_settings_file(path, i % 2 ? first : second);
    });
    // Must come before the kill: a pid of -1 passed to kill would signal every process this user
    // may signal.
    ASSERT_GE(child, 0);
    // The product is taken modulo 3000 first, so the delays run from 200 to 3199 microseconds.
    // Round 8 gives 200 + 3176 % 3000 = 376. They vary between rounds but repeat from run to run,
    // while the point a save has reached by then does not.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + 397 * round % 3000));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that nothing is still writing when the file is loaded. The
    // status must show a death by signal, since a child that ended by itself would have stopped
    // saving early.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // A half-written record would fail to parse and make this call throw, which also fails the
    // test.
    const Settings loaded = load_settings_file(path);
    EXPECT_TRUE(loaded == first || loaded == second) << "round " << round;
  }
}

}  // namespace
}  // namespace mvale
