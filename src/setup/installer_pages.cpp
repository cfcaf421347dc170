/*
 * Turns the installer's shared record into one window frame and turns clicks, drops and dialog
 * answers back into changes of that record. draw_installer asks installer_page which page applies,
 * draws it between the header and the button row, and Install hands the two chosen paths to the
 * job. From then on the pages follow the job's atomic flags, while `dismissed` and `pretend`
 * decide whether a result or a made-up page is shown. Dialog answers may come on another thread,
 * so they wait in the pending paths under the mutex until take_pending_paths moves them over
 * between frames.
 */
#include "setup/installer_pages.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <utility>

#include "common/file.h"
#include "host_ui/imgui/overlay_ui.h"
#include "host_ui/open_folder.h"

namespace mvale::setup {
namespace {

namespace fs = std::filesystem;

constexpr u32 kErrorColour = kWarningTextColour;
constexpr u32 kPendingColour = 0xC3B292;

constexpr const char kTitle[] = "Marrowvale: Good Fellows";
constexpr const char kRomHint[] = "Choose your ROM (.nds), or drop it on this window";
constexpr const char kFolderHint[] = "Choose a folder";
constexpr const char kSampleFailure[] =
    "This file is not a copy of Marrowvale: Good Fellows (USA) that Setup can use.";

// The title's font, the overlay atlas's third (1.55 times the base size); the current
// font in an atlas made otherwise.
ImFont* title_font() {
  const ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
  return fonts.Fonts.Size > 2 ? fonts.Fonts[2] : ImGui::GetFont();
}

// The end pointer is needed because a string_view need not end in a zero byte. Any "##" is
// measured as ordinary text, which matches how path_field draws its label.
float text_width(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// The extra font size leaves half of one on each side of the label. button_row uses this width
// both to place the row and to size its buttons; two different formulas would push the row off the
// right edge.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetFontSize();
}

// Puts `path` into the edit buffer as a zero-terminated text. With 4096 bytes of buffer, at most
// 4095 bytes of the path go in.
void fill_typed(TypedPath& typed, const fs::path& path) {
  const std::string& text = path.native();
  const std::size_t length = std::min(text.size(), typed.text.size() - 1);
  std::memcpy(typed.text.data(), text.data(), length);
  typed.text[length] = 0;
  // The whole path is remembered even when the text was cut, so typed_field finds `shown` equal to
  // its target and does not refill the buffer on every frame.
  typed.shown = path;
}

// A path row that takes a typed path, where no dialog can be shown.
void typed_field(const char* id, TypedPath& typed, fs::path& target, const char* hint, float width) {
  // Both path rows name their field "##path"; the pushed id keeps them apart. GetID has to run
  // inside this scope to yield the same id as the input field below.
  ImGui::PushID(id);
  const ImGuiID field = ImGui::GetID("##path");
  // What the player is typing stays; otherwise the row follows the path (a drop).
  if (ImGui::GetActiveID() != field && typed.shown != target) fill_typed(typed, target);
  ImGui::SetNextItemWidth(width);
  ImGui::InputTextWithHint("##path", hint, typed.text.data(), typed.text.size());
  report_ui_item(id, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // True on the one frame where the field loses focus after a change, so half-typed paths are not
  // tried. It asks about the last item, so it has to come before the refusal text is drawn.
  if (ImGui::IsItemDeactivatedAfterEdit()) take_typed_path(typed, target);
  if (!typed.refusal.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(kErrorColour));
    ImGui::TextWrapped("%s", typed.refusal.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopID();
}

// ImGui 1.86 draws no indeterminate bar: an accent band sweeps across the frame.
void indeterminate_bar(float t) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size(ImGui::GetContentRegionAvail().x, ImGui::GetFrameHeight());
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), ImGui::GetColorU32(ImGuiCol_FrameBg),
                     style.FrameRounding);
  constexpr float kPeriod = 1.6f;  // seconds for one sweep
  // The band starts wholly left of the frame and ends wholly right of it. In a frame 100 wide the
  // band is 30: its left edge runs from -30 to 100, and at half the period it covers 35 to 65.
  const float band = 0.3f * size.x;
  const float phase = std::fmod(t, kPeriod) / kPeriod;
  const float left = at.x - band + phase * (size.x + band);
  // Both ends are clamped to the frame, so the band slides in and out at the edges. At phase 0
  // nothing of it is inside, and the test below skips the drawing.
  const float from = std::max(left, at.x);
  const float to = std::min(left + band, at.x + size.x);
  if (to > from)
    draw.AddRectFilled(ImVec2(from, at.y), ImVec2(to, at.y + size.y), rgb(kAccentColour),
                       style.FrameRounding);
  // Drawing through the draw list does not move the cursor; the dummy item claims the bar's space
  // for the layout.
  ImGui::Dummy(size);
}

// Draws one step's mark centred in a box `u` wide and one text line high. `t` is the time in
// seconds and turns the running mark; the other marks stand still.
void step_icon(StepState state, float u, float t) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 centre(at.x + u / 2.0f, at.y + line / 2.0f);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  switch (state) {
    case kStepPending:
      draw.AddCircleFilled(centre, 0.14f * u, rgb(kPendingColour));
      break;
    case kStepRunning:
      // An open ring of 4.4 radians, about 252 degrees. Its start advances 5 radians a second,
      // which makes a full turn in about 1.26 seconds.
      draw.PathArcTo(centre, 0.4f * u, 5.0f * t, 5.0f * t + 4.4f, 24);
      draw.PathStroke(rgb(kAccentColour), 0, 0.16f * u);
      break;
    case kStepDone:
      // The logo is placed by its top left corner, unlike the other marks, which are placed by
      // their centre.
      draw_logo(&draw, ImVec2(at.x, centre.y - u / 2.0f), u);
      break;
    case kStepFailed: {
      const float d = 0.32f * u;
      const ImU32 red = rgb(kErrorColour);
      draw.AddLine(ImVec2(centre.x - d, centre.y - d), ImVec2(centre.x + d, centre.y + d), red, 0.16f * u);
      draw.AddLine(ImVec2(centre.x - d, centre.y + d), ImVec2(centre.x + d, centre.y - d), red, 0.16f * u);
      break;
    }
  }
  ImGui::Dummy(ImVec2(u, line));
}

void step_list(const InstallerState& state) {
  const float u = 1.1f * ImGui::GetFontSize();
  const auto t = static_cast<float>(ImGui::GetTime());
  for (int i = 0; i < kStepCount; ++i) {
    // Read once per row: the worker can change the step at any moment, and the colour push and pop
    // below must decide alike or ImGui's style stack is left unbalanced.
    const StepState shown = shown_step(state, i);
    const std::string_view name = kStepNames[static_cast<std::size_t>(i)];
    // Taken before the icon is drawn, since the icon moves the cursor on.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    step_icon(shown, u, t);
    report_ui_item(name, at, ImVec2(at.x + u, at.y + ImGui::GetTextLineHeight()));
    ImGui::SameLine(0.0f, 1.5f * ImGui::GetStyle().ItemInnerSpacing.x);
    if (shown == kStepPending) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(name.data(), name.data() + name.size());
    if (shown == kStepPending) ImGui::PopStyleColor();
  }
}

void header() {
  const float logo = 2.6f * ImGui::GetFontSize();
  draw_logo(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), logo);
  ImGui::Dummy(ImVec2(logo, logo));
  ImGui::SameLine(0.0f, 1.6f * ImGui::GetStyle().ItemSpacing.x);
  // The group makes the title and the line under it one item, so that both stand to the right of
  // the logo.
  ImGui::BeginGroup();
  ImGui::PushFont(title_font());
  ImGui::TextUnformatted(kTitle);
  ImGui::PopFont();
  ImGui::TextDisabled("Harbor Setup builds the game on this PC from your own copy.");
  ImGui::EndGroup();
  ImGui::Spacing();
}

// One of the choose page's rows: with dialogs the path and the button that opens one,
// else a row that takes a typed path into `target`.
struct PathRow {
  const char* id;
  // Used when there are dialogs. For the folder row it includes the game folder's name, while the
  // `target` given to path_row is the chosen parent folder alone.
  fs::path shown;
  const char* hint;
  const char* button;
  bool (*open)(InstallerState&);
};

void path_row(InstallerState& state, const PathRow& row, TypedPath& typed, fs::path& target) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float whole = ImGui::GetContentRegionAvail().x;
  if (!state.dialogs) {
    typed_field(row.id, typed, target, row.hint, whole);
    return;
  }
  // Both buttons as wide as "Browse...", the wider label.
  const float button = ImGui::CalcTextSize("Browse...").x + 2.0f * style.FramePadding.x + 1.5f * ImGui::GetFontSize();
  path_field(row.id, row.shown, row.hint, whole - button - style.ItemSpacing.x);
  ImGui::SameLine();
  // One dialog at a time: while either row's dialog is open, the buttons of both rows are
  // disabled. EndDisabled must follow whatever the flag has become in the meantime, because the
  // button itself may set it.
  ImGui::BeginDisabled(state.dialog_open.load());
  if (ImGui::Button(row.button, ImVec2(button, 0.0f))) row.open(state);
  report_ui_item(row.button, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::EndDisabled();
}

void choose_page(InstallerState& state, float scale) {
  page_header("Install", scale);
  ImGui::TextWrapped(
      "Choose your copy of Marrowvale: Good Fellows (USA) and where to put the game. Setup translates and compiles "
      "it here, which takes a few minutes. Nothing is downloaded.");
  section_heading("Your game");
  path_row(state, {"rom", state.rom, kRomHint, "Browse...", &browse_for_rom}, state.typed_rom, state.rom);
  section_heading("Install to");
  path_row(state, {"to", install_folder_name(state), kFolderHint, "Change...", &change_folder}, state.typed_folder,
           state.folder);
  ImGui::TextDisabled("Setup makes a new %s folder there and leaves everything else alone.", kGameFolderName);
}

void steps_page(InstallerState& state, InstallerPage page, float scale) {
  page_header(page_title(page), scale);
  step_list(state);
  ImGui::Spacing();
  switch (page) {
    case InstallerPage::installing: {
      // A negative progress means that no fraction is known, and the sweeping band is drawn
      // instead of a filled bar.
      const double fraction = state.pretend == kPretendWorking ? 0.42 : state.job.progress.load();
      if (fraction >= 0.0) {
        ImGui::ProgressBar(static_cast<float>(fraction), ImVec2(-FLT_MIN, 0.0f));
      } else {
        indeterminate_bar(static_cast<float>(ImGui::GetTime()));
      }
      ImGui::TextDisabled("This takes a few minutes. You can keep using your PC.");
      break;
    }
    case InstallerPage::ready: {
      // The two branches differ in kind, so the result is a temporary path; binding it to the
      // const reference keeps it alive to the end of this case.
      const fs::path& where = state.pretend == kPretendDone ? install_folder_name(state) : state.job.destination;
      ImGui::TextWrapped("The game is installed in %s.", display_path(where).c_str());
      ImGui::TextWrapped("To play later, open %s in that folder. Press F1 in the game for Settings.", kProgramName);
      break;
    }
    case InstallerPage::stopped: {
      const std::string message = state.pretend == kPretendFailed ? std::string(kSampleFailure) : state.job.message();
      ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(kErrorColour));
      // The message goes in as an argument, not as the format, so a "%" in it is shown as it
      // stands.
      ImGui::TextWrapped("%s", message.c_str());
      ImGui::PopStyleColor();
      break;
    }
    // draw_installer sends this page to choose_page; the case keeps the switch complete.
    case InstallerPage::choose:
      break;
  }
}

// The bottom row, right-aligned: each button as wide as its label and a font size.
struct RowButton {
  const char* label;
  bool warning = false;
  bool disabled = false;
};

// The index of the button pressed, or -1.
int button_row(std::initializer_list<RowButton> buttons) {
  // The row's whole width is summed first, because right alignment needs the start of the first
  // button. Three buttons 80, 60 and 70 wide with a spacing of 8 take 210 + 16 = 226. The list
  // must hold at least one button, as the count of gaps is its size less one.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float total = 0.0f;
  for (const RowButton& b : buttons) total += button_width(b.label);
  total += spacing * static_cast<float>(buttons.size() - 1);
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - total);
  int pressed = -1;
  int index = 0;
  for (const RowButton& b : buttons) {
    if (index > 0) ImGui::SameLine(0.0f, spacing);
    ImGui::BeginDisabled(b.disabled);
    const ImVec2 size(button_width(b.label), 0.0f);
    if (b.warning) {
      if (warning_button(b.label, size)) pressed = index;
    } else {
      if (ImGui::Button(b.label, size)) pressed = index;
      report_ui_item(b.label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    ImGui::EndDisabled();
    ++index;
  }
  return pressed;
}

void page_buttons(InstallerState& state, InstallerPage page) {
  switch (page) {
    case InstallerPage::installing:
      // This merely asks the worker to stop. The installing page stays until the job's `running`
      // turns false.
      if (button_row({{"Cancel"}}) == 0) state.job.cancel.store(true);
      break;
    case InstallerPage::ready:
      switch (button_row({{"Open folder"}, {"Close"}, {"Play", true}})) {
        case 0:
          // Nothing to show for a pretend page, whose job never ran.
          if (!state.job.destination.empty()) {
            try {
              (void)open_folder(state.job.destination);
            } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a folder that does not open is no error
            }
          }
          break;
        case 1:
          state.close_requested = true;
          break;
        case 2:
          // Closing ends the window's loop; the game is started after that, once the overlay is
          // down, and only if the job succeeded. On a pretend page, whose job never ran, Play
          // therefore just closes.
          state.close_requested = true;
          state.play_requested = true;
          break;
        default:
          break;
      }
      break;
    case InstallerPage::stopped:
      switch (button_row({{"Close"}, {"Back", true}})) {
        case 0:
          state.close_requested = true;
          break;
        case 1:
          // The job keeps its finished flag after a run, so this is what lets installer_page
          // return to the choose page. Clearing `pretend` does the same for the pretend failure.
          state.dismissed = true;
          state.pretend = kPretendNone;
          break;
        default:
          break;
      }
      break;
    case InstallerPage::choose: {
      // An open dialog also holds Install back, since its answer may still replace one of the
      // paths.
      const bool can_install = !state.rom.empty() && !state.folder.empty() && !state.dialog_open.load();
      switch (button_row({{"Close"}, {"Install", true, !can_install}})) {
        case 0:
          state.close_requested = true;
          break;
        case 1:
          // Without this, a Back pressed after an earlier run would hide the result of the new
          // one.
          state.dismissed = false;
          state.job.start(state.rom, install_folder_name(state));
          break;
        default:
          break;
      }
      break;
    }
  }
}

// Runs on whatever thread the dialog answers on. It leaves `rom` and `folder` alone, because the
// main thread reads those without the lock.
void on_chosen(InstallerState& state, const DialogResult& result, std::optional<fs::path>& pending) {
  const std::lock_guard lock(state.mutex);
  // The dialog hands over the system's bytes, which are a path as they stand.
  if (!result.path.empty()) pending = fs::path(result.path);
  // Cleared after the path is stored, and after a cancel or a failure too; otherwise the dialog
  // buttons would stay disabled for good.
  state.dialog_open.store(false);
}

// Opens one dialog and returns without waiting for the answer. The test and the setting of
// `dialog_open` are separate steps, so calls must come from one thread, the one that draws.
bool show_dialog(InstallerState& state, const DialogRequest& request, void (*chosen)(InstallerState&,
                                                                                  const DialogResult&)) {
  if (!state.dialogs || state.dialog_open.load()) return false;
  state.dialog_start = request.start_folder;
  // Set before the dialog is shown, since the answer may arrive before show returns. Set
  // afterwards, it would overwrite the answer's clearing and the buttons would stay disabled.
  state.dialog_open.store(true);
  // The callback holds `state` by reference, so the dialogs must be gone before the state is;
  // run_installer_window resets them first. `chosen` is copied, as the parameter ends with this
  // call.
  if (state.dialogs->show(request, [&state, chosen](DialogResult result) { chosen(state, result); })) return true;
  state.dialog_open.store(false);
  return false;
}

}  // namespace

// The default folder can be empty, in which case Install stays disabled until the player picks
// one.
InstallerState::InstallerState(const fs::path& setup_files) : job(setup_files), folder(default_install_folder()) {}

// The job holds `release` by reference, so it must outlive this state.
InstallerState::InstallerState(const fs::path& setup_files, const SupportedRelease& release)
    : job(setup_files, release), folder(default_install_folder()) {}

s32 pretend_mode(std::string_view text) {
  if (text.empty()) return kPretendNone;
  if (text == "working") return kPretendWorking;
  if (text == "done") return kPretendDone;
  if (text == "failed") return kPretendFailed;
  // Any other text gives the choose page, "Working" with a capital included.
  return kPretendChoose;
}

void apply_pretend(InstallerState& state, std::string_view pretend_text) {
  state.pretend = pretend_mode(pretend_text);
  // A ROM the caller already set is kept, so this has to run after `rom` is filled in.
  if (state.pretend != kPretendNone && state.rom.empty()) state.rom = kSampleRom;
}

// The test matters: joining an empty folder would give a bare relative name, which would pass as a
// path under the current directory and no longer read as "nothing chosen".
fs::path install_folder_name(const InstallerState& state) {
  return state.folder.empty() ? fs::path() : state.folder / kGameFolderName;
}

// A pretend mode overrules the job altogether. Otherwise a running job comes first, then a
// finished one that was not dismissed, and the choose page is what remains: with `finished` and
// `dismissed` both true, as after Back, the player is choosing again.
InstallerPage installer_page(const InstallerState& state) {
  const s32 pretend = state.pretend;
  const bool real = pretend == kPretendNone;
  const bool finished = state.job.finished.load();
  const bool succeeded = state.job.succeeded.load();
  if (pretend == kPretendWorking || (real && state.job.running.load())) return InstallerPage::installing;
  if (pretend == kPretendDone || (real && finished && succeeded && !state.dismissed)) return InstallerPage::ready;
  if (pretend == kPretendFailed || (real && finished && !succeeded && !state.dismissed)) return InstallerPage::stopped;
  return InstallerPage::choose;
}

std::string_view page_title(InstallerPage page) {
  switch (page) {
    case InstallerPage::installing:
      return "Installing";
    case InstallerPage::ready:
      return "Ready to play";
    case InstallerPage::stopped:
      return "Setup stopped";
    case InstallerPage::choose:
      break;
  }
  return "Install";
}

// `step` indexes the job's array and must be from 0 to 5. The pretend install shows steps 0 to 3
// done, 4 running and 5 pending; the pretend choose page falls through to the job's own states.
StepState shown_step(const InstallerState& state, int step) {
  switch (state.pretend) {
    case kPretendWorking:
      return step < 4 ? kStepDone : step == 4 ? kStepRunning : kStepPending;
    case kPretendDone:
      return kStepDone;
    case kPretendFailed:
      return step == 0 ? kStepFailed : kStepPending;
    default:
      return static_cast<StepState>(state.job.steps[static_cast<std::size_t>(step)].load());
  }
}

void on_rom_chosen(InstallerState& state, const DialogResult& result) { on_chosen(state, result, state.pending_rom); }

void on_folder_chosen(InstallerState& state, const DialogResult& result) {
  on_chosen(state, result, state.pending_folder);
}

void take_pending_paths(InstallerState& state) {
  const std::lock_guard lock(state.mutex);
  // The exchange empties the pending slot, so an answer is applied once. Left in place, it would
  // overwrite a later drop or typed path on every pass.
  if (state.pending_rom) state.rom = *std::exchange(state.pending_rom, std::nullopt);
  if (state.pending_folder) state.folder = *std::exchange(state.pending_folder, std::nullopt);
}

void drop_file(InstallerState& state, const char* file) {
  // A running install has already been given its ROM, so a drop then is ignored instead of showing
  // a different choice afterwards.
  if (file == nullptr || *file == 0 || state.job.running.load()) return;
  state.rom = fs::path(file);
}

bool browse_for_rom(InstallerState& state) {
  DialogRequest request{.kind = DialogKind::open_file, .filter_name = "A DS ROM (.nds)", .filter_pattern = "nds"};
  // Opens where the current ROM lies; with none chosen, the start folder keeps its default.
  if (!state.rom.empty()) request.start_folder = state.rom.parent_path().native();
  return show_dialog(state, request, &on_rom_chosen);
}

bool change_folder(InstallerState& state) {
  // Starts in the chosen parent folder, not in the game folder, which may not exist yet.
  const DialogRequest request{.kind = DialogKind::open_folder, .start_folder = state.folder.native()};
  return show_dialog(state, request, &on_folder_chosen);
}

void take_typed_path(TypedPath& typed, fs::path& target) {
  const std::string text(typed.text.data());
  // Replaced on every attempt, so an accepted path also clears the message of an earlier refusal.
  typed.refusal = typed_path_refusal(text);
  // The refused text stays in the field for correction: `shown` still equals the target, so
  // typed_field does not refill it.
  if (!typed.refusal.empty()) return;
  // An emptied row is a change of mind: the path stays and shows again.
  if (!text.empty()) target = fs::path(text);
  // Brings text and `shown` in line with the target, which also restores the old path in an
  // emptied row.
  fill_typed(typed, target);
}

// Starts from the last element and puts parents in front while the result fits. With one unit per
// character and 14 available, "/home/player/Games/DS" (21) is too long; "DS" grows to
// ".../Games/DS" (12), and adding "player" would need 19, so it stops there.
std::string elided_path_label(const fs::path& path, float available,
                              const std::function<float(std::string_view)>& width) {
  std::string whole = display_path(path);
  if (path.empty() || width(whole) <= available) return whole;
  constexpr std::string_view kPrefix = ".../";
  fs::path last = path;
  // A path with a trailing slash has an empty filename, so the slash is dropped first: "/a/b/"
  // becomes "/a/b". The root alone has no relative part and is left as it is.
  if (!last.has_filename() && last.has_relative_path()) last = last.parent_path();
  std::string tail = display_path(last.filename());
  // Ends at the root, which has no relative part and so never adds an empty element to the tail.
  for (fs::path parent = last.parent_path(); !parent.empty() && parent.has_relative_path();
       parent = parent.parent_path()) {
    std::string candidate = display_path(parent.filename()) + "/" + tail;
    if (width(std::string(kPrefix) + candidate) > available) break;
    tail = std::move(candidate);
  }
  // The last element is kept even when it is too wide by itself; path_field clips what sticks out.
  return std::string(kPrefix) + tail;
}

void path_field(const char* id, const fs::path& path, const char* hint, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string label =
      path.empty() ? std::string(hint) : elided_path_label(path, width - 2.0f * style.FramePadding.x, text_width);
  // A button that does nothing, in the colours of a frame; its label is drawn apart,
  // so that no "##" or "%" in a path means anything to ImGui.
  const ImVec4 frame = style.Colors[ImGuiCol_FrameBg];
  ImGui::PushStyleColor(ImGuiCol_Button, frame);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, frame);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, frame);
  // ImGui shows nothing of a label from "##" on, and "###" ties the id to the fixed row name, so
  // the item stays the same when its path changes.
  ImGui::Button((std::string("###") + id).c_str(), ImVec2(width, 0.0f));
  ImGui::PopStyleColor(3);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  report_ui_item(id, min, max);
  const ImU32 text = ImGui::GetColorU32(path.empty() ? ImGuiCol_TextDisabled : ImGuiCol_Text);
  const ImVec2 at(min.x + style.FramePadding.x, min.y + (max.y - min.y - ImGui::GetFontSize()) / 2.0f);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Clips a label that is still too wide. The `true` intersects with the current clip area, so the
  // text cannot leave the page either.
  draw.PushClipRect(min, max, true);
  draw.AddText(at, text, label.data(), label.data() + label.size());
  draw.PopClipRect();
  // Still asks about the button above, because text added through the draw list is not an item.
  if (!path.empty() && ImGui::IsItemHovered()) {
    const std::string whole = display_path(path);
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(whole.data(), whole.data() + whole.size());
    ImGui::EndTooltip();
  }
}

void draw_installer(InstallerState& state, float scale) {
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport.Pos);
  ImGui::SetNextWindowSize(viewport.Size);
  // Begin reads these three values for the window, so they are pushed before it and popped right
  // after, or the tooltips and the page inside would take them over.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f * scale, 20.0f * scale));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("Harbor Setup", nullptr, kFlags);
  ImGui::PopStyleVar(3);

  // Decided once per frame, so the page and its buttons match even if the worker finishes while
  // the frame is being drawn.
  const InstallerPage page = installer_page(state);
  header();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Keeps back the height of the separator and the button row. The page is a child of its own, so
  // a long one scrolls there while the buttons stay in place.
  const float page_height =
      ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y);
  ImGui::BeginChild("page", ImVec2(0.0f, page_height), false);
  if (page == InstallerPage::choose) {
    choose_page(state, scale);
  } else {
    steps_page(state, page, scale);
  }
  // Needed whatever BeginChild returned; ImGui requires the pair to match, as with Begin and End.
  ImGui::EndChild();
  ImGui::Separator();
  page_buttons(state, page);
  ImGui::End();
}

}  // namespace mvale::setup
