/*
 * Draws the settings overlay for one frame and carries out what the player does in it. Under the
 * state's mutex, draw_settings_window takes in pending changes, picks the page, draws sidebar,
 * page, footer and popups, decides whether the window closes, and hands the draft back; the answer
 * to a path request is passed on after the lock is released. The pages edit state.draft, and
 * state.page chooses both the highlighted row and the function that draws the page. Some values,
 * such as the number of footer rows, are measured in one frame and used for the layout of the
 * next.
 */
#include "app/settings_window.h"

#include <SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "app/settings_pages.h"
#include "host_ui/imgui/overlay_ui.h"

namespace mvale {
namespace {

using PageFunction = void (*)(OverlayState&);
// Indexed by state.page, as kOverlayPageTitles is, so the two must keep the same order. A page
// counted without an entry here would leave a null pointer to be called.
constexpr PageFunction kPages[kOverlayPageCount] = {display_page, touch_page,   microphone_page,
                                                    audio_page,   controls_page, profile_page,
                                                    saves_page,   enhancements_page, advanced_page};

// Each text is both the popup's title and its ImGui ID: opening and drawing must use the same one,
// from the same window and ID level.
constexpr const char* kRestartPopup = "Restart the game?";
constexpr const char* kPathPopup = "Choose a save file";

// On the press, without repeat. Keys by SDL scancode, as the SDL backend hands them over.
bool key_pressed(int key) { return ImGui::IsKeyPressed(key, false); }
// Named keys go through GetKeyIndex to the index the backend registered, whereas key_pressed takes
// a scancode as it is.
bool named_key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }
// The pads reach ImGui as navigation inputs: a duration of 0 is the frame of the press.
bool nav_pressed(ImGuiNavInput input) { return ImGui::GetIO().NavInputsDownDuration[input] == 0.0f; }

// With both flags the empty name is ignored, and a popup at any level counts.
bool any_popup_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// The Profile page's fields, filled from the draft when the overlay opens.
void fill_page_buffers(OverlayState& state) {
  fill_name_buffer(state, state.draft.profile.nickname);
  state.gain_at_open = state.draft.microphone.gain;
  // Division truncates toward zero, so the parts share the offset's sign: -93780 gives -1 day, -2
  // hours and -3 minutes. Odd seconds do not appear in these fields.
  const s64 offset = state.draft.clock.offset_seconds;
  state.offset_days = static_cast<s32>(offset / 86400);
  state.offset_hours = static_cast<s32>((offset % 86400) / 3600);
  state.offset_minutes = static_cast<s32>((offset % 3600) / 60);
  // A text field still active from the last opening would write its old text back over
  // the buffers just filled.
  ImGui::ClearActiveID();
}

void select_page(OverlayState& state) {
  // The exchange takes a request once and leaves -1, meaning none. It is honoured before the early
  // return below, so a requested page opens even while a field or popup is active.
  const s32 requested = state.requested_page.exchange(-1);
  if (requested >= 0 && requested < kOverlayPageCount) state.page = requested;
  // Typing into a field must not turn the page; neither may keys meant for a popup.
  if (ImGui::GetIO().WantTextInput || any_popup_open()) return;
  // Forward is tested first, so it wins when both directions are pressed in the same frame.
  if (named_key_pressed(ImGuiKey_PageDown) || key_pressed(SDL_SCANCODE_E) || nav_pressed(ImGuiNavInput_FocusNext))
    state.page = next_page(state.page);
  else if (named_key_pressed(ImGuiKey_PageUp) || key_pressed(SDL_SCANCODE_Q) ||
           nav_pressed(ImGuiNavInput_FocusPrev))
    state.page = previous_page(state.page);
}

void sidebar(OverlayState& state, float reserve) {
  const float scale = state.scale;
  // Colour and padding must be pushed before BeginChild, which reads them, and popped after
  // EndChild.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb_vec(0xF3DBCB));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f * scale, 8.0f * scale));
  // A negative height means "all but this much", which keeps `reserve` pixels free below for the
  // footer.
  ImGui::BeginChild("sidebar", ImVec2(10.5f * ImGui::GetFontSize(), -reserve), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NavFlattened);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float font = ImGui::GetFontSize();
  for (s32 i = 0; i < kOverlayPageCount; ++i) {
    // Every row uses the label "##page"; the pushed index is what makes their IDs differ.
    ImGui::PushID(i);
    // The selectable shows no text of its own. It supplies the click area and highlight, and the
    // logo and title are then drawn over its rectangle, centred by height.
    if (ImGui::Selectable("##page", state.page == i, 0, ImVec2(0, ImGui::GetFrameHeight()))) state.page = i;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float height = max.y - min.y;
    const float logo_x = min.x + 4.0f * scale;
    draw_logo(list, ImVec2(logo_x, min.y + (height - font) * 0.5f), font);
    const char* title = kOverlayPageTitles[i];
    const float text_height = ImGui::GetTextLineHeight();
    list->AddText(ImVec2(logo_x + font + 7.0f * scale, min.y + (height - text_height) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_Text), title);
    report_ui_item(title, min, max);
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void page_area(OverlayState& state, float reserve) {
  // Puts the page to the right of the sidebar, so it must directly follow the sidebar's EndChild.
  ImGui::SameLine(0.0f, 1.5f * ImGui::GetStyle().ItemSpacing.x);
  ImGui::BeginChild("page", ImVec2(0, -reserve), false,
                    ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_HorizontalScrollbar);
  page_header(kOverlayPageTitles[state.page], state.scale);
  // The smaller of the two widths wins: with a font size of 16 and 500 pixels of room, 275 is used
  // and not 320.
  ImGui::PushItemWidth(std::min(20.0f * ImGui::GetFontSize(), 0.55f * ImGui::GetContentRegionAvail().x));
  // Needs state.page within the array. Running after the sidebar, it shows a newly clicked page in
  // the same frame.
  kPages[state.page](state);
  ImGui::PopItemWidth();
  ImGui::EndChild();
}

float button_width(const char* label) {
  return ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

void restart_popup(OverlayState& state) {
  // Called every frame; BeginPopupModal returns false while the popup is closed, and EndPopup may
  // only follow a true result.
  if (!ImGui::BeginPopupModal(kRestartPopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted("Progress the game has not saved yet is lost.");
  ImGui::Spacing();
  if (ImGui::Button("Restart")) {
    // The restart is only queued here, not carried out in the middle of drawing.
    queue_overlay_action(state, kRestartGame);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel") || named_key_pressed(ImGuiKey_Escape) || nav_pressed(ImGuiNavInput_Cancel))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Where the system has no file dialog: the path typed in a modal of its own. A path that
// is not whole is refused in place; an empty one is a cancel, as are Cancel and Escape.
void typed_path_popup(OverlayState& state) {
  // Opened only when not open yet, since this runs every frame for as long as the request stands.
  if (state.path_request && !ImGui::IsPopupOpen(kPathPopup)) ImGui::OpenPopup(kPathPopup);
  if (!ImGui::BeginPopupModal(kPathPopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!state.path_request) {  // answered, or dropped with its dialogs
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const bool import = state.path_request->kind == DialogKind::open_file;
  ImGui::TextUnformatted(import ? "Type the whole path of the save file to import."
                                : "Type the whole path of the file to export the save to.");
  ImGui::Spacing();
  // Only in the frame the popup appears; doing it every frame would pull the focus back from the
  // buttons.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(30.0f * ImGui::GetFontSize());
  const bool entered = ImGui::InputTextWithHint("##path", "/home/player/marrowvale.sav", state.typed_path.data(),
                                                state.typed_path.size(), ImGuiInputTextFlags_EnterReturnsTrue);
  // A refusal found further down is shown from the next frame on, and stays until another attempt
  // replaces it.
  if (!state.path_refusal.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(kWarningTextColour));
    ImGui::TextWrapped("%s", state.path_refusal.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();
  // The button stands first in the condition so that it is drawn in every frame, even when Enter
  // was pressed. The same holds for Cancel below.
  const bool ok = ImGui::Button(import ? "Import" : "Export") || entered;
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel") || named_key_pressed(ImGuiKey_Escape) || nav_pressed(ImGuiNavInput_Cancel);
  if (ok) {
    // Copies up to the first null, leaving out the unused rest of the buffer.
    const std::string typed(state.typed_path.data());
    state.path_refusal = typed_path_refusal(typed);
    if (state.path_refusal.empty()) end_typed_path(state, DialogResult{.path = typed});
  } else if (cancel) {
    end_typed_path(state, {});
  }
  // Tested again because the request may have ended just above; the popup then closes without
  // waiting a frame.
  if (!state.path_request) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Declared ahead so that draw_settings_window can call it before its definition.
void draw_settings_frame(OverlayState& state, float scale);

}  // namespace

s32 next_page(s32 page) { return (page + 1) % kOverlayPageCount; }

// Adds the count before the remainder because -1 % n is -1 in C++; page 0 thus leads to the last
// page.
s32 previous_page(s32 page) { return (page + kOverlayPageCount - 1) % kOverlayPageCount; }

// On a 1280 by 720 display at scale 1 this gives 900 by 640; on 640 by 480 the display's share
// wins, with 601.6 by 441.6.
ImVec2 settings_window_size(ImVec2 display, float scale) {
  return ImVec2(std::min(900.0f * scale, 0.94f * display.x), std::min(640.0f * scale, 0.92f * display.y));
}

void window_buttons(OverlayState& state) {
  const ImGuiStyle& style = ImGui::GetStyle();
  if (!state.notice.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(state.notice_warning ? kWarningTextColour : kGoodTextColour));
    ImGui::TextWrapped("%s", state.notice.c_str());
    ImGui::PopStyleColor();
  }
  // Three buttons and the two gaps between them, needed in advance to align the row to the right.
  const float w = button_width("Restart game") + button_width("Quit game") + button_width("Close") +
                  2.0f * style.ItemSpacing.x;
  // draw_settings_frame computed this frame's reserve from the old value, so a change in rows
  // moves the layout one frame later.
  state.footer_rows = 1;
  const std::string restart = profile_restart_notice(state.started_copy, state.draft);
  if (!restart.empty()) {
    const float room = ImGui::GetContentRegionAvail().x;
    const float text = ImGui::CalcTextSize(restart.c_str()).x;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(rgb_vec(kAmberTextColour), "%s", restart.c_str());
    // With 300 for the buttons, 250 for the text and a spacing of 8, one row needs 558 pixels; in
    // 500 the buttons move to a second row.
    if (room >= w + text + style.ItemSpacing.x)
      ImGui::SameLine();
    else
      state.footer_rows = 2;
  }
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - w);
  if (ImGui::Button("Restart game")) ImGui::OpenPopup(kRestartPopup);
  ImGui::SameLine();
  if (ImGui::Button("Quit game")) queue_overlay_action(state, kQuitGame);
  ImGui::SameLine();
  if (warning_button("Close")) state.open.store(false);
  restart_popup(state);
}

void draw_settings_window(OverlayState& state, float scale) {
  {
    // The inner block ends the lock before hand_over_path_answer runs; moving that call inside
    // would run it with the mutex held.
    std::lock_guard lock(state.mutex);
    draw_settings_frame(state, scale);
  }
  hand_over_path_answer(state);
}

namespace {

void draw_settings_frame(OverlayState& state, float scale) {
  state.scale = scale;
  state.take_incoming();
  // True only in the first frame after opening. It follows take_incoming, so the buffers are
  // filled from the draft as that call left it.
  if (state.open.load() && !state.was_open) fill_page_buffers(state);
  state.was_open = state.open.load();
  if (!state.open.load()) return;

  select_page(state);
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize, IM_COL32(40, 28, 12, 80));

  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(settings_window_size(io.DisplaySize, scale), ImGuiCond_Always);
  bool keep_open = true;
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  // Begin returns false when the contents need no drawing, but End must be called either way.
  if (ImGui::Begin("Settings", &keep_open, kFlags)) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Height kept free under sidebar and page: the footer rows and two gaps, and below that two
    // text lines when there is a notice.
    float reserve = ImGui::GetFrameHeightWithSpacing() * static_cast<float>(state.footer_rows) +
                    2.0f * style.ItemSpacing.y;
    if (!state.notice.empty()) reserve += 2.0f * ImGui::GetTextLineHeightWithSpacing();
    sidebar(state, reserve);
    page_area(state, reserve);
    ImGui::Separator();
    window_buttons(state);
    typed_path_popup(state);
  }
  // Position and size must be read before End, while this is still the current window.
  const ImVec2 window_min = ImGui::GetWindowPos();
  const ImVec2 window_size = ImGui::GetWindowSize();
  report_ui_item("Settings", window_min, ImVec2(window_min.x + window_size.x, window_min.y + window_size.y));
  ImGui::End();

  // ImGui itself answers Escape and the pad's east button by leaving a field or closing a
  // popup, before this frame is drawn: what was busy in the last frame counts as well, so
  // the same press does not also close the window.
  const bool busy = any_popup_open() || ImGui::IsAnyItemActive();
  // Stores this frame's value and returns the last one. When Escape closes a popup, busy is
  // already false but was_busy is true, so the window stays; the next press can close it.
  const bool was_busy = std::exchange(state.busy_last_frame, busy);
  // The title bar's close button works even while a field or popup is busy.
  if (!keep_open) {
    state.open.store(false);
  } else {
    // The request is consumed even if something is busy, so it is dropped then and not carried out
    // later.
    const bool asked = state.close_requested.exchange(false);
    if ((asked || nav_pressed(ImGuiNavInput_Cancel)) && !busy && !was_busy) state.open.store(false);
  }
  // A field for a path does not outlive the window it was typed in.
  if (!state.open.load()) end_typed_path(state, {});
  // Also reached in the frame that closes the window, which matters because later frames return
  // early while it is closed.
  state.hand_back_draft();
}

}  // namespace
}  // namespace mvale
