// The "Settings" window headless: its frame around the pages, page turning, the bottom
// buttons and when it closes, driven through ImGui's input as a player would.
#include "app/settings_window.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_ui/imgui/overlay_ui.h"
#include "overlay_harness.h"

namespace mvale {
namespace {

using test::OverlayHarness;

class SettingsWindow : public testing::Test {
 protected:
  void SetUp() override { state.set_open(true); }

  // A harness drawing the window at `scale` in the overlay style.
  std::unique_ptr<OverlayHarness> window(ImVec2 display = ImVec2(1280, 720), float scale = 1.0f) {
    auto ui = std::make_unique<OverlayHarness>([this, scale] { draw_settings_window(state, scale); }, display);
    apply_overlay_style(ImGui::GetStyle(), scale);
    ImGui::GetIO().FontGlobalScale = scale;
    ui->frame();
    harness = ui.get();
    return ui;
  }
  // Where the window or a helper in it drew in the last frame, by the name it reported.
  ImRect item(const std::string& name) {
    const std::optional<ImRect> found = harness->reported(name);
    EXPECT_TRUE(found.has_value()) << name;
    return found.value_or(ImRect());
  }

  std::vector<OverlayAction> actions() { return state.take_actions(); }

  OverlayState state{Settings()};
  OverlayHarness* harness = nullptr;
};

TEST_F(SettingsWindow, IsCentredAtItsSizeOrWhatTheDisplayLeaves) {
  struct Case {
    ImVec2 display;
    float scale;
    ImVec2 size;
  };
  for (const Case& c : {Case{{1280, 720}, 1, {900, 640}}, Case{{800, 600}, 1, {752, 552}},
                        Case{{3840, 2160}, 2, {1800, 1280}}}) {
    auto ui = window(c.display, c.scale);
    const ImRect w = item("Settings");
    EXPECT_FLOAT_EQ(w.GetWidth(), c.size.x) << c.display.x;
    EXPECT_FLOAT_EQ(w.GetHeight(), c.size.y) << c.display.x;
    EXPECT_FLOAT_EQ(w.GetCenter().x, c.display.x / 2) << c.display.x;
    EXPECT_FLOAT_EQ(w.GetCenter().y, c.display.y / 2) << c.display.x;
    // The nine sidebar rows, and the page's header (the last "Display" reported) right of them.
    for (const char* title : kOverlayPageTitles) EXPECT_TRUE(harness->reported(title).has_value()) << title;
    EXPECT_GT(item("Display").Min.x, item("Advanced").Max.x);
    EXPECT_GT(item("Display").GetWidth(), item("Advanced").GetWidth());
  }
}

TEST_F(SettingsWindow, PagesTurnByKeysAndShouldersAndWrapAround) {
  auto ui = window();
  ASSERT_EQ(state.page, 0);
  ui->press_key(SDL_SCANCODE_PAGEUP);
  EXPECT_EQ(state.page, 8);
  ui->press_key(SDL_SCANCODE_PAGEDOWN);
  EXPECT_EQ(state.page, 0);
  ui->press_key(SDL_SCANCODE_E);
  EXPECT_EQ(state.page, 1);
  ui->press_key(SDL_SCANCODE_Q);
  EXPECT_EQ(state.page, 0);
  ui->press_nav(ImGuiNavInput_FocusPrev);
  EXPECT_EQ(state.page, 8);
  ui->press_nav(ImGuiNavInput_FocusNext);
  EXPECT_EQ(state.page, 0);
  ui->frame();
  EXPECT_TRUE(harness->reported("Display").has_value());  // the header of the page shown

  // A page asked for from outside: one past the last is no page.
  state.requested_page.store(12);
  ui->frame();
  EXPECT_EQ(state.page, 0);
  EXPECT_EQ(state.requested_page.load(), -1);
  state.requested_page.store(4);
  ui->frame();
  EXPECT_EQ(state.page, 4);
  ui->press_key(SDL_SCANCODE_PAGEDOWN);
  EXPECT_EQ(state.page, 5);
}

TEST_F(SettingsWindow, ASidebarRowShowsItsPage) {
  auto ui = window();
  ui->click_at(item("Saves").GetCenter());
  EXPECT_EQ(state.page, 6);
  ui->frame();
  // The Saves header is drawn in the page, right of the sidebar.
  EXPECT_GT(item("Saves").Min.x, item("Display").Min.x);
}

TEST_F(SettingsWindow, QuitAtOnceRestartAfterTheConfirmation) {
  auto ui = window();
  ui->click({"Settings", "Quit game"});
  EXPECT_EQ(actions(), (std::vector<OverlayAction>{{kQuitGame, ""}}));

  ui->click({"Settings", "Restart game"});
  EXPECT_TRUE(ui->window_open("Restart the game?"));
  EXPECT_TRUE(actions().empty());
  ui->click({"Restart the game?", "Cancel"});
  EXPECT_FALSE(ui->window_open("Restart the game?"));
  EXPECT_TRUE(actions().empty());

  // Escape closes the confirmation alone.
  ui->click({"Settings", "Restart game"});
  state.close_requested.store(true);  // what the App does with Escape
  ui->press_key(SDL_SCANCODE_ESCAPE);
  ui->frames(2);
  EXPECT_FALSE(ui->window_open("Restart the game?"));
  EXPECT_TRUE(state.open.load());
  EXPECT_TRUE(actions().empty());

  ui->click({"Settings", "Restart game"});
  ui->click({"Restart the game?", "Restart"});
  EXPECT_FALSE(ui->window_open("Restart the game?"));
  EXPECT_EQ(actions(), (std::vector<OverlayAction>{{kRestartGame, ""}}));
  EXPECT_TRUE(state.open.load());
}

TEST_F(SettingsWindow, EscapeThePadsEastButtonTheCloseButtonAndCloseEachClose) {
  struct Case {
    const char* how;
    void (*close)(OverlayHarness&, OverlayState&);
  };
  const Case cases[] = {
      {"Escape", [](OverlayHarness& ui, OverlayState& s) {
         s.close_requested.store(true);
         ui.frame();
       }},
      {"east", [](OverlayHarness& ui, OverlayState&) { ui.press_nav(ImGuiNavInput_Cancel); }},
      {"close box", [](OverlayHarness& ui, OverlayState&) { ui.click({"Settings", "#CLOSE"}); }},
      {"Close", [](OverlayHarness& ui, OverlayState&) { ui.click({"Settings", "Close"}); }},
  };
  for (const Case& c : cases) {
    state.set_open(true);
    auto ui = window();
    ui->frames(2);
    ASSERT_TRUE(state.open.load()) << c.how;
    c.close(*ui, state);
    EXPECT_FALSE(state.open.load()) << c.how;
  }
}

TEST_F(SettingsWindow, NoticesAreRedForWarningsGreenOtherwise) {
  auto ui = window();
  state.show_notice("Choose a key with a unique name. F1 opens settings.", true);
  ui->frame();
  // The notice line, above the bottom buttons (the page's title is green too).
  const ImRect w = item("Settings");
  const ImRect all(ImVec2(w.Min.x, w.Max.y - 120), w.Max);
  EXPECT_NE(ui->text().find("Choose a key with a unique name."), std::string::npos);
  EXPECT_TRUE(ui->drew_colour(rgb(kWarningTextColour), all));
  EXPECT_FALSE(ui->drew_colour(rgb(kGoodTextColour), all));
  state.show_notice("Taking a frame capture...", false);
  ui->frame();
  EXPECT_TRUE(ui->drew_colour(rgb(kGoodTextColour), all));
  EXPECT_FALSE(ui->drew_colour(rgb(kWarningTextColour), all));
  // Reopening clears the notice.
  state.set_open(false);
  state.set_open(true);
  ui->frame();
  EXPECT_EQ(ui->text().find("Taking a frame capture..."), std::string::npos);
}

TEST_F(SettingsWindow, ANewOwnerNameAsksForARestartBesideOrAboveTheButtons) {
  {
    auto ui = window();
    state.draft.profile.nickname = "Someone";
    ui->frame();
    EXPECT_NE(ui->text().find("Restart to apply the owner profile."), std::string::npos);
    EXPECT_TRUE(ui->drew_colour(rgb(kAmberTextColour), ImRect(ImVec2(0, 0), ImVec2(1280, 720))));
    EXPECT_EQ(state.footer_rows, 1);
  }
  // Too narrow for the notice and the buttons on one row: the page area gives up a row.
  state.draft.profile.nickname = "Player";
  auto ui = window(ImVec2(560, 600));
  const float page_bottom = item("Settings").Max.y;
  state.draft.profile.nickname = "Someone";
  ui->frame();
  EXPECT_EQ(state.footer_rows, 2);
  ui->frame();
  EXPECT_EQ(state.footer_rows, 2);
  EXPECT_FLOAT_EQ(item("Settings").Max.y, page_bottom);  // the window keeps its size
}

TEST_F(SettingsWindow, PageBuffersComeFromTheDraftWhenTheOverlayOpens) {
  state.draft.profile.nickname = std::string(80, 'n');
  state.draft.clock.offset_seconds = -(2 * 86400 + 3 * 3600 + 4 * 60 + 5);
  state.draft.microphone.gain = 2.5f;
  auto ui = window();
  EXPECT_EQ(std::string(state.name_buffer), std::string(63, 'n'));
  EXPECT_EQ(state.offset_days, -2);
  EXPECT_EQ(state.offset_hours, -3);
  EXPECT_EQ(state.offset_minutes, -4);
  EXPECT_EQ(state.gain_at_open, 2.5f);
  // Not again while it stays open.
  state.offset_days = 9;
  ui->frame();
  EXPECT_EQ(state.offset_days, 9);
}

// Without a file dialog the path is typed into a modal over the window: a path that is not
// whole is refused there, a whole one answers once, and Cancel, Escape, an empty path or
// the overlay's closing answer with a cancel.
TEST_F(SettingsWindow, APathTypedWhereThereIsNoFileDialog) {
  auto ui = window();
  TypedPathDialogs dialogs(state);
  std::vector<DialogResult> answers;
  const auto ask = [&](DialogKind kind) {
    return dialogs.show({.kind = kind, .default_name = "marrowvale.sav"},
                        [&answers](DialogResult r) { answers.push_back(std::move(r)); });
  };
  const auto retype = [&](std::string_view text) {
    ui->click({"Choose a save file", "##path"});
    ui->press_key(SDL_SCANCODE_A, true);
    ui->press_key(SDL_SCANCODE_DELETE);
    if (!text.empty()) ui->type_text(text);
  };

  ASSERT_TRUE(ask(DialogKind::open_file));
  EXPECT_FALSE(ask(DialogKind::save_file));  // one at a time
  ui->frames(2);
  ASSERT_TRUE(ui->window_open("Choose a save file"));
  EXPECT_NE(ui->text().find("Type the whole path of the save file to import."), std::string::npos);
  retype("saves/old.sav");
  ui->press_key(SDL_SCANCODE_RETURN);
  ui->frame();
  EXPECT_NE(ui->text().find("Type the whole path, beginning with /."), std::string::npos);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(dialogs.dialog_open());
  retype("/home/player/old save.sav");
  ui->press_key(SDL_SCANCODE_RETURN);
  ui->frame();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].path, "/home/player/old save.sav");
  EXPECT_EQ(answers[0].error, "");
  EXPECT_FALSE(dialogs.dialog_open());
  EXPECT_FALSE(ui->window_open("Choose a save file"));

  // An export offers the default name where the game runs; each way out is a cancel, and
  // Escape leaves the settings window open.
  struct Way {
    const char* how;
    std::function<void()> end;
  };
  const Way ways[] = {
      {"Cancel", [&] { ui->click({"Choose a save file", "Cancel"}); }},
      {"Escape", [&] {
         state.close_requested.store(true);  // what the App does with Escape
         ui->press_key(SDL_SCANCODE_ESCAPE);
       }},
      {"empty", [&] {
         retype("");
         ui->click({"Choose a save file", "Export"});
       }},
      {"overlay closed", [&] { state.set_open(false); }},
  };
  for (const Way& way : ways) {
    answers.clear();
    state.set_open(true);
    ASSERT_TRUE(ask(DialogKind::save_file)) << way.how;
    ui->frames(2);
    EXPECT_EQ(std::string(state.typed_path.data()), (std::filesystem::current_path() / "marrowvale.sav").string());
    way.end();
    ui->frames(2);
    ASSERT_EQ(answers.size(), 1u) << way.how;
    EXPECT_EQ(answers[0].path, "") << way.how;
    EXPECT_FALSE(dialogs.dialog_open()) << way.how;
    if (std::string_view(way.how) != "overlay closed") EXPECT_TRUE(state.open.load()) << way.how;
  }
}

// Dialogs that go while a path is asked for leave the field and never answer.
TEST_F(SettingsWindow, ATypedPathDroppedWithItsDialogs) {
  auto ui = window();
  int answers = 0;
  {
    TypedPathDialogs dialogs(state);
    ASSERT_TRUE(dialogs.show({}, [&answers](DialogResult) { ++answers; }));
    ui->frames(2);
    ASSERT_TRUE(ui->window_open("Choose a save file"));
  }
  ui->frames(2);
  EXPECT_FALSE(ui->window_open("Choose a save file"));
  state.set_open(false);
  EXPECT_EQ(answers, 0);
}

TEST(SettingsPages, WrapAroundTheNine) {
  EXPECT_EQ(previous_page(0), 8);
  EXPECT_EQ(next_page(8), 0);
  EXPECT_EQ(next_page(4), 5);
  EXPECT_STREQ(kOverlayPageTitles[4], "Controls");
  EXPECT_STREQ(kOverlayPageTitles[8], "Advanced");
}

}  // namespace
}  // namespace mvale
