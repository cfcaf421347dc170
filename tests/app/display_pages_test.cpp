// The Display, Touch, Audio and Enhancements pages, driven as a player would.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_ui/imgui/overlay_ui.h"
#include "settings_page_test.h"

namespace mvale::test {
namespace {

// Each case opens the page with a stored display index and a list of connected displays, then
// picks an entry. The pick must store the entry's index and drop the main window's position, while
// the second window keeps its own. With 5 stored and two displays, the page shows entry 1; picking
// that same entry still writes 1 over the 5.
TEST_F(SettingsPage, DisplayChoosesTheDisplayAndForgetsThePosition) {
  struct Case {
    const char* what;
    s32 display;
    std::vector<std::string> displays;
    const char* preview;
    int choose;
    s32 stored;
  };
  const Case cases[] = {
      {"a display past the list shows the last", 5, {"Left monitor", "Right monitor"}, "Right monitor", 1, 1},
      {"another display", 1, {"Left monitor", "Right monitor"}, "Right monitor", 0, 0},
      {"no display listed", 3, {}, "Primary display", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.window.display = c.display;
    // Both windows get a position, so the test can tell the one that is dropped from the one that
    // is kept.
    settings.window.position = {{40, 50}};
    settings.window.second_position = {{900, 50}};
    OverlayStatus status;
    status.displays = c.displays;
    open(kDisplay, settings, status);
    EXPECT_TRUE(shows(c.preview)) << ui.text();
    // With no displays the combo holds the single entry "Primary display". The conditional yields
    // a temporary vector, which the reference keeps alive until the end of the iteration.
    const std::vector<std::string>& items =
        c.displays.empty() ? std::vector<std::string>{"Primary display"} : c.displays;
    choose("Display", c.choose, items[static_cast<size_t>(c.choose)]);
    const std::optional<Settings> out = taken();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->window.display, c.stored);
    EXPECT_FALSE(out->window.position);
    EXPECT_EQ(out->window.second_position, settings.window.second_position);
  }
}

TEST_F(SettingsPage, DisplayEditsItsSettingsAndRestoresItsDefaults) {
  Settings settings;
  open(kDisplay, settings);
  // The checkbox of the chosen layout shows in the frame that chose it.
  ui.click(page_item("Layout (F3)"));
  ui.click(combo_entry(1, "Horizontal"));
  EXPECT_TRUE(shows("Top screen on the right (F5)")) << ui.text();
  EXPECT_FALSE(shows("Top screen large (F5)"));
  ui.click(page_item("Top screen on the right (F5)"));
  // Leaving Horizontal hides its checkbox but must not reset the choice made there:
  // horizontal_top_right is still expected to be true below, with layout kind 2 stored.
  choose("Layout (F3)", 2, "Focus");
  EXPECT_TRUE(shows("Top screen large (F5)"));
  EXPECT_FALSE(shows("Top screen on the right (F5)"));
  ui.type_into_slider(page_item("Screen gap ([ and ])"), "300");
  choose("Rotation (F6)", 3, "90° counterclockwise");
  choose("Filter (F7)", 1, "Sharp bilinear");
  ui.click(page_item("Full screen (F11)"));
  choose("Full screen mode", 1, "Exclusive");
  ui.click(page_item("VSync (Ctrl+F8)"));
  ui.click(page_item("Integer scaling (F8)"));
  const std::optional<Settings> out = taken();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->layout.kind, 2);
  EXPECT_TRUE(out->layout.horizontal_top_right);
  EXPECT_EQ(out->layout.gap, 128);  // typed values stop at the slider's end
  EXPECT_EQ(out->layout.rotation, 3);
  EXPECT_EQ(out->layout.filter, 1);
  EXPECT_TRUE(out->layout.integer_scale);
  EXPECT_TRUE(out->window.fullscreen);
  EXPECT_EQ(out->window.fullscreen_mode, FullscreenMode::exclusive);
  EXPECT_FALSE(out->window.vsync);

  // The defaults come back but for the remembered window sizes.
  Settings edited = *out;
  // These values separate what the restore keeps from what it drops: the four sizes stay, while
  // both positions and display 2 go. The dead zone belongs to the Touch page, so it must survive
  // too.
  edited.window.width = 1024;
  edited.window.height = 700;
  edited.window.second_width = 512;
  edited.window.second_height = 400;
  edited.window.position = {{1, 2}};
  edited.window.second_position = {{3, 4}};
  edited.window.display = 2;
  edited.touch.pointer_deadzone = 0.5f;
  open(kDisplay, edited);
  // Starting from a default Settings means that whatever is not copied here has to be back at its
  // default, including the layout, full screen, VSync and the display.
  Settings expected;
  expected.window.width = 1024;
  expected.window.height = 700;
  expected.window.second_width = 512;
  expected.window.second_height = 400;
  expected.touch.pointer_deadzone = 0.5f;
  expect_restored(expected);
}

// The minimum's upper end is the smaller of 500 and the current maximum, and the maximum's lower
// end is the larger of 50 and the current minimum. So typing 800 stores 500 when the maximum is
// 1500, and typing 400 stores 300 when the maximum is 300. The slider being edited gives way; the
// other value stays as it was.
TEST_F(SettingsPage, TouchSpeedsBoundEachOther) {
  struct Case {
    const char* what;
    float base;
    float max;
    const char* slider;
    const char* typed;
    float stored_base;
    float stored_max;
  };
  const Case cases[] = {
      {"the minimum stops at the maximum", 55, 300, "Minimum speed", "400", 300, 300},
      {"the minimum stops at 500", 55, 1500, "Minimum speed", "800", 500, 1500},
      {"the maximum stops at the minimum", 120, 520, "Maximum speed", "80", 120, 120},
      {"the maximum stops at 50", 10, 520, "Maximum speed", "20", 10, 50},
      {"the maximum stops at 2000", 55, 520, "Maximum speed", "9000", 55, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.touch.pointer_base_speed = c.base;
    settings.touch.pointer_max_speed = c.max;
    open(kTouch, settings);
    ui.type_into_slider(page_item(c.slider), c.typed);
    const std::optional<Settings> out = taken();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->touch.pointer_base_speed, c.stored_base);
    EXPECT_EQ(out->touch.pointer_max_speed, c.stored_max);
  }
  // Dragged past its end, the minimum stops at the maximum too.
  Settings settings;
  settings.touch.pointer_max_speed = 300;
  open(kTouch, settings);
  const ImRect slider = ui.rect(page_item("Minimum speed"));
  // The drag ends 200 pixels to the right of the slider, so the limit has to hold for mouse input
  // as well as for typed values.
  ui.drag(slider.GetCenter(), ImVec2(slider.Max.x + 200, slider.GetCenter().y));
  const std::optional<Settings> out = taken();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->touch.pointer_base_speed, 300.0f);
}

TEST_F(SettingsPage, TouchShowsItsValuesAndRestoresItsDefaults) {
  Settings settings;
  settings.touch.cursor_idle_hide_seconds = 0;
  settings.touch.pointer_max_speed = 5000;  // past the slider's end: shown as it is
  open(kTouch, settings);
  EXPECT_TRUE(shows("Never")) << ui.text();
  EXPECT_TRUE(shows("5000 px/s"));
  // Showing 5000 must not rewrite it. Nothing is reported as changed here, and after the edits of
  // other settings below the stored maximum speed is still 5000.
  EXPECT_FALSE(taken());
  ui.type_into_slider(page_item("Hide when idle"), "2.5");
  EXPECT_TRUE(shows("2.5 s"));
  // Both typed values lie outside their sliders: 0.95 stops at 0.9, and 0.1 for the acceleration
  // stops at 0.2.
  ui.type_into_slider(page_item("Dead zone"), "0.95");
  ui.type_into_slider(page_item("Acceleration"), "0.1");
  choose("Cursor", 4, "None");
  choose("Keep mouse on touch screen", 2, "Always");
  const std::optional<Settings> out = taken();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->touch.cursor_idle_hide_seconds, 2.5f);
  EXPECT_EQ(out->touch.pointer_deadzone, 0.9f);
  EXPECT_EQ(out->touch.pointer_acceleration, 0.2f);
  EXPECT_EQ(out->touch.cursor, CursorKind::none);
  EXPECT_EQ(out->touch.confine, PointerConfine::always);
  EXPECT_EQ(out->touch.pointer_max_speed, 5000.0f);

  Settings edited = *out;
  // The volume is an Audio setting, so restoring the Touch defaults must leave it at 0.25, while
  // the maximum speed of 5000 goes back to its default.
  edited.audio.volume = 0.25f;
  open(kTouch, edited);
  Settings expected;
  expected.audio.volume = 0.25f;
  expect_restored(expected);
}

TEST_F(SettingsPage, AudioDeviceAndLevels) {
  struct Case {
    const char* what;
    std::string device;
    int choose;
    std::string entry;
    // An empty string is a real result, the Default device, so "no change" needs a separate state.
    std::optional<std::string> stored;  // nothing: no change comes back
  };
  const std::vector<std::string> devices = {"Speakers", "Headphones"};
  // Entry 0 is Default and the connected devices follow from 1. A stored device that is not
  // connected is listed after them, here as entry 3, so that it can stay selected.
  const Case cases[] = {
      {"an unplugged device chosen again", "USB Box", 3, "USB Box (not connected)", std::nullopt},
      {"an unplugged device, then Default", "USB Box", 0, "Default", ""},
      {"a listed device", "", 2, "Headphones", "Headphones"},
      {"the same device again", "Speakers", 1, "Speakers", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.audio.device = c.device;
    OverlayStatus status;
    status.output_devices = devices;
    open(kAudio, settings, status);
    // Before the pick the combo shows the stored device. The entry's text serves as the expected
    // caption, except where Default is picked, which says nothing about the device shown until
    // then.
    if (!c.device.empty()) EXPECT_TRUE(shows(c.entry == "Default" ? c.device : c.entry)) << ui.text();
    choose("Device", c.choose, c.entry);
    const std::optional<Settings> out = taken();
    ASSERT_EQ(out.has_value(), c.stored.has_value());
    if (out) EXPECT_EQ(out->audio.device, *c.stored);
  }

  Settings settings;
  settings.audio.volume = 0.8f;
  settings.microphone.gain = 3;
  open(kAudio, settings);
  EXPECT_TRUE(shows("80%")) << ui.text();
  EXPECT_TRUE(shows("60 ms"));
  // The slider works in percent and the setting is a fraction, so 50 is stored as 0.5. The latency
  // typed as 10 stops at 20.
  ui.type_into_slider(page_item("Volume"), "50");
  ui.type_into_slider(page_item("Latency"), "10");
  ui.click(page_item("Sound"));
  const std::optional<Settings> out = taken();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->audio.volume, 0.5f);
  EXPECT_EQ(out->audio.latency_ms, 20u);
  EXPECT_FALSE(out->audio.enabled);
  Settings expected;
  expected.microphone.gain = 3;
  expect_restored(expected);
}

TEST_F(SettingsPage, EnhancementsAreDimmedWhileOriginalIsOn) {
  open(kEnhancements, Settings());
  // An unreported combo gives an empty rectangle, and the width check then ends the test before
  // the colour checks run on an area of no size.
  const ImRect combo = ui.reported("Internal resolution").value_or(ImRect());
  ASSERT_GT(combo.GetWidth(), 0.0f);
  const ImU32 frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
  // A disabled item is drawn in the same frame colour with its alpha multiplied by DisabledAlpha,
  // so finding one colour and not the other tells the two states apart.
  const ImU32 dimmed = ImGui::GetColorU32(ImGuiCol_FrameBg, ImGui::GetStyle().DisabledAlpha);
  EXPECT_TRUE(ui.drew_colour(dimmed, combo));
  EXPECT_FALSE(ui.drew_colour(frame, combo));
  ui.click(page_item("Internal resolution"));
  EXPECT_FALSE(ui.window_open("##Combo_00"));
  EXPECT_FALSE(taken());

  // Enabled in the frame that turned "Original" off, and opens at once.
  ui.click(page_item("Original"));
  EXPECT_TRUE(ui.drew_colour(frame, combo));
  ui.click(page_item("Internal resolution"));
  EXPECT_TRUE(ui.window_open("##Combo_00"));
  // Entries count from 0 and scales from 1, so entry 2 stores a render scale of 3.
  ui.click(combo_entry(2, "3x (768x576)"));
  const std::optional<Settings> out = taken();
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->enhancements.original);
  EXPECT_EQ(out->enhancements.render_scale, 3);
  EXPECT_TRUE(shows("3x (768x576)"));
  EXPECT_FALSE(ui.exists(page_item("Restore defaults")));
}

}  // namespace
}  // namespace mvale::test
