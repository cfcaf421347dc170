// What the App's start refuses before anything opens, and what the command line
// overrides in the run's settings.
#include "app/start_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "../common/test_support.h"
#include "app/screen_layout.h"
#include "app/test_hooks.h"

namespace mvale {
namespace {

using testing_support::failure_of;

// Applies the options that `set` changes to default settings and returns the refusal's message.
// Both records are made anew on each call, so one case cannot leak into the next, and the changed
// settings are thrown away.
std::string refusal(const std::function<void(Options&)>& set) {
  Options options;
  set(options);
  Settings settings;
  return failure_of([&] { apply_command_line(options, settings); });
}

TEST(StartChecks, RefusalsAndWhatPasses) {
  struct Case {
    const char* what;
    std::function<void(Options&)> set;
    const char* message;  // "" when the options pass
  };
  // Limits are held from both sides: a gap of 128 passes and 129 does not, and 32767 is the
  // largest width or height. A negative gap counts as not given, so -5 passes although it lies
  // outside 0 to 128. Layout names are matched by case, and a refused name is quoted in the
  // message.
  const Case cases[] = {
      {"script and inject", [](Options& o) { o.script = "a", o.inject = "b"; },
       "--script and --inject are two ways to drive the game: use one"},
      {"gap 129", [](Options& o) { o.gap = 129; }, "expected a gap of 0 to 128 and a rotation of 0 to 3"},
      {"rotation 4", [](Options& o) { o.rotation = 4; }, "expected a gap of 0 to 128 and a rotation of 0 to 3"},
      {"gap 128, rotation 3", [](Options& o) { o.gap = 128, o.rotation = 3; }, ""},
      {"a negative gap is ignored", [](Options& o) { o.gap = -5; }, ""},
      {"40000x480", [](Options& o) { o.width = 40000, o.height = 480; }, "window dimensions exceed 32767"},
      {"480x40000", [](Options& o) { o.width = 480, o.height = 40000; }, "window dimensions exceed 32767"},
      {"32767x32767", [](Options& o) { o.width = 32767, o.height = 32767; }, ""},
      {"Vertical", [](Options& o) { o.layout = "Vertical"; },
       "--layout 'Vertical': vertical, horizontal, focus, single or separate"},
      {"separate", [](Options& o) { o.layout = "separate"; }, ""},
      {"filter linear", [](Options& o) { o.filter = "linear"; }, "--filter 'linear': nearest, sharp or bilinear"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.set), c.message) << c.what;
}

TEST(StartChecks, TheOptionsGivenOverrideTheSettings) {
  Settings settings;
  settings.layout.gap = 10;
  settings.layout.rotation = 2;
  settings.window.width = 700;
  settings.window.height = 500;
  Options options;
  options.layout = "focus";
  options.filter = "sharp";
  options.rotation = 5 - 4;
  options.swap = true;
  options.integer_scale = true;
  options.vsync = false;
  options.screenshot_singles = true;
  // The options go into a copy, so `settings` still holds the starting values for the comparison
  // at the end.
  Settings changed = settings;
  apply_command_line(options, changed);
  EXPECT_EQ(changed.layout.kind, kLayoutFocus);
  // "sharp" is stored as the number 1.
  EXPECT_EQ(changed.layout.filter, 1);
  EXPECT_EQ(changed.layout.rotation, 1);
  EXPECT_EQ(changed.layout.gap, 10);  // not given
  // The one swap option sets a flag for each of three layouts, whichever layout is in use.
  EXPECT_TRUE(changed.layout.horizontal_top_right && changed.layout.focus_top && changed.layout.single_top);
  EXPECT_TRUE(changed.layout.integer_scale);
  EXPECT_FALSE(changed.window.vsync);
  EXPECT_TRUE(changed.screenshots.singles);
  EXPECT_EQ(changed.window.width, 700);  // no --size
  // Nothing given changes nothing.
  Settings same = settings;
  // Default options must read as "not given" and not as false or 0: above, a vsync of false did
  // override the settings.
  apply_command_line(Options{}, same);
  EXPECT_EQ(same, settings);
}

// Each option's settings go back to the file's values, all of a row together, and only when
// the option was given; what the run changed otherwise is kept.
TEST(StartChecks, TheSavedSettingsPutTheOptionsBack) {
  // File and run have to disagree wherever an option reaches; where they agreed, a field wrongly
  // put back or wrongly kept would not show.
  Settings file;
  file.layout.kind = kLayoutFocus;
  file.layout.filter = 2;
  file.layout.rotation = 3;
  file.layout.gap = 6;
  file.layout.focus_top = true;
  file.layout.integer_scale = true;
  file.window.vsync = false;
  file.window.width = 700;
  file.window.height = 500;
  Settings current;  // the run's: every field differs from the file's
  current.layout.horizontal_top_right = true;
  current.layout.single_top = true;
  current.window.width = 1024;
  current.window.height = 384;
  current.screenshots.singles = true;
  // No option covers the volume or the window's position, so both have to survive in every case
  // below.
  current.audio.volume = 0.25f;  // an edit of the run
  current.window.position = std::pair{40, 50};
  struct Case {
    const char* what;
    std::function<void(Options&)> set;
    std::function<void(Settings&)> back;  // the fields that take the file's values
  };
  // What comes back is the file's value, never the option's: "--layout horizontal" ends in the
  // file's focus layout. A rotation or gap of 0 and a false integer scale count as given too.
  const Case cases[] = {
      {"nothing given", [](Options&) {}, [](Settings&) {}},
      {"--layout", [](Options& o) { o.layout = "horizontal"; }, [&](Settings& s) { s.layout.kind = file.layout.kind; }},
      {"--filter", [](Options& o) { o.filter = "sharp"; }, [&](Settings& s) { s.layout.filter = 2; }},
      {"--rotation 0", [](Options& o) { o.rotation = 0; }, [&](Settings& s) { s.layout.rotation = 3; }},
      {"--gap 0", [](Options& o) { o.gap = 0; }, [&](Settings& s) { s.layout.gap = 6; }},
      {"--swap", [](Options& o) { o.swap = true; },
       [&](Settings& s) {
         // The swap's three flags return together, each to its own value in the file: false, true,
         // false.
         s.layout.horizontal_top_right = false;
         s.layout.focus_top = true;
         s.layout.single_top = false;
       }},
      {"--fit", [](Options& o) { o.integer_scale = false; }, [&](Settings& s) { s.layout.integer_scale = true; }},
      {"--vsync", [](Options& o) { o.vsync = true; }, [&](Settings& s) { s.window.vsync = false; }},
      {"--screenshot-singles", [](Options& o) { o.screenshot_singles = true; },
       [&](Settings& s) { s.screenshots.singles = false; }},
      {"--size", [](Options& o) { o.width = 640, o.height = 480; },
       [&](Settings& s) {
         s.window.width = 700;
         s.window.height = 500;
       }},
  };
  for (const Case& c : cases) {
    Options options;
    c.set(options);
    // Starts from the run's settings, so a field that `back` does not touch is expected to keep
    // the run's value.
    Settings expected = current;
    c.back(expected);
    EXPECT_EQ(settings_to_save(options, current, file), expected) << c.what;
  }
}

TEST(StartChecks, PressKeys) {
  // The two queues run in parallel, one entry in each per item. A frame may repeat, as 10 does,
  // and an item with nothing after the colon keeps its place with an empty key.
  const PressKeys keys = parse_press_keys("10:F3,10:F5,30:,500:Ctrl");
  EXPECT_EQ(keys.frames, (std::deque<u64>{10, 10, 30, 500}));
  EXPECT_EQ(keys.keys, (std::deque<std::string>{"F3", "F5", "", "Ctrl"}));
  EXPECT_TRUE(parse_press_keys("").frames.empty());
  const char* order = "--press-keys requires positive frame numbers in order";
  // A falling order, zero, text, a missing number, one too large for 64 bits and a negative one
  // share a single message.
  for (const char* text : {"10:F3,5:F5", "0:F3", "x:F3", ":F3", "99999999999999999999:F3", "-1:F3"})
    EXPECT_EQ(failure_of([&] { parse_press_keys(text); }), order) << text;
  EXPECT_EQ(failure_of([] { parse_press_keys("F3"); }), "--press-keys wants FRAME:KEY, not 'F3'");
  // A trailing comma leaves an empty last item, which is refused, while wholly empty text above is
  // simply no items.
  EXPECT_EQ(failure_of([] { parse_press_keys("5:F3,"); }), "--press-keys wants FRAME:KEY, not ''");
}

TEST(StartChecks, AnInjectScriptWithMicrophoneEventsIsRefused) {
  const InputScript keys = parse_inject_script("mvale-input-script 1\nat 2\nkey a down\n", "keys.txt");
  EXPECT_EQ(keys.events.size(), 1u);
  EXPECT_EQ(failure_of([] { parse_inject_script("mvale-input-script 1\nat 2\nblow 3\n", "blow.txt"); }),
            "--inject supports keyboard and pointer events. Use --script for microphone input.");
  // rfind from position 0 gives 0 only when the message begins with the script's name.
  EXPECT_EQ(failure_of([] { parse_inject_script("not a script\n", "bad.txt"); }).rfind("bad.txt", 0), 0u);
}

TEST(StartChecks, RenderScale) {
  Settings settings;
  Options options;
  // The third argument marks a scripted run and the fourth is the largest scale allowed. Default
  // settings have `original` on, which gives 1.
  EXPECT_EQ(start_render_scale(options, settings, false, 4), 1u);  // the original look
  settings.enhancements.original = false;
  settings.enhancements.render_scale = 3;
  EXPECT_EQ(start_render_scale(options, settings, false, 4), 3u);
  EXPECT_EQ(start_render_scale(options, settings, true, 4), 1u);  // scripted runs render as the DS does
  // A scale of 0 is raised to 1.
  settings.enhancements.render_scale = 0;
  EXPECT_EQ(start_render_scale(options, settings, false, 4), 1u);
  // A scale from the command line beats both the stored 0 and the scripted run's 1, but is still
  // held to the maximum: 4 becomes 2.
  options.scale = 4;
  EXPECT_EQ(start_render_scale(options, settings, true, 2), 2u);
}

TEST(TestHooks, ItemsAndRefusals) {
  // Items are split at commas only, so the path "/a b" keeps its space.
  const TestHooks hooks = parse_test_hooks("stop-at=30,hold-presenter=7000,fail-thread=presenter,restart-import=/a b");
  EXPECT_EQ(hooks.stop_at, 30u);
  // Zero means the hook was not asked for; "stop-at=0" is accordingly among the refused items
  // below.
  EXPECT_EQ(hooks.hang_at, 0u);
  EXPECT_EQ(hooks.hold_presenter_ms, 7000u);
  EXPECT_EQ(hooks.fail_thread, "presenter");
  EXPECT_EQ(hooks.restart_import, "/a b");
  EXPECT_EQ(parse_test_hooks("hold-presenter=forever").hold_presenter_ms, kHoldForever);
  EXPECT_EQ(parse_test_hooks("ram-out=/t/ram.bin").ram_out, "/t/ram.bin");
  EXPECT_EQ(parse_test_hooks("").stop_at, 0u);
  // Action items may repeat and keep their order, with other items between them. A kind of 0 is
  // valid, a VBlank of 0 is not.
  const TestHooks actions = parse_test_hooks("action@30=4,hold-recording,action@200=0");
  ASSERT_EQ(actions.actions.size(), 2u);
  EXPECT_EQ(actions.actions[0].vblank, 30u);
  EXPECT_EQ(actions.actions[0].kind, 4);
  EXPECT_EQ(actions.actions[1].vblank, 200u);
  EXPECT_EQ(actions.actions[1].kind, 0);
  EXPECT_TRUE(actions.hold_recording);
  // Only the prefix is checked here, so the rest of each message may change freely.
  for (const char* bad : {"stop-at", "stop-at=0", "hang-at=x", "fail-thread=main", "stop", "restart-import=", "ram-out=",
                          "stop-at=3,", "action@0=4", "action@30=256", "action@30=", "action@30", "action@x=4"})
    EXPECT_NE(failure_of([&] { parse_test_hooks(bad); }).find("MARROWVALE_TEST_HOOKS: "), std::string::npos) << bad;
  EXPECT_EQ(failure_of([] { parse_test_hooks("stopat=3"); }), "MARROWVALE_TEST_HOOKS: unknown item 'stopat=3'");
  // The comma goes with the dropped item; one left over at the end would make the remaining text
  // unparsable, as "stop-at=3," shows.
  EXPECT_EQ(test_hooks_without_restart("hang-at=3,restart-import=/x,stop-at=4"), "hang-at=3,stop-at=4");
  EXPECT_EQ(test_hooks_without_restart("restart-import=/x"), "");
}

}  // namespace
}  // namespace mvale
