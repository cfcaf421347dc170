#pragma once
// The settings window open on one page in the headless harness, over the settings and
// status the App handed over; what comes back is what the App would take.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/overlay_state.h"
#include "app/settings_window.h"
#include "overlay_harness.h"

namespace mvale::test {

using Path = std::vector<std::string>;

// The pages by their index in the sidebar.
enum Page : s32 {
  kDisplay = 0,
  kTouch = 1,
  kMicrophone = 2,
  kAudio = 3,
  kControls = 4,
  kProfile = 5,
  kSaves = 6,
  kEnhancements = 7,
  kAdvanced = 8
};

// An item the page drew, and an entry of the list of the combo box open over the window.
inline Path page_item(const std::string& label) { return {"Settings/page", label}; }
inline Path combo_entry(int index, const std::string& text) {
  return {"##Combo_00", "#" + std::to_string(index), text};
}

class SettingsPage : public testing::Test {
 protected:
  void open(s32 page, const Settings& settings, OverlayStatus status = {}) {
    state.load_settings(settings);
    state.set_status(std::move(status));
    state.requested_page.store(page);
    state.set_open(true);
    ui.frames(2);
  }
  // What the App takes after the frames so far; nothing when no edit came back.
  std::optional<Settings> taken() {
    Settings out;
    if (!state.take_changed_settings(out)) return std::nullopt;
    return out;
  }
  // Opens the page's combo box and picks an entry of its list.
  void choose(const std::string& combo, int index, const std::string& entry) {
    ui.click(page_item(combo));
    ui.click(combo_entry(index, entry));
  }
  // "Restore defaults" hands back `expected`.
  void expect_restored(const Settings& expected) {
    ui.click(page_item("Restore defaults"));
    const std::optional<Settings> out = taken();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, expected);
  }
  bool shows(const std::string& text) const { return ui.text().find(text) != std::string::npos; }

  OverlayState state{Settings()};
  OverlayHarness ui{[this] { draw_settings_window(state, 1.0f); }};
};

}  // namespace mvale::test
