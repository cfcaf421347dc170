// The settings window's Profile, Saves and Advanced pages: the DS owner profile and the
// game's clock offset; the save file with its import and export; diagnostics, input
// recording, debug captures, two file options and the reset of every setting.
#include "app/settings_pages.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/settings_file.h"
#include "host_ui/imgui/overlay_ui.h"

namespace mvale {
namespace {

// February has 29 days because the birthday is edited without a year.
constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// Marks that no clock is fixed, so this one value cannot itself be used as a fixed time.
constexpr s64 kNoFixedClock = INT64_MIN;
// Atomic, so that fixing the clock on one thread while a page reads it on another is no data race.
std::atomic<s64> g_fixed_clock{kNoFixedClock};

void red_text(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(kWarningTextColour));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// The name is typed into state.name_buffer and reaches the draft only while its length is valid.
// An unfinished or overlong name therefore stays visible in the field while the draft keeps the
// last valid one.
void owner_section(OverlayState& state) {
  ProfileSettings& profile = state.draft.profile;
  section_heading("Owner");
  ImGui::TextDisabled("Takes effect after a restart.");
  if (ImGui::InputText("Name", state.name_buffer, sizeof(state.name_buffer))) {
    // Length is counted in UTF-16 units, not bytes: "é" takes two bytes but counts as one. The
    // limit of 100 merely has to lie above 10 for overlong names to be noticed.
    const std::size_t units = utf8_to_utf16_limited(state.name_buffer, 100).size();
    if (units >= 1 && units <= 10) {
      profile.nickname = state.name_buffer;
      state.draft_changed = true;
    }
  }
  // Counted again in every frame, not just on an edit, so the warning stays for as long as the
  // buffer is invalid.
  const std::size_t units = utf8_to_utf16_limited(state.name_buffer, 100).size();
  if (units < 1 || units > 10) red_text("Use 1 to 10 characters.");

  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::CalcItemWidth();
  static const std::vector<std::string> kMonthItems(std::begin(kMonths), std::end(kMonths));
  // The setting counts months from 1 and the combo from 0. The clamp keeps the index inside both
  // month tables even if the setting holds something else; the clamped month is stored only when
  // the player picks one.
  int month = std::clamp(profile.birth_month, 1, 12) - 1;
  // Month, gap and day add up to one normal item width: 0.68 of it less the gap, the gap, then
  // 0.32.
  ImGui::SetNextItemWidth(0.68f * width - style.ItemInnerSpacing.x);
  if (choice_combo("##month", month, kMonthItems)) {
    profile.birth_month = month + 1;
    // A day the new month lacks moves to its last day: 31 January becomes 30 on choosing April and
    // 29 on choosing February.
    profile.birth_day = std::min(profile.birth_day, kMonthDays[month]);
    state.draft_changed = true;
  }
  ImGui::SameLine(0, style.ItemInnerSpacing.x);
  // Built after the month combo, so a month picked in this frame already has the right number of
  // days.
  std::vector<std::string> days;
  for (int d = 1; d <= kMonthDays[month]; ++d) days.push_back(std::to_string(d));
  int day = profile.birth_day - 1;
  ImGui::SetNextItemWidth(0.32f * width);
  if (choice_combo("Birthday", day, days)) {
    profile.birth_day = day + 1;
    state.draft_changed = true;
  }

  const float swatch = ImGui::GetFrameHeight();
  ImGui::ColorButton("##swatch", rgb_vec(profile_colour_rgb(profile.colour)), ImGuiColorEditFlags_NoTooltip,
                     ImVec2(swatch, swatch));
  ImGui::SameLine(0, style.ItemInnerSpacing.x);
  // Built once, in index order, because the combo's index is the stored colour. The count must
  // match the colour table: profile_colour_name clamps, so a larger one would repeat the last
  // name.
  static const std::vector<std::string> kColours = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) names.emplace_back(profile_colour_name(i));
    return names;
  }();
  ImGui::SetNextItemWidth(width - swatch - style.ItemInnerSpacing.x);
  if (choice_combo("Favorite color", profile.colour, kColours)) state.draft_changed = true;
  static const std::vector<std::string> kLanguages = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) names.emplace_back(profile_language_name(i));
    return names;
  }();
  if (choice_combo("Language", profile.language, kLanguages)) state.draft_changed = true;
}

// The offset is edited as three numbers kept in the state and reaches the draft as one sum in
// seconds, if the resulting date is allowed. The signs are independent: -1 day and 2 hours give
// -86400 + 7200 = -79200.
void clock_section(OverlayState& state) {
  section_heading("Clock");
  if (ImGui::BeginTable("clock", 2, ImGuiTableFlags_SizingFixedFit)) {
    const std::pair<const char*, const std::string*> rows[] = {{"Game", &state.status.game_clock_text},
                                                               {"This PC", &state.status.pc_clock_text}};
    for (const auto& [name, text] : rows) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextDisabled("%s", name);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(text->c_str());
    }
    ImGui::EndTable();
  }

  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = (ImGui::CalcItemWidth() - 2 * style.ItemInnerSpacing.x) / 3;
  bool edited = false;
  s32* fields[] = {&state.offset_days, &state.offset_hours, &state.offset_minutes};
  const char* labels[] = {"##days", "##hours", "##minutes"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine(0, style.ItemInnerSpacing.x);
    ImGui::SetNextItemWidth(width);
    // `|=` still calls InputInt after an earlier field was edited; a short-circuiting `||` would
    // leave the later fields undrawn in that frame.
    edited |= ImGui::InputInt(labels[i], fields[i], 1, 100);
  }
  ImGui::SameLine(0, style.ItemInnerSpacing.x);
  ImGui::TextUnformatted("Offset");
  help_marker("Days, hours and minutes added to this PC's time. Applies at once.");
  if (edited) {
    // InputInt takes any number, so each field is held to its own range. Nothing carries over: 25
    // hours become 23, not a day and an hour.
    state.offset_days = std::clamp(state.offset_days, -36500, 36500);
    state.offset_hours = std::clamp(state.offset_hours, -23, 23);
    state.offset_minutes = std::clamp(state.offset_minutes, -59, 59);
  }
  // Summed in 64 bits, since 36500 days are 3153600000 seconds, more than an s32 holds.
  const s64 offset = s64{state.offset_days} * 86400 + s64{state.offset_hours} * 3600 + s64{state.offset_minutes} * 60;
  // Tested in each frame against the moving clock, so the warning can appear without an edit. The
  // draft keeps the last accepted offset meanwhile.
  const auto [low, high] = clock_offset_range(profile_clock_seconds());
  if (offset < low || offset > high) {
    red_text("The date must be from 2000 through 2099.");
  } else if (edited) {
    state.draft.clock.offset_seconds = offset;
    state.draft_changed = true;
  }
  if (ImGui::Button("Use this PC's time")) {
    // The fields are separate from the draft's offset and would go on showing the old numbers if
    // only the setting were cleared.
    state.offset_days = state.offset_hours = state.offset_minutes = 0;
    state.draft.clock.offset_seconds = 0;
    state.draft_changed = true;
  }
}

}  // namespace

// Loads the value once, so the comparison and the result agree even if fix_profile_clock runs in
// between.
s64 profile_clock_seconds() {
  const s64 fixed = g_fixed_clock.load();
  return fixed == kNoFixedClock ? local_clock_seconds() : fixed;
}

// An empty optional stores the marker, which brings the local clock back.
void fix_profile_clock(std::optional<s64> local_seconds) { g_fixed_clock.store(local_seconds.value_or(kNoFixedClock)); }

void profile_page(OverlayState& state) {
  owner_section(state);
  clock_section(state);
  ImGui::Spacing();
  ImGui::Spacing();
  if (ImGui::Button("Restore defaults")) {
    const ProfileSettings defaults;
    state.draft.profile = defaults;
    // The Name field edits the buffer, not the draft. Without the refill it would still show the
    // old name, and the next keystroke would put that name back into the profile.
    fill_name_buffer(state, defaults.nickname);
    state.draft_changed = true;
  }
}

// The buttons here just queue a numbered action with the state; the page touches no file itself.
void saves_page(OverlayState& state) {
  const OverlayStatus& status = state.status;
  section_heading("Save");
  // Passed through "%s" because the function takes a format string, and a path may contain a
  // percent sign.
  ImGui::TextWrapped("%s", status.save_path_text.c_str());
  if (!status.save_writes_text.empty()) {
    // TextDisabled does not wrap, so its colour is put around TextWrapped instead.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", status.save_writes_text.c_str());
    ImGui::PopStyleColor();
  }
  if (ImGui::Button("Import...")) queue_overlay_action(state, 0, {});
  help_marker(
      "Replaces the save with a .sav file (the current one is kept as marrowvale.sav.bak) and restarts the game.");
  ImGui::SameLine();
  if (ImGui::Button("Export...")) queue_overlay_action(state, 1, {});
  section_heading("Files");
  ImGui::TextWrapped("%s", status.game_folder_text.c_str());
  if (ImGui::Button("Open player folder")) queue_overlay_action(state, 8, {});
}

void advanced_page(OverlayState& state) {
  const OverlayStatus& status = state.status;
  Settings& draft = state.draft;
  section_heading("Diagnostics");
  ImGui::TextWrapped("%s", status.diagnostics_text.c_str());

  section_heading("Input recording");
  // Label and action both follow the reported status rather than the last click, so they cannot
  // disagree within a frame.
  if (ImGui::Button(status.input_recording ? "Stop recording" : "Start recording"))
    queue_overlay_action(state, status.input_recording ? 5 : 4, {});
  help_marker("Records your input as a script in data/user/scripts for marrowvale-tool run --script.");
  if (!status.input_recording_text.empty()) {
    ImGui::SameLine();
    ImGui::TextDisabled("%s", status.input_recording_text.c_str());
  }

  section_heading("Debug captures");
  if (ImGui::Button("Capture frame (F9)")) queue_overlay_action(state, 6, {});
  ImGui::SameLine();
  if (ImGui::Button("Capture performance (F10)")) queue_overlay_action(state, 7, {});
  if (ImGui::Button("Open folder")) queue_overlay_action(state, 9, {});
  ImGui::TextDisabled("%s", status.debug_folder_text.c_str());

  section_heading("Files");
  if (ImGui::Checkbox("Write a microphone diagnostic on exit", &draft.microphone.diagnostic))
    state.draft_changed = true;
  if (ImGui::Checkbox("F12 also saves each screen separately", &draft.screenshots.singles)) state.draft_changed = true;

  section_heading("Reset");
  // ImGui matches popups by name: this string must equal the one given to BeginPopupModal, while
  // the button's own label is free to differ. EndPopup belongs inside the `if`, as it may be
  // called only when the begin call returned true.
  if (ImGui::Button("Restore all defaults...")) ImGui::OpenPopup("Restore all defaults");
  if (ImGui::BeginPopupModal("Restore all defaults", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted("Every setting returns to its default. Your save and clips are kept.");
    ImGui::Spacing();
    if (ImGui::Button("Restore")) {
      // The clips live inside the settings being replaced, so they are moved out first and put
      // back afterwards; assigning the defaults alone would drop them.
      std::map<std::string, std::string> clips = std::move(draft.microphone.clips);
      draft = Settings();
      draft.microphone.clips = std::move(clips);
      // The name buffer and the offset fields hold their own copies of what the Profile page
      // edits, so they are brought in line with the new draft.
      fill_name_buffer(state, draft.profile.nickname);
      state.offset_days = state.offset_hours = state.offset_minutes = 0;
      state.draft_changed = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // The false turns key repeat off, so a held Escape counts once.
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
      ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace mvale
