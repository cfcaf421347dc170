// The Profile, Saves and Advanced pages in the real settings window, driven headless.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/overlay_state.h"
#include "app/settings_pages.h"
#include "app/settings_window.h"
#include "host_ui/imgui/overlay_ui.h"
#include "overlay_harness.h"

namespace mvale {
namespace {

// Page numbers as requested_page takes them; after a frame state.page holds the same number.
constexpr int kProfile = 5;
constexpr int kSaves = 6;
constexpr int kAdvanced = 8;
constexpr const char* kNameRefused = "Use 1 to 10 characters.";
constexpr const char* kDateRefused = "The date must be from 2000 through 2099.";
constexpr s64 kDay = 86400;
// 2025-06-01 12:00 local time, as seconds since 1970 counted as if UTC.
constexpr s64 kJune2025Noon = 1748779200;

// One settings window with a fixed clock. The clock is set through a free function and not kept in
// this object, so two of these must not be alive at once: the first to go would release the clock
// for the other. It is fixed before the first frame, and that frame is what turns requested_page
// into the current page.
struct Overlay {
  explicit Overlay(int page, const Settings& settings = Settings(), ImVec2 display = ImVec2(1280, 720))
      : state(settings), ui([this] { draw_settings_window(state, 1.0f); }, display) {
    fix_profile_clock(kJune2025Noon);
    state.set_open(true);
    state.requested_page.store(page);
    ui.frame();
  }
  ~Overlay() { fix_profile_clock(std::nullopt); }
  // Takes the pending change as the App would and fails the test when none is waiting, so call it
  // only after an edit that changes a setting.
  Settings draft_applied() {
    Settings s;
    EXPECT_TRUE(state.take_changed_settings(s));
    return s;
  }
  // The App hands over a status; the next frame shows it.
  void show(const OverlayStatus& status) {
    state.set_status(status);
    ui.frame();
  }
  bool shows(const std::string& text) const { return ui.text().find(text) != std::string::npos; }
  // Replaces a text field's whole text, as a player selecting all and typing would.
  void retype(const std::vector<std::string>& field, std::string_view text) {
    ui.click(field);
    ui.press_key(SDL_SCANCODE_A, true);
    // With everything selected, typed text replaces the old value. Typing an empty string would
    // leave the selection standing, hence the Delete key for that case.
    if (text.empty()) {
      ui.press_key(SDL_SCANCODE_DELETE);
    } else {
      ui.type_text(text);
    }
  }

  // The state has to stay declared before the harness: members are built in this order and
  // destroyed in reverse, and the harness's draw function reads the state.
  OverlayState state;
  test::OverlayHarness ui;
};

// Paths of ImGui labels, the window part first. What follows "##" is not displayed but still
// identifies the widget, which is how the unlabelled number fields are reached.
const std::vector<std::string> kName = {"Settings/page", "Name"};
const std::vector<std::string> kDays = {"Settings/page", "##days"};
const std::vector<std::string> kHours = {"Settings/page", "##hours"};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ProfilePage, TheNameTakesOneToTenCharacters) {
  Overlay o(kProfile);
  ASSERT_EQ(o.state.page, kProfile);
  EXPECT_STREQ(o.state.name_buffer, "Player");
  o.retype(kName, "ABCDEFGHIJ");
  EXPECT_EQ(o.state.draft.profile.nickname, "ABCDEFGHIJ");
  EXPECT_FALSE(o.shows(kNameRefused));
  // No click comes first: the field still has the focus from retype, so the letter is appended to
  // the ten already there.
  o.ui.type_text("K");  // the eleventh
  // The field and the draft part ways here: the field's text is refused, while the draft keeps the
  // last name that was accepted. The empty name below behaves the same.
  EXPECT_EQ(o.state.draft.profile.nickname, "ABCDEFGHIJ");
  EXPECT_TRUE(o.shows(kNameRefused));
  EXPECT_TRUE(o.ui.drew_colour(rgb(kWarningTextColour), ImRect(0, 0, 1280, 720)));
  o.retype(kName, "");
  EXPECT_STREQ(o.state.name_buffer, "");
  EXPECT_TRUE(o.shows(kNameRefused));
  EXPECT_EQ(o.state.draft.profile.nickname, "ABCDEFGHIJ");
  // Typing "q" and "e" into the field names no page.
  o.retype(kName, "qeq");
  EXPECT_EQ(o.state.page, kProfile);
  EXPECT_EQ(o.draft_applied().profile.nickname, "qeq");
  // Reopening forgets what was never stored.
  o.retype(kName, "");
  o.state.set_open(false);
  o.state.set_open(true);
  o.ui.frame();
  EXPECT_STREQ(o.state.name_buffer, "qeq");
  EXPECT_FALSE(o.shows(kNameRefused));
}

// Characters outside the Basic Multilingual Plane count one unit each. This ImGui types
// only the plane's characters, so such a name comes from the settings file.
TEST(ProfilePage, ANameOutsideTheBasicPlaneCountsACharacterAUnit) {
  const std::string grin = "\xF0\x9F\x98\x80";
  Settings s;
  // Ten characters of four UTF-8 bytes each. A count of bytes would give 40 and a count of UTF-16
  // units 20, so the name passes only if whole characters are counted.
  s.profile.nickname = repeat(grin, 10);
  Overlay o(kProfile, s);
  EXPECT_EQ(o.state.name_buffer, repeat(grin, 10));
  EXPECT_FALSE(o.shows(kNameRefused));
  // Goes around ImGui's input and needs 45 bytes of buffer: 11 times 4 and the terminator. The
  // refusal after the next frame shows that the buffer's content is judged even when no key was
  // pressed.
  std::strcpy(o.state.name_buffer, repeat(grin, 11).c_str());
  o.ui.frame();
  EXPECT_TRUE(o.shows(kNameRefused));
  EXPECT_EQ(o.state.draft.profile.nickname, repeat(grin, 10));
}

TEST(ProfilePage, TheBirthdayKeepsToTheMonth) {
  Overlay o(kProfile);
  // Opens a combo and picks an entry from its popup, which ImGui names ##Combo_00 at the outermost
  // level. The index counts from 0, so March is 2 although the profile stores month 3. A failed
  // ASSERT leaves only this lambda; the test itself goes on.
  auto pick = [&](const char* combo, int index, const char* item) {
    o.ui.activate({"Settings/page", combo});
    ASSERT_TRUE(o.ui.window_open("##Combo_00")) << combo;
    o.ui.activate({"##Combo_00", "#" + std::to_string(index), item});
  };
  pick("##month", 2, "March");
  pick("Birthday", 30, "31");
  EXPECT_EQ(o.state.draft.profile.birth_month, 3);
  EXPECT_EQ(o.state.draft.profile.birth_day, 31);
  // The 31st does not exist in February, so the day drops to 29, the month's length in a leap
  // year.
  pick("##month", 1, "February");
  EXPECT_EQ(o.state.draft.profile.birth_day, 29);
  pick("##month", 3, "April");
  EXPECT_EQ(o.state.draft.profile.birth_month, 4);
  // April has 30 days, so 29 fits and stays. The 31 chosen earlier is not remembered.
  EXPECT_EQ(o.state.draft.profile.birth_day, 29);
  pick("Favorite color", 9, "Sea green");
  pick("Language", 3, "German");
  const Settings s = o.draft_applied();
  // Colour and language are stored as the entry's index from 0, unlike the month and day.
  EXPECT_EQ(s.profile.colour, 9);
  EXPECT_EQ(s.profile.language, 3);
}

// The restart notice sits beside the buttons, or above them when they do not fit.
TEST(ProfilePage, TheRestartNoticeMovesAboveTheButtonsWhenNarrow) {
  for (const float width : {1280.0f, 560.0f}) {
    SCOPED_TRACE(width);
    Overlay o(kProfile, Settings(), ImVec2(width, 720));
    EXPECT_FALSE(o.shows("Restart to apply the owner profile."));
    o.retype(kName, "Robin");
    o.ui.frame();
    EXPECT_TRUE(o.shows("Restart to apply the owner profile."));
    // The 1000 merely tells the two tested widths apart; it is not the width at which the window
    // changes its layout.
    EXPECT_EQ(o.state.footer_rows, width > 1000 ? 1 : 2);
  }
}

TEST(ProfilePage, TheClockOffsetKeepsTheGameIn2000To2099) {
  Overlay o(kProfile);
  struct Case {
    const std::vector<std::string>* field;
    const char* typed;
    // What the field holds after typing, which differs from the typed number when it is clamped:
    // 40000 days become 36500 and -30 hours become -23.
    s32 field_after;
    s64 stored;  // the offset after typing
    bool refused;
  };
  // The fixed clock stands at noon, 9283 days after 2000-01-01, and 2100-01-01 is day 36525. The
  // offsets allowed at that hour therefore run from -9283 to 36525 - 9283 - 1 = 27241 days. A
  // refused row expects the stored offset of the row before it.
  const Case cases[] = {
      {&kDays, "-9283", -9283, -9283 * kDay, false},                                                // 2000-01-01 12:00
      {&kDays, "-9284", -9284, -9283 * kDay, true},                                                 // 1999-12-31
      {&kDays, "27241", 27241, 27241 * kDay, false}, {&kDays, "27242", 27242, 27241 * kDay, true},  // 2100-01-01
      {&kDays, "40000", 36500, 27241 * kDay, true},  // clamped, and still too late
      {&kDays, "10", 10, 10 * kDay, false},          {&kHours, "-30", -23, 10 * kDay - 23 * 3600, false},
  };
  // All rows act on the same window, so their order matters: the hours row adds to the 10 days
  // typed just before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    o.retype(*c.field, c.typed);
    o.ui.frame();
    EXPECT_EQ(c.field == &kDays ? o.state.offset_days : o.state.offset_hours, c.field_after);
    EXPECT_EQ(o.state.draft.clock.offset_seconds, c.stored);
    EXPECT_EQ(o.shows(kDateRefused), c.refused);
  }
  EXPECT_EQ(o.draft_applied().clock.offset_seconds, 10 * kDay - 23 * 3600);
  o.retype(kDays, "-9284");
  o.ui.frame();
  ASSERT_TRUE(o.shows(kDateRefused));
  // Reopening forgets a date that was never stored.
  o.state.set_open(false);
  o.state.set_open(true);
  o.ui.frame();
  // The stored offset is 10 days less 23 hours, or 781200 seconds. Reopening splits it anew into 9
  // days (777600) and 1 hour (3600), so the fields differ from what was typed though the offset is
  // the same.
  EXPECT_EQ(o.state.offset_days, 9);
  EXPECT_EQ(o.state.offset_hours, 1);
  EXPECT_FALSE(o.shows(kDateRefused));
  // With the hours field now at 1 this means 1999-12-31 13:00, still before the first allowed
  // date.
  o.retype(kDays, "-9284");
  o.ui.frame();
  ASSERT_TRUE(o.shows(kDateRefused));
  o.ui.activate({"Settings/page", "Use this PC's time"});
  o.ui.frame();
  EXPECT_FALSE(o.shows(kDateRefused));
  EXPECT_EQ(o.state.offset_days, 0);
  EXPECT_EQ(o.state.offset_hours, 0);
  EXPECT_EQ(o.draft_applied().clock.offset_seconds, 0);
}

TEST(ProfilePage, RestoreDefaultsKeepsTheClock) {
  Settings s;
  // Only the profile and the clock differ from the defaults, so the comparison of whole settings
  // below proves that the profile is reset completely and the offset survives.
  s.profile = {"Robin", 12, 24, 7, 4};
  s.clock.offset_seconds = 3 * kDay;
  Overlay o(kProfile, s);
  EXPECT_STREQ(o.state.name_buffer, "Robin");
  EXPECT_EQ(o.state.offset_days, 3);
  o.ui.activate({"Settings/page", "Restore defaults"});
  const Settings applied = o.draft_applied();
  Settings expected;
  expected.clock.offset_seconds = 3 * kDay;
  EXPECT_EQ(applied, expected);
  // The name field has its own buffer beside the draft, which must be refilled along with it.
  EXPECT_STREQ(o.state.name_buffer, "Player");
}

TEST(SavesAndAdvancedPages, ButtonsQueueTheirRequests) {
  struct Case {
    int page;
    const char* button;
    u8 kind;
  };
  const Case cases[] = {{kSaves, "Import...", 0},
                        {kSaves, "Export...", 1},
                        {kSaves, "Open player folder", 8},
                        {kAdvanced, "Start recording", 4},
                        {kAdvanced, "Capture frame (F9)", 6},
                        {kAdvanced, "Capture performance (F10)", 7},
                        {kAdvanced, "Open folder", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // A fresh window for each button, so the queue can hold nothing but that button's request.
    Overlay o(c.page);
    o.ui.activate({"Settings/page", c.button});
    EXPECT_EQ(o.state.take_actions(), (std::vector<OverlayAction>{{c.kind, ""}}));
    Settings unchanged;
    // A request travels through the action queue alone and must not count as a changed setting.
    EXPECT_FALSE(o.state.take_changed_settings(unchanged));
  }
  // While a recording runs the button stops it and the script's place shows beside it.
  Overlay o(kAdvanced);
  OverlayStatus status;
  status.input_recording = true;
  status.input_recording_text = "data/user/scripts/session_1.txt";
  status.diagnostics_text = "VBlank 12 of the game (59.83 Hz).";
  status.debug_folder_text = "/games/gf/data/local/debug";
  o.show(status);
  EXPECT_TRUE(o.shows("VBlank 12 of the game (59.83 Hz)."));
  EXPECT_TRUE(o.shows("data/user/scripts/session_1.txt"));
  EXPECT_TRUE(o.shows("/games/gf/data/local/debug"));
  // The label follows input_recording from the status: the same place offered "Start recording"
  // with kind 4 and now queues kind 5.
  o.ui.activate({"Settings/page", "Stop recording"});
  EXPECT_EQ(o.state.take_actions(), (std::vector<OverlayAction>{{5, ""}}));
  // The two checkboxes take the other route, through the settings. Both start unticked, so one
  // activation turns each on.
  o.ui.activate({"Settings/page", "Write a microphone diagnostic on exit"});
  o.ui.activate({"Settings/page", "F12 also saves each screen separately"});
  const Settings applied = o.draft_applied();
  EXPECT_TRUE(applied.microphone.diagnostic);
  EXPECT_TRUE(applied.screenshots.singles);
}

TEST(SavesAndAdvancedPages, TheSaveTexts) {
  Overlay o(kSaves);
  OverlayStatus status;
  status.save_path_text = "data/user/save/marrowvale.sav";
  status.game_folder_text = "The game folder: /games/gf";
  o.show(status);
  EXPECT_TRUE(o.shows("data/user/save/marrowvale.sav"));
  EXPECT_TRUE(o.shows("The game folder: /games/gf"));
  // The search is for a part of the text, so this rules out a sentence with any count while
  // save_writes_text is empty.
  EXPECT_FALSE(o.shows("Written"));
  status.save_writes_text = "Written 3 times this session.";
  o.show(status);
  EXPECT_TRUE(o.shows("Written 3 times this session."));
}

TEST(SavesAndAdvancedPages, RestoreAllDefaultsKeepsTheClipsAlone) {
  // Puts values other than the defaults into many groups. The microphone group gets both clips and
  // a gain, because a restore has to reset the one and keep the other.
  Settings s;
  s.profile.nickname = "Robin";
  s.layout.kind = 2;
  s.buttons.keys["A"] = "Space";
  s.audio.volume = 0.25f;
  s.clock.offset_seconds = 2 * kDay + 3600;
  s.microphone.clips = {{"1", "clip_1_a.wav"}, {"T", "clip_T_b.wav"}};
  s.microphone.gain = 4;
  s.window.position = std::pair{10, 20};
  for (const char* closing : {"Cancel", "Escape"}) {
    SCOPED_TRACE(closing);
    Overlay o(kAdvanced, s);
    o.ui.activate({"Settings/page", "Restore all defaults..."});
    ASSERT_TRUE(o.ui.window_open("Restore all defaults"));
    EXPECT_TRUE(o.shows("Every setting returns to its default. Your save and clips are kept."));
    if (std::string_view(closing) == "Cancel") {
      o.ui.activate({"Restore all defaults", "Cancel"});
    } else {
      o.ui.press_key(SDL_SCANCODE_ESCAPE);
    }
    o.ui.frame();
    EXPECT_FALSE(o.ui.window_open("Restore all defaults"));
    // Escape may close only the question, not the settings window behind it.
    EXPECT_TRUE(o.state.open.load());
    EXPECT_EQ(o.state.draft, s);
    Settings unchanged;
    EXPECT_FALSE(o.state.take_changed_settings(unchanged));
  }
  Overlay o(kAdvanced, s);
  o.ui.activate({"Settings/page", "Restore all defaults..."});
  o.ui.activate({"Restore all defaults", "Restore"});
  o.ui.frame();
  EXPECT_FALSE(o.ui.window_open("Restore all defaults"));
  // Unlike the Profile page's own restore, this one resets the clock offset too; the clips are all
  // that is carried over.
  Settings expected;
  expected.microphone.clips = s.microphone.clips;
  EXPECT_EQ(o.draft_applied(), expected);
  EXPECT_STREQ(o.state.name_buffer, "Player");
  // The offset of 2 days and 1 hour must leave the edit fields as well as the draft.
  EXPECT_EQ(o.state.offset_days, 0);
  EXPECT_EQ(o.state.offset_hours, 0);
  EXPECT_EQ(o.state.offset_minutes, 0);
}

}  // namespace
}  // namespace mvale
