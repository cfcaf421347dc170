// The Controls page in the real settings window, driven headless: what it shows of
// every binding, and what its captures, resets and clears leave for the App.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/overlay_state.h"
#include "app/settings_pages.h"
#include "app/settings_window.h"
#include "host_ui/imgui/overlay_ui.h"
#include "overlay_harness.h"

namespace mvale {
namespace {

constexpr int kControls = 4;
constexpr int kMicrophone = 2;

// The overlay open on one page, as the App opens it. The bindings table is seen through
// what its buttons report of themselves: a table that scrolls is a window of its own,
// where the harness's focus cannot find items.
struct Overlay {
  explicit Overlay(int page, const Settings& settings = Settings()) : state(settings) {
    set_ui_item_hook(&Overlay::record, this);
    state.set_open(true);
    state.requested_page.store(page);
    ui.frame();
  }
  ~Overlay() { set_ui_item_hook(nullptr, nullptr); }
  // What the App takes after the frames so far; false when nothing changed.
  bool applied(Settings& out) { return state.take_changed_settings(out); }
  std::vector<std::string> binding(int row, const std::string& caption, const char* id = "key") const {
    return {"Settings/page", "bindings", "#" + std::to_string(row), caption + "##" + id};
  }
  // The table's rows in the next frame, each the labels of its buttons: the key binding,
  // its small button when shown, the pad binding, its small button.
  std::vector<std::vector<std::string>> rows() {
    reported.clear();
    ui.frame();
    std::vector<std::vector<std::string>> out;
    for (const std::string& name : reported) {
      if (name.ends_with("##key")) out.emplace_back();
      if (!out.empty() && name.find("##") != std::string::npos) out.back().push_back(name);
    }
    return out;
  }

  static void record(std::string_view name, ImVec2, ImVec2, void* self) {
    static_cast<Overlay*>(self)->reported.emplace_back(name);
  }

  OverlayState state;
  test::OverlayHarness ui{[this] { draw_settings_window(state, 1.0f); }};
  std::vector<std::string> reported;
};

using Row = std::vector<std::string>;

bool shows_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

TEST(ControlsPage, PadLabels) {
  EXPECT_EQ(pad_binding_label("b, leftshoulder,zz"), "East (B / Circle), Left shoulder, zz");
  EXPECT_EQ(pad_binding_label(""), "");
  EXPECT_EQ(pad_binding_label(" , ,,"), "");
  EXPECT_EQ(pad_binding_label("misc1,touchpad,paddle4,guide"),
            "Extra (capture / mic), Touchpad press, Paddle 4, Guide / Home / PS");
  EXPECT_EQ(pad_binding_label("label A"), "label A");  // the printed-letter preset's own names
  EXPECT_EQ(pad_binding_label("A"), "A");              // names are matched exactly
}

TEST(ControlsPage, FifteenRowsOfBothColumns) {
  Overlay o(kControls);
  ASSERT_EQ(o.state.page, kControls);
  EXPECT_TRUE(shows_in_order(o.ui.text(), {"Letters (arrows, Z X A S)",
                                           "Keyboard",
                                           "Positional (east is A)",
                                           "Gamepad",
                                           "Left stick moves the D-pad",
                                           "Select a binding, then press a key or button. Esc cancels.",
                                           "| DS | Keyboard | | Gamepad | |",
                                           "| A |",
                                           "| B |",
                                           "| X |",
                                           "| Y |",
                                           "| L |",
                                           "| R |",
                                           "| Start |",
                                           "| Select |",
                                           "| Up |",
                                           "| Down |",
                                           "| Left |",
                                           "| Right |",
                                           "| Lid |",
                                           "| Blow |",
                                           "| Push-to-talk |"}))
      << o.ui.text();
  // Nothing has an entry of its own yet: no Reset; the lid, blow and push-to-talk keys can
  // be cleared, their empty pad cells cannot.
  const std::vector<Row> expected = {
      {"X##key", "East (B / Circle)##pad"},
      {"Z##key", "South (A / Cross)##pad"},
      {"S##key", "North (Y / Triangle)##pad"},
      {"A##key", "West (X / Square)##pad"},
      {"Q##key", "Left shoulder##pad"},
      {"W##key", "Right shoulder##pad"},
      {"Return,Keypad Enter##key", "Start / Options##pad"},
      {"Backspace,Right Shift##key", "Back / Select / Share##pad"},
      {"Up##key", "D-pad up##pad"},
      {"Down##key", "D-pad down##pad"},
      {"Left##key", "D-pad left##pad"},
      {"Right##key", "D-pad right##pad"},
      {"F4##key", "Clear##k", "(none)##pad"},
      {"B##key", "Clear##k", "(none)##pad"},
      {"V##key", "Clear##k", "(none)##pad"},
  };
  EXPECT_EQ(o.rows(), expected);
  Settings applied;
  EXPECT_FALSE(o.applied(applied));
}

// A capture of Start's keys: the key replaces the preset's two, "Reset" brings them back.
TEST(ControlsPage, CaptureReplacesTheRowsKeysAndResetRestoresThePresets) {
  Overlay o(kControls);
  o.ui.activate(o.binding(6, "Return,Keypad Enter"));
  EXPECT_TRUE(o.state.capturing);
  EXPECT_EQ(o.state.capture_kind, 1);
  EXPECT_EQ(o.state.capture_index, 6);
  EXPECT_EQ(o.rows()[6], (Row{"press a key...##key", "Start / Options##pad"}));
  o.state.deliver_key("key:Space");
  EXPECT_EQ(o.rows()[6], (Row{"Space##key", "Reset##k", "Start / Options##pad"}));
  Settings applied;
  ASSERT_TRUE(o.applied(applied));
  EXPECT_EQ(applied.buttons.keys, (std::map<std::string, std::string>{{"Start", "Space"}}));
  o.ui.activate({"Settings/page", "bindings", "#6", "Reset##k"});
  ASSERT_TRUE(o.applied(applied));
  EXPECT_TRUE(applied.buttons.keys.empty());
  EXPECT_EQ(o.rows()[6], (Row{"Return,Keypad Enter##key", "Start / Options##pad"}));

  // A pad button sets the row's pad entry; its Reset removes it.
  o.ui.activate(o.binding(0, "East (B / Circle)", "pad"));
  EXPECT_EQ(o.rows()[0], (Row{"X##key", "press a gamepad button...##pad"}));
  o.state.deliver_key("pad:rightstick");
  EXPECT_EQ(o.rows()[0], (Row{"X##key", "Right stick press##pad", "Reset##p"}));
  ASSERT_TRUE(o.applied(applied));
  EXPECT_EQ(applied.buttons.pad, (std::map<std::string, std::string>{{"A", "rightstick"}}));
  o.ui.activate({"Settings/page", "bindings", "#0", "Reset##p"});
  ASSERT_TRUE(o.applied(applied));
  EXPECT_TRUE(applied.buttons.pad.empty());
  // Pressing another binding's button moves the armed capture to it.
  o.ui.activate(o.binding(1, "Z"));
  o.ui.activate(o.binding(102, "V"));
  EXPECT_EQ(o.state.capture_kind, 3);
  EXPECT_EQ(o.state.capture_index, 2);
  EXPECT_EQ(o.rows()[1][0], "Z##key");
}

TEST(ControlsPage, WrongInputsAndCancelsLeaveTheBinding) {
  Overlay o(kControls);
  struct Case {
    std::vector<std::string> button;
    std::string delivered;
    std::string notice;  // empty: none
  };
  struct Shown {
    std::size_t row;
    std::string caption;
  };
  const std::pair<Case, Shown> cases[] = {
      {{o.binding(1, "Z"), "pad:a", "That was not a key: the binding is unchanged."}, {1, "Z##key"}},
      {{o.binding(101, "B"), "pad:y", "That was not a key: the binding is unchanged."}, {13, "B##key"}},
      {{o.binding(2, "North (Y / Triangle)", "pad"), "key:Y",
        "That was not a gamepad button: the binding is unchanged."},
       {2, "S##key"}},
      {{o.binding(1, "Z"), "", ""}, {1, "Z##key"}},  // Escape
  };
  for (const auto& [c, shown] : cases) {
    SCOPED_TRACE(c.delivered);
    o.state.notice.clear();
    o.ui.activate(c.button);
    ASSERT_TRUE(o.state.capturing);
    o.state.deliver_key(c.delivered);
    const std::vector<std::vector<std::string>> rows = o.rows();
    EXPECT_FALSE(o.state.capturing);
    EXPECT_EQ(o.state.notice, c.notice);
    EXPECT_EQ(rows[shown.row][0], shown.caption);  // the caption is the binding again
    Settings applied;
    EXPECT_FALSE(o.applied(applied));
    if (!c.notice.empty()) {
      EXPECT_TRUE(o.state.notice_warning);
      o.ui.frame();
      EXPECT_NE(o.ui.text().find(c.notice), std::string::npos);
      EXPECT_TRUE(o.ui.drew_colour(rgb(kWarningTextColour), ImRect(0, 0, 1280, 720)));
    }
  }
  EXPECT_EQ(o.state.draft, Settings());
}

// The functions' rows: "Clear" empties a key, the cell reads "(none)"; a key bound on
// the Microphone page shows here.
TEST(ControlsPage, FunctionRowsClearAndFollowTheMicrophonePage) {
  Overlay o(kControls);
  o.ui.activate({"Settings/page", "bindings", "#100", "Clear##k"});
  Settings applied;
  ASSERT_TRUE(o.applied(applied));
  EXPECT_EQ(applied.buttons.lid_key, "");
  EXPECT_EQ(o.rows()[12], (Row{"(none)##key", "(none)##pad"}));
  // The lid's pad button, bound and cleared.
  o.ui.activate(o.binding(100, "(none)", "pad"));
  o.state.deliver_key("pad:misc1");
  EXPECT_EQ(o.rows()[12], (Row{"(none)##key", "Extra (capture / mic)##pad", "Clear##p"}));
  o.ui.activate({"Settings/page", "bindings", "#100", "Clear##p"});
  ASSERT_TRUE(o.applied(applied));
  EXPECT_EQ(applied.buttons.lid_pad, "");

  // The push-to-talk key as the Microphone page arms it (kind 3, index 2).
  o.state.requested_page.store(kMicrophone);
  o.ui.frame();
  {
    const std::lock_guard lock(o.state.mutex);
    o.state.capturing = true;
    o.state.capture_kind = 3;
    o.state.capture_index = 2;
  }
  o.state.deliver_key("key:Left Alt");
  o.ui.frame();
  ASSERT_TRUE(o.applied(applied));
  EXPECT_EQ(applied.microphone.push_to_talk_key, "Left Alt");
  o.state.requested_page.store(kControls);
  o.ui.frame();
  EXPECT_EQ(o.rows()[14], (Row{"Left Alt##key", "Clear##k", "(none)##pad"}));
}

TEST(ControlsPage, PresetsAndRestoreDefaults) {
  Settings s;
  s.buttons.keys["A"] = "Space";
  s.buttons.pad["B"] = "x";
  s.buttons.lid_key = "";
  s.buttons.blow_pad = "misc1";
  s.microphone.blow_key = "N";
  s.microphone.push_to_talk_key = "Left Alt";
  s.microphone.gain = 3;
  s.buttons.left_stick_dpad = false;
  Overlay o(kControls, s);
  // The positional keys: every button without an entry of its own follows.
  o.ui.activate({"Settings/page", "Keyboard"});
  ASSERT_TRUE(o.ui.window_open("##Combo_00"));
  o.ui.activate({"##Combo_00", "#1", "Positional (WASD, IJKL)"});
  Settings applied;
  ASSERT_TRUE(o.applied(applied));
  EXPECT_EQ(applied.buttons.keyboard_layout, "positional");
  std::vector<std::vector<std::string>> rows = o.rows();
  EXPECT_EQ(rows[0][0], "Space##key");  // A keeps its own
  EXPECT_EQ(rows[1][0], "K##key");
  EXPECT_EQ(rows[8][0], "W##key");
  o.ui.activate({"Settings/page", "Gamepad"});
  o.ui.activate({"##Combo_00", "#1", "Printed letters"});
  ASSERT_TRUE(o.applied(applied));
  EXPECT_EQ(applied.buttons.gamepad_layout, "labels");
  rows = o.rows();
  EXPECT_EQ(rows[0], (Row{"Space##key", "Reset##k", "label A##pad"}));
  EXPECT_EQ(rows[1], (Row{"K##key", "West (X / Square)##pad", "Reset##p"}));  // B keeps its own

  o.ui.activate({"Settings/page", "Restore defaults"});
  ASSERT_TRUE(o.applied(applied));
  Settings expected;
  expected.microphone.gain = 3;  // not a binding: kept
  EXPECT_EQ(applied, expected);
  rows = o.rows();
  EXPECT_EQ(rows[13][0], "B##key");
  EXPECT_EQ(rows[14][0], "V##key");
}

}  // namespace
}  // namespace mvale
