// The settings pages in the game's own window under Xvfb, clicked by xdotool where the
// headless harness finds their items (a voice clip recorded from SDL's disk driver), and
// window shots of the pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <format>
#include <string>
#include <thread>
#include <vector>

#include "../../common/png_image.h"
#include "app/overlay_state.h"
#include "app/settings_file.h"
#include "app/settings_window.h"
#include "common/file.h"
#include "overlay_harness.h"
#include "window_test_support.h"

namespace mvale {
namespace {

using namespace window_test;

// The client size of the X window `id`.
ImVec2 window_size(const std::string& id) {
  const std::string shell = command_output("xdotool getwindowgeometry --shell " + id);
  auto value = [&](const char* key) {
    const size_t at = shell.find(key);
    return at == std::string::npos ? 0.0f : std::stof(shell.substr(at + std::strlen(key)));
  };
  return ImVec2(value("WIDTH="), value("HEIGHT="));
}

// The settings window as the game draws it in the X window `id`, mirrored headless: the
// same drawing code, fonts and style in a display of the window's size, so that an item
// the harness finds is where xdotool clicks it.
class Mirror {
 public:
  Mirror(const std::string& id, s32 page, const Settings& settings)
      : id_(id), state_(settings), size_(window_size(id)) {
    state_.load_settings(settings);
    state_.requested_page.store(page);
    state_.set_open(true);
    ui_.frames(3);
  }
  // What the App shows next; the frames after it settle.
  void show(const OverlayStatus& status, const std::string& notice = {}) {
    state_.set_status(status);
    if (!notice.empty()) state_.show_notice(notice, false);
    ui_.frames(3);
  }
  // The page turned to its end by the wheel, here and in the game (which ImGui scrolls by
  // whole steps and stops at the end either way).
  void scroll_to_end() {
    const ImVec2 at = ui_.visible_area("Settings/page").GetCenter();
    ui_.wheel(at, -40);
    command_output(std::format("xdotool mousemove --window {} {} {} click --repeat 40 --delay 20 5 2>&1", id_,
                               static_cast<int>(at.x), static_cast<int>(at.y)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // A click on the page's item `label` in the game's window.
  void click(const std::string& label) {
    const std::vector<std::string> path = {"Settings/page", label};
    const ImRect r = ui_.rect(path, false);
    const ImRect v = ui_.visible_area(path.front());
    ASSERT_TRUE(ui_.visible_area(path.front()).Contains(r))
        << label << " is out of view " << size_.x << "x" << size_.y << " area " << v.Min.x << "," << v.Min.y << " "
        << v.Max.x << "," << v.Max.y << " item " << r.Min.x << "," << r.Min.y << " " << r.Max.x << "," << r.Max.y;
    const ImVec2 at = r.GetCenter();
    command_output(std::format("xdotool mousemove --window {} {} {} click 1 2>&1", id_, static_cast<int>(at.x),
                               static_cast<int>(at.y)));
  }

 private:
  std::string id_;
  OverlayState state_;
  ImVec2 size_;
  test::OverlayHarness ui_{[this] { draw_settings_window(state_, 1.0f); }, size_};
};

// "Record clip for 1", then "Stop and save": the App records the disk driver's input for
// the key 1, writes it as a 16 kHz mono WAV in data/user/mic and binds it in the settings.
TEST(AppWindow, AVoiceClipIsRecordedThroughTheMicrophonePage) {
  const std::filesystem::path game = game_folder();
  const std::filesystem::path folder = game.parent_path();
  write_disk_recording(folder / "sine.raw");
  // A window the settings window fits in as it does on a desktop.
  write_text_file(game / "data/user/settings.json", "{\"version\": 1, \"window\": {\"width\": 1200, \"height\": 700}}");
  const Child child = start(game / "marrowvale", {"--frames", "500", "--no-audio", "--overlay-page", "2"}, game,
                            {{"SDL_AUDIODRIVER", "disk"},
                             {"SDL_DISKAUDIOFILEIN", (folder / "sine.raw").string()},
                             {"SDL_DISKAUDIOFILE", (folder / "out.raw").string()}});
  std::string window;
  ASSERT_TRUE(eventually(
      [&] {
        window = command_output("xdotool search --name Marrowvale 2>/dev/null");
        return !window.empty();
      },
      120));
  window = window.substr(0, window.find('\n'));
  command_output("xdotool windowfocus " + window + " 2>&1");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the overlay opens with the first VBlank
  Mirror mirror(window, 2, Settings());
  mirror.scroll_to_end();
  mirror.click("Record clip for 1");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The button now counts the seconds, and the notice above the bottom buttons takes room.
  OverlayStatus recording;
  recording.mic_recording_clip = true;
  mirror.show(recording, "Recording for the key 1: speak, then choose Stop (4 s at most).");
  mirror.scroll_to_end();
  mirror.click("###stop_recording");
  const Ended e = wait(child);
  ASSERT_EQ(e.code, 0) << e.err;

  const Settings saved = load_settings_file(game / "data/user/settings.json");
  ASSERT_EQ(saved.microphone.clips.size(), 1u) << e.err;
  const std::string file = saved.microphone.clips.at("1");
  EXPECT_TRUE(file.starts_with("clip_1_") && file.ends_with(".wav")) << file;
  EXPECT_NE(e.err.find("and bound it to 1."), std::string::npos) << e.err;
  const Bytes wav = read_file(game / "data/user/mic" / file, 1 << 24);
  ASSERT_GT(wav.size(), 44u + 2 * 1600);
  u16 channels = 0;
  u32 rate = 0;
  std::memcpy(&channels, wav.data() + 22, sizeof channels);
  std::memcpy(&rate, wav.data() + 24, sizeof rate);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 16000u);
}

// Window shots of the pages in a scripted run, each open from its first frames: the
// window's own pixels as the game drew them, for a person to look at (the labels in their
// order, the Enhancements page dimmed while "Original" is on, the meter reading "Closed").
TEST(AppWindow, WindowShotsOfTheSettingsPages) {
  const std::filesystem::path game = game_folder();
  const std::string script = (kScripts / "peripherals.txt").string();
  const std::filesystem::path shots = game.parent_path() / "shots";
  for (const int page : {0, 1, 2, 3, 7}) {
    const std::filesystem::path folder = shots / std::format("page{}", page);
    const Ended e =
        run(game, {"--script", script, "--frames", "60", "--window-shots", "60", "--shot-dir", folder.string(),
                   "--size", "1280x720", "--overlay-page", std::to_string(page), "--overlay-hold", "600000"});
    ASSERT_EQ(e.code, 0) << page << "\n" << e.err;
    const testing_support::Image shot = testing_support::load_png(folder / "window_frame_000060_window1.png");
    EXPECT_EQ(shot.width, 1280) << page;
    EXPECT_EQ(shot.height, 720) << page;
    // The settings window (900 by 640 in the middle) in its own background at its left edge.
    EXPECT_EQ(shot.at(196, 360) & 0xFFFFFFu, 0xF0F8FBu) << std::hex << shot.at(196, 360) << " on page " << page;
  }
}

}  // namespace
}  // namespace mvale
