// The game program in its window, under Xvfb with lavapipe: scripted and played runs
// of the HarborSetup-installed fixture, each in a game folder of its own, driven and
// read from outside as a player or a launcher would (exit codes, files, the window's
// title, message boxes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <format>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../common/json_member.h"
#include "../../common/test_support.h"
#include "../input_log_check.h"
#include "window_test_support.h"
#include "app/inject_feed.h"
#include "audio/wav.h"
#include "common/file.h"
#include "common/json_reader.h"

extern char** environ;

namespace mvale {
namespace {

using testing_support::fresh_folder;
using testing_support::has_member;
using testing_support::member;

using namespace window_test;

// The scripted run: a fixed script through the cube's frames into the first 2D scene,
// the screens of two frames and every frame's hashes.
TEST(AppWindow, AScriptRunPresentsHashesAndReportsLikeTheReference) {
  const std::filesystem::path game = game_folder();
  const std::string script = (kScripts / "peripherals.txt").string();
  const std::filesystem::path folder = game.parent_path();
  std::vector<std::string> hashes;
  for (int i = 0; i < 2; ++i) {
    const std::string shots = (folder / std::format("shots{}", i)).string();
    const std::string table = (folder / std::format("hashes{}.tsv", i)).string();
    const Ended e = run(game, {"--script", script, "--frames", "120", "--screens", "60,120", "--frame-hashes", table,
                               "--shot-dir", shots, "--vk-validation"});
    ASSERT_EQ(e.code, 0) << e.err;
    hashes.push_back(read_text(table));
    const JsonValue report = run_report(game);
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"command", "mode", "ok", "exit_code", "pacing", "presenter",
                                                         "ring", "save", "threads_cpu_seconds", "vblanks", "vulkan",
                                                         "queue_lock", "audio", "input_events_dropped", "gamepads"}));
    EXPECT_EQ(member(report, "mode").string, "script");
    EXPECT_TRUE(member(report, "ok").boolean);
    EXPECT_FALSE(member(member(report, "pacing"), "paced").boolean);
    const JsonValue& ring = member(report, "ring");
    EXPECT_EQ(member(ring, "taken").number, member(ring, "published").number);
    EXPECT_EQ(member(ring, "dropped").number, 0);
    EXPECT_EQ(member(member(report, "save"), "file").string, "data/local/play_scratch.sav");
    EXPECT_EQ(member(report, "vblanks").number, 120);
    EXPECT_EQ(validation_messages(report), 0u);
    EXPECT_GE(member(member(report, "presenter"), "frames_taken").number, 120);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  std::istringstream rows(hashes[0]);
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line, "frame\ttop\tbottom");
  int count = 0;
  for (; std::getline(rows, line); ++count) EXPECT_TRUE(line.starts_with(std::format("{}\t", count + 1))) << line;
  EXPECT_EQ(count, 120);
  // The reference renderer's pictures and hashes of the same frames.
  const std::string pictures = (folder / "reference").string();
  const std::string reference_hashes = (folder / "reference.tsv").string();
  const Ended tool =
      wait(start(kTool,
                 {"run", "--game", game.string(), "--script", script, "--frames", "120", "--reference", "--png-frames",
                  "60,120", "--png-folder", pictures, "--frame-hashes", reference_hashes},
                 game));
  ASSERT_EQ(tool.code, 0) << tool.err;
  EXPECT_EQ(read_text(reference_hashes), hashes[0]);
  for (const char* name :
       {"frame_000060_top.png", "frame_000060_bottom.png", "frame_000120_top.png", "frame_000120_bottom.png"}) {
    const std::string png = read_text(folder / "shots0" / name);
    EXPECT_FALSE(png.empty()) << name;
    EXPECT_EQ(png, read_text(folder / "reference" / name)) << name;
    EXPECT_EQ(png, read_text(folder / "shots1" / name)) << name;
  }
}

// The save the cartridge's counter leaves after one run from an empty save.
bool holds_the_first_count(const std::filesystem::path& save) {
  const std::string bytes = read_text(save);
  const std::string record("MVSV\x01\x00\x00\x00\xfe\xff\xff\xff", 12);
  return bytes.size() == 262144 && bytes.find(record) != std::string::npos;
}

// How many bytes of the file are `value`.
std::size_t bytes_of(const std::filesystem::path& path, char value) {
  const std::string bytes = read_text(path);
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), value));
}

// The cartridge's diagnostics scenarios under a script: a stop and a spin end the run
// with exit code 1 and run.json, with no box; the save they ran on stays whole. The
// scenarios begin at the first frame, before the cartridge counts its save: a stop
// at VBlank 30 (a test hook) comes after it, and the count is on disk.
TEST(AppWindow, AStopAndASpinUnderAScriptEndInRunJsonAndTheSave) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path save = game.parent_path() / "counted.sav";
  const std::string peripherals = (kScripts / "peripherals.txt").string();
  Ended e = run(game, {"--script", peripherals, "--frames", "40", "--save-file", save.string()},
                {{"MARROWVALE_TEST_HOOKS", "stop-at=30"}});
  EXPECT_EQ(e.code, 1) << e.err;
  EXPECT_TRUE(holds_the_first_count(save));
  EXPECT_NE(read_text(game / "data/local/reports/run.json").find("a test hook stopped the run"), std::string::npos);
  struct Case {
    const char* scenario;
    const char* report_key;  // what run.json's "stop" holds
  };
  for (const Case& c : {Case{"unmodelled", "guest_stop"}, Case{"spin", "hang"}}) {
    std::filesystem::remove(game / "data/local/reports/run.json");
    e = run(game, {"--script", (kScripts / std::format("diagnostics_{}.txt", c.scenario)).string(), "--frames", "600",
                   "--save-file", save.string()});
    EXPECT_EQ(e.code, 1) << c.scenario << "\n" << e.err;
    const JsonValue report = parse_json(read_text(game / "data/local/reports/run.json"));
    EXPECT_TRUE(has_member(member(report, "stop"), c.report_key)) << c.scenario;
    EXPECT_TRUE(holds_the_first_count(save)) << c.scenario;
    EXPECT_FALSE(std::filesystem::exists(save.string() + ".tmp")) << c.scenario;
    // Nothing waited for a player: no box, and a stop writes no report of the App's.
    EXPECT_EQ(window_titled("The game stopped"), 0u);
    EXPECT_EQ(window_titled("The game stopped responding"), 0u);
    EXPECT_FALSE(std::filesystem::exists(game / "data/local/reports/marrowvale.json")) << c.scenario;
  }
}

// In play, the stop and the hang are shown in a box, only once run.json and the save
// are written; Return closes it and the process ends with exit code 1. Hidden: no box.
TEST(AppWindow, InPlayAStopOrAHangIsShownOnceItsReportAndTheSaveAreWritten) {
  const std::filesystem::path game = game_folder();
  struct Case {
    const char* hook;
    const char* title;
  };
  for (const Case& c : {Case{"stop-at=30", "The game stopped"}, Case{"hang-at=30", "The game stopped responding"}}) {
    const std::filesystem::path save = game.parent_path() / "play.sav";
    std::filesystem::remove(save);
    std::filesystem::remove(game / "data/local/reports/run.json");
    const Child child = start(game / "marrowvale", {"--save-file", save.string(), "--no-audio", "--no-mic"}, game,
                              {{"MARROWVALE_TEST_HOOKS", c.hook}, {"SDL_AUDIODRIVER", "dummy"}});
    unsigned long box = 0;
    ASSERT_TRUE(eventually([&] { return (box = window_titled(c.title)) != 0; }, 60)) << c.hook;
    // The box waits for the player: what the player keeps is on disk already.
    EXPECT_TRUE(std::filesystem::exists(game / "data/local/reports/run.json")) << c.hook;
    EXPECT_TRUE(holds_the_first_count(save)) << c.hook;
    std::this_thread::sleep_for(std::chrono::seconds(6));  // past the hang's deadline: still waiting
    EXPECT_NE(window_titled(c.title), 0u) << c.hook;
    command_output(std::format("xdotool key --window {} Return", box));
    const Ended e = wait(child, 30);
    EXPECT_EQ(e.code, 1) << c.hook << "\n" << e.err;
    // --hidden: no box, the same end.
    const Ended hidden = run(game, {"--hidden", "--save-file", save.string(), "--no-audio", "--no-mic"},
                             {{"MARROWVALE_TEST_HOOKS", c.hook}});
    EXPECT_EQ(hidden.code, 1) << c.hook << "\n" << hidden.err;
  }
}

// A save that cannot be written ends the run with exit code 3 and says so; a file where
// the report folder should be loses only the report.
TEST(AppWindow, AnUnwritableSaveAndAnUnwritableReport) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path locked = game.parent_path() / "locked";
  std::filesystem::create_directories(locked);
  // A folder takes the .tmp name: no write of the save can succeed, even as root.
  std::filesystem::create_directories(locked / "marrowvale.sav.tmp");
  const std::string save = (locked / "marrowvale.sav").string();
  const std::string script = (kScripts / "peripherals.txt").string();
  Ended e = run(game, {"--script", script, "--frames", "30", "--save-file", save});
  EXPECT_EQ(e.code, 3) << e.err;
  JsonValue report = run_report(game);
  EXPECT_FALSE(member(report, "ok").boolean);
  EXPECT_EQ(member(report, "exit_code").number, 3);
  EXPECT_TRUE(member(member(report, "save"), "failing_at_exit").boolean);
  EXPECT_FALSE(member(member(report, "save"), "last_error").string.empty());
  // In play the player is told in a box.
  const Child child = start(game / "marrowvale", {"--frames", "30", "--save-file", save, "--no-audio", "--no-mic"},
                            game, {{"SDL_AUDIODRIVER", "dummy"}});
  unsigned long box = 0;
  ASSERT_TRUE(eventually([&] { return (box = window_titled("The save was not written")) != 0; }, 90));
  command_output(std::format("xdotool key --window {} Return", box));
  e = wait(child, 30);
  EXPECT_EQ(e.code, 3) << e.err;
  // The report folder is a file.
  std::filesystem::remove_all(game / "data/local/reports");
  write_text_file(game / "data/local/reports", "in the way");
  e = run(game, {"--script", script, "--frames", "10"});
  EXPECT_EQ(e.code, 3) << e.err;
  EXPECT_NE(e.err.find("\nCould not write the run report. "), std::string::npos) << e.err;
}

// What only the test hooks reach: a thread that cannot start, a presenter that stands
// still for a while or for good.
TEST(AppWindow, AFailedThreadStartAndAPresenterThatStandsStill) {
  const std::filesystem::path game = game_folder();
  const std::string script = (kScripts / "peripherals.txt").string();
  for (const char* thread : {"presenter", "emulation"}) {
    const Ended e = run(game, {"--script", script, "--frames", "10"},
                        {{"MARROWVALE_TEST_HOOKS", std::format("fail-thread={}", thread)}});
    EXPECT_EQ(e.code, 3) << thread << "\n" << e.err;
    EXPECT_NE(e.err.find(std::format("error: the {} thread could not start", thread)), std::string::npos) << e.err;
    const JsonValue report = run_report(game);
    EXPECT_EQ(member(report, "exit_code").number, 3);
    EXPECT_NE(member(report, "error").string.find("could not start"), std::string::npos);
  }
  // Seven seconds: longer than the watchdog's five, shorter than the GPU's own wait.
  Ended e = run(game, {"--script", script, "--frames", "20"}, {{"MARROWVALE_TEST_HOOKS", "hold-presenter=7000"}});
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(member(run_report(game), "vblanks").number, 20);
  // For good: the composer's wait for the ring ends in its own GPU fault.
  std::filesystem::remove(game / "data/local/reports/run.json");
  e = run(game, {"--script", script, "--frames", "20"}, {{"MARROWVALE_TEST_HOOKS", "hold-presenter=forever"}});
  EXPECT_EQ(e.code, 1) << e.err;
  const std::string stop = read_text(game / "data/local/reports/run.json");
  EXPECT_NE(stop.find("\"gpu_fault\""), std::string::npos) << stop;
  EXPECT_EQ(stop.find("\"no_progress_ms\""), std::string::npos) << stop;
}

// A restart with an import: the save is replaced (the old one kept as .bak) and the
// program starts again with the same arguments; a run that ended in an error drops it.
TEST(AppWindow, ARestartWithAnImport) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  const std::filesystem::path save = folder / "current.sav";
  const std::filesystem::path other = folder / "other.sav";
  write_text_file(save, std::string(262144, '\x11'));
  write_text_file(other, std::string(262144, '\x22'));
  const std::string hashes = (folder / "hashes.tsv").string();
  const std::string script = (kScripts / "peripherals.txt").string();
  const std::vector<std::string> args{"--script",    script,        "--frames",       "10",
                                      "--save-file", save.string(), "--frame-hashes", hashes};
  const Ended first = run(game, args, {{"MARROWVALE_TEST_HOOKS", "restart-import=" + other.string()}});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.err.find(
                std::format("marrowvale: imported {} (the previous save is {}.bak)", other.string(), save.string())),
            std::string::npos)
      << first.err;
  // The previous save as the first run left it: its bytes, and the count the game added.
  EXPECT_GT(bytes_of(save.string() + ".bak", '\x11'), 250000u);
  EXPECT_TRUE(holds_the_first_count(save.string() + ".bak"));
  // The second program plays the imported save: its own hash table appears again.
  std::filesystem::remove(hashes);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(hashes); }, 120));
  EXPECT_TRUE(eventually([&] { return bytes_of(save, '\x22') > 250000u && holds_the_first_count(save); }, 30));
  // Exit code 3 (the report cannot be written): the import is dropped, and said so.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  write_text_file(save, std::string(262144, '\x11'));
  std::filesystem::remove_all(game / "data/local/reports");
  write_text_file(game / "data/local/reports", "in the way");
  const Ended failed = run(game, args, {{"MARROWVALE_TEST_HOOKS", "restart-import=" + other.string()}});
  EXPECT_EQ(failed.code, 3) << failed.err;
  EXPECT_NE(failed.err.find(
                std::format("marrowvale: the save {} was not imported: the game ended with an error", other.string())),
            std::string::npos)
      << failed.err;
  EXPECT_GT(bytes_of(save, '\x11'), 250000u);
  EXPECT_EQ(bytes_of(save, '\x22'), 0u);
}

// A paced run with sound on SDL's dummy driver: the pacer's lateness in the report and
// the trace, the sound played.
TEST(AppWindow, APacedRunWithSound) {
  const std::filesystem::path game = game_folder();
  const std::string trace = (game.parent_path() / "pacing.tsv").string();
  const Ended e = run(game, {"--frames", "300", "--no-mic", "--no-save-settings", "--pacing-trace", trace},
                      {{"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_NE(e.err.find("marrowvale: sound on "), std::string::npos) << e.err;
  const JsonValue report = run_report(game);
  EXPECT_EQ(member(report, "mode").string, "play");
  const JsonValue& pacing = member(report, "pacing");
  EXPECT_TRUE(member(pacing, "paced").boolean);
  const double measured = member(pacing, "vblanks_measured").number;
  EXPECT_GE(measured, 290);
  EXPECT_GE(member(pacing, "lateness_p99_us").number, member(pacing, "lateness_mean_us").number);
  EXPECT_GE(member(pacing, "lateness_max_us").number, member(pacing, "lateness_p99_us").number);
  const JsonValue& audio = member(report, "audio");
  EXPECT_TRUE(member(audio, "opened").boolean);
  EXPECT_GT(member(audio, "frames_played").number, 0);
  const std::string table = read_text(trace);
  EXPECT_TRUE(table.starts_with("vblank\tlate_us\n1\t")) << table.substr(0, 200);
  EXPECT_EQ(static_cast<double>(std::count(table.begin(), table.end(), '\n')), measured + 1);
}

// The hotkeys in play: the layout in the title, a frame capture, a performance capture,
// the pause; Ctrl+Q ends the run well.
TEST(AppWindow, TheHotkeysInPlay) {
  const std::filesystem::path game = game_folder();
  const Child child =
      start(game / "marrowvale", {"--press-keys", "30:F3,60:F9,90:F10,500:F2", "--no-mic", "--no-save-settings"}, game,
            {{"SDL_AUDIODRIVER", "dummy"}});
  const auto title = [] {
    return command_output("xdotool search --name '^Marrowvale: Good Fellows' getwindowname 2>/dev/null");
  };
  EXPECT_TRUE(eventually([&] { return title().find("[horizontal]") != std::string::npos; }, 60)) << title();
  EXPECT_TRUE(eventually([&] { return title().find("PAUSED") != std::string::npos; }, 60)) << title();
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(game / "data/local/debug"))
          if (entry.path().filename().string().starts_with("perf_")) return true;
        return false;
      },
      30));
  command_output("xdotool search --name '^Marrowvale: Good Fellows' key --window %1 ctrl+q");
  const Ended e = wait(child, 30);
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_NE(e.err.find("marrowvale: Taking a frame capture..."), std::string::npos) << e.err;
  const std::smatch capture = [&] {
    std::smatch m;
    std::regex_search(e.err, m, std::regex("marrowvale: Frame capture: (\\S+frame_(\\d{6})_f9) \\(read it with"));
    return m;
  }();
  ASSERT_FALSE(capture.empty()) << e.err;
  EXPECT_TRUE(std::filesystem::is_directory(game / "data/local/debug" / std::format("frame_{}_f9", capture[2].str())));
  EXPECT_NE(e.err.find("marrowvale: Capturing 5 s of performance..."), std::string::npos) << e.err;
  const std::smatch perf = [&] {
    std::smatch m;
    std::regex_search(e.err, m, std::regex("marrowvale: Performance capture: (\\S+perf_\\S+\\.json)"));
    return m;
  }();
  ASSERT_FALSE(perf.empty()) << e.err;
  const JsonValue capture_report = parse_json(read_text(game / perf[1].str()));
  // The presenter ran through the five seconds, and the emulation thread was sampled.
  EXPECT_GT(member(member(capture_report, "presenter"), "passes").number, 0);
  EXPECT_GT(member(member(capture_report, "threads"), "emulation_cpu_seconds").number, 0);
}

// --inject: the script's input goes through SDL's queue as the player's would. In every layout
// the game sees each change once and at its own pixel where it does not move (the first and
// the last touch), the report counts one stamp per change, and the machine's own mouse meanwhile
// is counted and ignored. (How late each change comes is the machine's and the host's: a
// scripted run holds the log to the frame, InputLog.AScriptedRunLogsEveryChangeAtItsFrame.)
TEST(AppWindow, AnInjectedScriptReachesTheGameInEveryLayout) {
  const std::filesystem::path script_path =
      std::filesystem::path(MVALE_SOURCE_DIR) / "tests/app/scripts/inject_all.txt";
  const std::string text = read_text(script_path);
  const InputScript script = parse_input_script(text, script_path.string());
  InjectFeed feed;
  std::deque<u64> expected;
  std::vector<InjectAction> actions;
  LayoutSettings any;
  take_due_inject_events(feed, script, ~0ull, true, compute_screen_layout(256, 384, any, 0).bottom, 1, 1, expected,
                         actions);
  struct Case {
    const char* layout;
    const char* rotation;
  };
  for (const Case& c : {Case{"vertical", "0"}, Case{"horizontal", "1"}, Case{"focus", "2"}, Case{"vertical", "3"}}) {
    SCOPED_TRACE(std::format("{} rotation {}", c.layout, c.rotation));
    const std::filesystem::path game = game_folder();
    const std::filesystem::path ram = game.parent_path() / "ram.bin";
    const Child child = start(game / "marrowvale",
                              {"--inject", script_path.string(), "--frames", "200", "--no-audio", "--no-mic",
                               "--no-save-settings", "--layout", c.layout, "--rotation", c.rotation, "--gap", "16"},
                              game, {{"MARROWVALE_TEST_HOOKS", "ram-out=" + ram.string()}});
    // The machine's own mouse over the window while the script plays (where the window is:
    // the pointer stays where the last case left it).
    unsigned long window = 0;
    ASSERT_TRUE(eventually(
        [&] {
          const std::string ids = command_output("xdotool search --name '^Marrowvale: Good Fellows' 2>/dev/null");
          window = ids.empty() ? 0 : std::stoul(ids);
          return window != 0;
        },
        120));
    command_output(std::format("xdotool mousemove --window {0} 30 40 sleep 0.2 mousemove --window {0} 60 300 "
                               "sleep 0.2 mousemove --window {0} 5 5 2>&1",
                               window));
    const Ended e = wait(child);
    ASSERT_EQ(e.code, 0) << e.err;
    const JsonValue report = run_report(game);
    EXPECT_EQ(member(report, "mode").string, "inject");
    EXPECT_EQ(member(member(report, "inject_stamping_jitter"), "events").number, static_cast<double>(expected.size()));
    EXPECT_GE(member(member(report, "inject_ignored"), "host_input_events").number, 1);
    EXPECT_FALSE(has_member(report, "microphone"));

    const std::vector<test::InputLogEntry> log = test::read_input_log(ram, kManifest / "results.tsv");
    ASSERT_FALSE(log.empty());
    std::vector<u32> pixels;
    bool lid_closed = false;
    for (const test::InputLogEntry& entry : log) {
      const test::InputLogState state = test::log_state(entry);
      if (state.pen) pixels.push_back(state.pixel);
      lid_closed = lid_closed || state.lid;
    }
    EXPECT_TRUE(lid_closed);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels.back(), 0u);  // the last move, to the corner, held until the lift
    // A machine that falls behind the host finds the next touch already queued and moves the
    // stylus towards it: the touch down is its own pixel only where the run kept time.
    const JsonValue& pacing = member(report, "pacing");
    if (member(pacing, "resyncs").number == 0 && member(pacing, "lateness_max_us").number < 16'715)
      EXPECT_EQ(pixels.front(), 20u | 30u << 16);
    else
      std::printf("the run fell behind (%g resyncs): the touch down's pixel is not held to the script\n",
                  member(pacing, "resyncs").number);
    const test::InputLogState last = test::log_state(log.back());
    EXPECT_TRUE(last == test::InputLogState()) << "the run ends with something held";
  }
}

// The microphone on SDL's disk driver, which records from a file: a 16 kHz sine of raw 32-bit
// floats (a headless sound server gives too few samples). Push-to-talk off, the game hears it
// (its conversions spread around the silent 2048); the diagnostic file counts what the game
// converted, as the cartridge does; --no-mic opens nothing and reports no microphone.
TEST(AppWindow, TheMicrophoneHearsTheHostsRecording) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  std::string sine;
  for (int i = 0; i < 16000 * 30; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * i / 16000.0));
    sine.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  write_text_file(folder / "sine.raw", sine);
  write_text_file(game / "data/user/settings.json", "{\"version\": 1, \"microphone\": {\"push_to_talk\": false}}");
  const std::filesystem::path ram = folder / "ram.bin";
  const std::filesystem::path diagnostic = folder / "mic.json";
  const std::map<std::string, std::string> disk{{"SDL_AUDIODRIVER", "disk"},
                                                {"SDL_DISKAUDIOFILEIN", (folder / "sine.raw").string()},
                                                {"SDL_DISKAUDIOFILE", (folder / "out.raw").string()},
                                                {"MARROWVALE_TEST_HOOKS", "ram-out=" + ram.string()}};
  // The game samples only while one of its windows has the keyboard focus.
  const Child child = start(
      game / "marrowvale",
      {"--frames", "300", "--no-audio", "--no-save-settings", "--mic-diagnostic", diagnostic.string()}, game, disk);
  ASSERT_TRUE(eventually([] { return !command_output("xdotool search --name Marrowvale 2>/dev/null").empty(); }, 120));
  command_output("xdotool search --name Marrowvale windowfocus 2>&1");
  Ended e = wait(child);
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_NE(e.err.find("marrowvale: microphone: opens only while the game samples it; push-to-talk off (V), blow B, 0 "
                       "clip key(s)\n"),
            std::string::npos)
      << e.err;
  const std::filesystem::path results = kManifest / "results.tsv";
  const std::vector<u32> low = test::result_words(ram, results, "sound", "mic_min");
  const std::vector<u32> high = test::result_words(ram, results, "sound", "mic_max");
  const std::vector<u32> converted = test::result_words(ram, results, "sound", "mic_conversions");
  ASSERT_EQ(low.size(), 1u);
  ASSERT_EQ(high.size(), 1u);
  EXPECT_LT(low[0], 2048u);
  EXPECT_GT(high[0], 2048u);
  const JsonValue report = run_report(game);
  ASSERT_TRUE(has_member(report, "microphone"));
  EXPECT_GT(member(member(report, "microphone"), "samples_delivered").number, 0);
  const JsonValue d = parse_json(read_text(diagnostic));
  EXPECT_EQ(member(d, "note").string, "no audio is written: levels, counts and times only");
  EXPECT_TRUE(has_member(d, "capture"));
  // The game's converter counts every conversion of the machine; the cartridge's own are some of them.
  EXPECT_GE(member(member(d, "game"), "aux_conversions").number, static_cast<double>(converted.at(0)));
  EXPECT_GT(converted.at(0), 0u);

  e = run(game, {"--frames", "60", "--no-audio", "--no-save-settings", "--hidden", "--no-mic"}, disk);
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(e.err.find("marrowvale: microphone:"), std::string::npos) << e.err;
  EXPECT_FALSE(has_member(run_report(game), "microphone"));
}

// The keyboard of a played run, through X's own key events (xdotool into the focused window):
// each default key of the two key sets presses its DS button and lets it go, in order;
// opposite directions held together press neither; one key bound to two buttons presses both;
// the lid key flips the lid on each press, not on its repeats. A key name the settings bind
// that SDL does not know ends the start with its message.
struct KeyStep {
  const char* keys;  // xdotool key names held together, '+'-joined
  u16 pressed;       // the DS buttons the game should see while they are held (bit 10 X, 11 Y)
  bool lid = false;  // the lid key: it flips the lid instead
  // Or xdotool's own commands, and the DS buttons the game sees after each of them.
  const char* commands = nullptr;
  std::vector<u16> states = {};
};

// Plays `steps` into a played run and returns the game's input log.
std::vector<test::InputLogEntry> play_keys(const std::filesystem::path& game, const std::vector<KeyStep>& steps) {
  const std::filesystem::path ram = game.parent_path() / "ram.bin";
  const Child child = start(game / "marrowvale", {"--no-audio", "--no-mic", "--no-save-settings"}, game,
                            {{"MARROWVALE_TEST_HOOKS", "ram-out=" + ram.string()}});
  EXPECT_TRUE(eventually([] { return !command_output("xdotool search --name Marrowvale 2>/dev/null").empty(); }, 120));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the game's own start-up frames
  command_output("xdotool search --name Marrowvale windowfocus 2>&1");
  for (const KeyStep& step : steps) {
    if (step.commands != nullptr) {
      command_output(std::format("xdotool {} 2>&1", step.commands));
      continue;
    }
    std::string names = step.keys;
    std::replace(names.begin(), names.end(), '+', ' ');
    command_output(
        std::format("xdotool keydown {} sleep {} keyup {} sleep 0.3 2>&1", names, step.lid ? "0.8" : "0.3", names));
  }
  command_output("xdotool key ctrl+q 2>&1");
  const Ended e = wait(child);
  EXPECT_EQ(e.code, 0) << e.err;
  return test::read_input_log(ram, kManifest / "results.tsv");
}

// The log's states in order, each one different from the one before.
std::vector<test::InputLogState> changes_of(const std::vector<test::InputLogEntry>& log) {
  std::vector<test::InputLogState> states;
  for (const test::InputLogEntry& entry : log) {
    test::InputLogState s = test::log_state(entry);
    s.pixel = 0;
    if (states.empty() || !(states.back() == s)) states.push_back(s);
  }
  return states;
}

// The script the steps amount to, each change one frame after the other (only their order counts here).
InputScript script_of(const std::vector<KeyStep>& steps) {
  InputScript script;
  ScriptState state;
  u64 frame = 1;
  for (const KeyStep& step : steps) {
    state.frame = ++frame;
    if (step.commands != nullptr) {
      for (const u16 pressed : step.states) {
        state.frame = ++frame;
        state.keys = static_cast<u16>(~pressed & 0x3FF);
        script.events.push_back(state);
      }
      continue;
    }
    if (step.lid) {
      state.lid_closed ^= 1;
      script.events.push_back(state);
      continue;
    }
    state.keys = static_cast<u16>(~step.pressed & 0x3FF);
    state.ext_keys = static_cast<u8>(~(step.pressed >> 10) & 3);
    script.events.push_back(state);
    state.frame = ++frame;
    state.keys = 0x3FF;
    state.ext_keys = 3;
    script.events.push_back(state);
  }
  return script;
}

TEST(AppWindow, KeysPressTheirButtonsInBothKeySets) {
  const u16 a = 1, b = 2, select = 4, start = 8, right = 16, left = 32, up = 64, down = 128, r = 256, l = 512, x = 1024,
            y = 2048;
  const std::vector<KeyStep> labels = {
      {"x", a},
      {"z", b},
      {"BackSpace", select},
      {"Shift_R", select},
      {"Return", start},
      {"KP_Enter", start},
      {"Right", right},
      {"Left", left},
      {"Up", up},
      {"Down", down},
      {"w", r},
      {"q", l},
      {"s", x},
      {"a", y},
      {"",
       0,
       false,
       "keydown Left sleep 0.3 keydown Right sleep 0.3 keyup Right sleep 0.3 keyup Left sleep 0.3",
       {left, 0, left, 0}},
      {"F4", 0, true},
      {"F4", 0, true}};
  {
    const std::filesystem::path game = game_folder();
    const std::vector<test::InputLogEntry> log = play_keys(game, labels);
    for (const std::string& problem : test::hold_log_to_script(log, script_of(labels), ~0ull >> 1))
      ADD_FAILURE() << problem;
    // Left with Right held: neither.
    const std::vector<test::InputLogState> states = changes_of(log);
    int lid_changes = 0;
    for (std::size_t i = 1; i < states.size(); ++i) lid_changes += states[i].lid != states[i - 1].lid ? 1 : 0;
    EXPECT_EQ(lid_changes, 2);  // closed, then open: repeats of the held key flip nothing
  }
  // The positional set by a settings file, Return bound to A as well as Start.
  const std::vector<KeyStep> positional = {{"Return", a | start},
                                           {"k", b},
                                           {"BackSpace", select},
                                           {"Shift_R", select},
                                           {"KP_Enter", start},
                                           {"d", right},
                                           {"a", left},
                                           {"w", up},
                                           {"s", down},
                                           {"o", r},
                                           {"u", l},
                                           {"i", x},
                                           {"j", y},
                                           {"l", 0}};
  const std::filesystem::path game = game_folder();
  write_text_file(
      game / "data/user/settings.json",
      "{\"version\": 1, \"buttons\": {\"keyboard_layout\": \"positional\", \"keys\": {\"A\": \"Return\"}}}");
  const std::vector<test::InputLogEntry> log = play_keys(game, positional);
  for (const std::string& problem : test::hold_log_to_script(log, script_of(positional), ~0ull >> 1))
    ADD_FAILURE() << problem;

  write_text_file(game / "data/user/settings.json",
                  "{\"version\": 1, \"buttons\": {\"keys\": {\"Select\": \"Backspace, Hyperdrive\"}}}");
  const Ended refused = run(game, {"--hidden", "--no-audio", "--no-mic"});
  EXPECT_EQ(refused.code, 3);
  EXPECT_NE(refused.err.find("the key 'Hyperdrive' bound to the DS button Select is not a key name SDL knows"),
            std::string::npos)
      << refused.err;
}

// The mouse through X (xdotool) in each one-window layout and rotation with a gap of 16: a
// press on the touch screen, moves, a drag past its edge and the lift reach the game at the DS
// pixels the window's layout gives for the pointer's points, within one pixel; the drag off
// the screen stays at its edge; a press beside the touch screen touches nothing.
TEST(AppWindow, MouseDragsTouchThroughTheLayout) {
  struct Case {
    const char* layout;
    u8 kind;
    s32 rotation;
  };
  for (const Case& c : {Case{"vertical", kLayoutVertical, 0}, Case{"horizontal", kLayoutHorizontal, 1},
                        Case{"focus", kLayoutFocus, 2}, Case{"vertical", kLayoutVertical, 3}}) {
    SCOPED_TRACE(std::format("{} rotation {}", c.layout, c.rotation));
    const std::filesystem::path game = game_folder();
    const std::filesystem::path ram = game.parent_path() / "ram.bin";
    const Child child = start(game / "marrowvale",
                              {"--no-audio", "--no-mic", "--no-save-settings", "--layout", c.layout, "--rotation",
                               std::to_string(c.rotation), "--gap", "16"},
                              game, {{"MARROWVALE_TEST_HOOKS", "ram-out=" + ram.string()}});
    std::string id;
    ASSERT_TRUE(eventually(
        [&] {
          id = command_output("xdotool search --name Marrowvale 2>/dev/null");
          return !id.empty();
        },
        120));
    id = id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string geometry = command_output("xdotool getwindowgeometry --shell " + id);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(geometry, m, std::regex("WIDTH=(\\d+)\\s+HEIGHT=(\\d+)"))) << geometry;
    LayoutSettings l;
    l.kind = c.kind;
    l.rotation = c.rotation;
    l.gap = 16;
    const ScreenLayout layout = compute_screen_layout(std::stoi(m[1]), std::stoi(m[2]), l, 0);
    ASSERT_TRUE(layout.bottom.visible);
    // Window points of DS pixels, and the pixels the layout gives back for them.
    auto point = [&](float x, float y) {
      float wx = 0, wy = 0;
      screen_to_window(layout.bottom, x, y, wx, wy);
      return std::pair{static_cast<int>(std::floor(wx)), static_cast<int>(std::floor(wy))};
    };
    auto pixel_of = [&](std::pair<int, int> p) {
      float sx = 0, sy = 0;
      window_to_screen_clamped(layout.bottom, static_cast<float>(p.first), static_cast<float>(p.second), sx, sy);
      return std::pair{static_cast<int>(sx), static_cast<int>(sy)};
    };
    float top_x = 0, top_y = 0;
    screen_to_window(layout.top, 128, 96, top_x, top_y);
    const std::vector<std::pair<int, int>> points = {point(40.5f, 30.5f), point(128.5f, 100.5f), point(250.5f, 180.5f)};
    // A point beside the touch screen inside the window (the mouse leaves the window only
    // where X lets it): the first of four, one on each side.
    float far_x = -1, far_y = -1;
    for (const auto& [dx, dy] : {std::pair{128.0f, -8.0f}, {128.0f, 200.0f}, {-8.0f, 96.0f}, {264.0f, 96.0f}}) {
      screen_to_window(layout.bottom, dx, dy, far_x, far_y);
      if (far_x >= 0 && far_y >= 0 && far_x < static_cast<float>(layout.width) &&
          far_y < static_cast<float>(layout.height))
        break;
    }
    const auto move = [&](std::pair<int, int> p) {
      return std::format("mousemove --window {} {} {} sleep 0.4 ", id, p.first, p.second);
    };
    std::string drag = std::format(
        "xdotool mousemove --window {} {} {} sleep 0.3 mousedown 1 sleep 0.3 mouseup 1 "
        "sleep 0.4 ",
        id, static_cast<int>(top_x), static_cast<int>(top_y));
    drag +=
        move(points[0]) + "mousedown 1 sleep 0.4 " + move(points[1]) + move(points[2]) +
        std::format("mousemove --window {} {} {} sleep 0.4 ", id, static_cast<int>(far_x), static_cast<int>(far_y)) +
        "mouseup 1 sleep 2";  // a machine behind the host catches up
    command_output(drag + " 2>&1");
    command_output("xdotool search --name Marrowvale windowfocus key ctrl+q 2>&1");
    const Ended e = wait(child);
    ASSERT_EQ(e.code, 0) << e.err;

    std::vector<std::pair<int, int>> held;
    int presses = 0;
    bool was_down = false;
    for (const test::InputLogEntry& entry : test::read_input_log(ram, kManifest / "results.tsv")) {
      const test::InputLogState state = test::log_state(entry);
      if (state.pen) held.emplace_back(static_cast<int>(state.pixel & 0xFFFF), static_cast<int>(state.pixel >> 16));
      presses += state.pen && !was_down ? 1 : 0;
      was_down = state.pen;
    }
    EXPECT_EQ(presses, 1);  // the press beside the touch screen touched nothing
    EXPECT_FALSE(was_down);
    // The drag past the edge rests there until the lift, at the layout's clamped pixel.
    const std::pair<int, int> edge = pixel_of({static_cast<int>(far_x), static_cast<int>(far_y)});
    EXPECT_TRUE(edge.first == 0 || edge.first == 255 || edge.second == 0 || edge.second == 191);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.back(), edge);
    // A machine that falls behind the host finds the next touch already queued and moves the
    // stylus towards it: where the run kept time, each place the pointer rested is among the
    // touches, in order, within one pixel.
    const JsonValue report = run_report(game);
    const JsonValue& pacing = member(report, "pacing");
    if (member(pacing, "resyncs").number != 0 || member(pacing, "lateness_max_us").number >= 16'715) {
      std::printf("the run fell behind (%g resyncs): the rests are not held to their pixels\n",
                  member(pacing, "resyncs").number);
      continue;
    }
    std::size_t at = 0;
    for (const std::pair<int, int>& rest : {pixel_of(points[0]), pixel_of(points[1]), pixel_of(points[2])}) {
      while (at < held.size() &&
             (std::abs(held[at].first - rest.first) > 1 || std::abs(held[at].second - rest.second) > 1))
        ++at;
      std::string seen;
      for (const auto& [x, y] : held) seen += std::format(" {},{}", x, y);
      EXPECT_LT(at, held.size()) << "the pointer's rest at " << rest.first << "," << rest.second
                                 << " is not among the touches:" << seen;
    }
  }
}

// Push-to-talk (the default): the game hears silence until the key is held; the blow key and a
// key bound to a voice clip move the microphone alone. Clips that cannot be bound say so and
// bind nothing.
TEST(AppWindow, PushToTalkTheBlowKeyAndVoiceClips) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  std::string sine;
  for (int i = 0; i < 16000 * 30; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * i / 16000.0));
    sine.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  write_text_file(folder / "sine.raw", sine);
  std::vector<s16> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<s16>(12000 * std::sin(2 * 3.14159265358979 * 300 * static_cast<double>(i) / 16000.0));
  write_wav(game / "data/user/mic/tone.wav", tone, 1, 16000);
  write_text_file(game / "data/user/mic/eight.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x80\x3e\0\0"
                                                                "\x80\x3e\0\0\1\0\x08\0data\0\0\0\0",
                                                                44));
  write_text_file(game / "data/user/settings.json",
                  "{\"version\": 1, \"microphone\": {\"clips\": {\"C\": \"tone.wav\", \"E\": \"eight.wav\", "
                  "\"M\": \"missing.wav\", \"No Key\": \"tone.wav\"}}}");
  const std::filesystem::path ram = folder / "ram.bin";
  const std::filesystem::path results = kManifest / "results.tsv";
  // One played run with `keys` held in turn; the cartridge's lowest and highest conversion.
  const auto heard = [&](const std::vector<std::string>& keys, std::string& err) {
    const Child child = start(game / "marrowvale", {"--frames", "400", "--no-audio", "--no-save-settings"}, game,
                              {{"SDL_AUDIODRIVER", "disk"},
                               {"SDL_DISKAUDIOFILEIN", (folder / "sine.raw").string()},
                               {"SDL_DISKAUDIOFILE", (folder / "out.raw").string()},
                               {"MARROWVALE_TEST_HOOKS", "ram-out=" + ram.string()}});
    EXPECT_TRUE(
        eventually([] { return !command_output("xdotool search --name Marrowvale 2>/dev/null").empty(); }, 120));
    command_output("xdotool search --name Marrowvale windowfocus 2>&1");
    // The window comes before the machine: a blow or a clip's key before it runs reaches nothing.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (const std::string& key : keys) command_output(std::format("xdotool keydown {} sleep 1.5 keyup {}", key, key));
    const Ended e = wait(child);
    EXPECT_EQ(e.code, 0) << e.err;
    err = e.err;
    const std::vector<u32> low = test::result_words(ram, results, "sound", "mic_min");
    const std::vector<u32> high = test::result_words(ram, results, "sound", "mic_max");
    return std::pair{low.empty() ? 0u : low[0], high.empty() ? 0u : high[0]};
  };
  std::string err;
  const auto silent = heard({}, err);
  EXPECT_EQ(silent, (std::pair{2048u, 2048u})) << "nothing held";
  EXPECT_NE(err.find("push-to-talk on (V), blow B, 1 clip key(s)"), std::string::npos) << err;
  EXPECT_NE(err.find("marrowvale: microphone: " + display_path(std::filesystem::path("data/user/mic/eight.wav")) +
                     " is not a 16-bit PCM WAV: the key E is not bound"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(": the key M is not bound"), std::string::npos) << err;
  EXPECT_NE(err.find("marrowvale: microphone.clips key 'No Key' is not a key name (settings.json): ignored"),
            std::string::npos)
      << err;
  // Each of push-to-talk, the blow key and a clip's key alone moves the microphone.
  for (const char* key : {"v", "b", "c"}) {
    const auto moved = heard({key}, err);
    EXPECT_LT(moved.first, 2048u) << key;
    EXPECT_GT(moved.second, 2048u) << key;
  }
}

// The stop and the spin under --inject end as under --script: exit code 1 and run.json, no box.
TEST(AppWindow, AStopAndASpinUnderInjectEndInRunJson) {
  const std::filesystem::path game = game_folder();
  struct Case {
    const char* scenario;
    const char* report_key;
  };
  for (const Case& c : {Case{"unmodelled", "guest_stop"}, Case{"spin", "hang"}}) {
    std::filesystem::remove(game / "data/local/reports/run.json");
    const Ended e = run(game, {"--inject", (kScripts / std::format("diagnostics_{}.txt", c.scenario)).string(),
                               "--frames", "600", "--no-audio", "--no-mic", "--no-save-settings"});
    EXPECT_EQ(e.code, 1) << c.scenario << "\n" << e.err;
    const JsonValue report = parse_json(read_text(game / "data/local/reports/run.json"));
    EXPECT_TRUE(has_member(member(report, "stop"), c.report_key)) << c.scenario;
    EXPECT_EQ(window_titled("The game stopped"), 0u);
    EXPECT_EQ(window_titled("The game stopped responding"), 0u);
  }
}

}  // namespace
}  // namespace mvale
