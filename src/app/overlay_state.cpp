/*
 * Carries settings, status, notices and requests between the main thread and the drawing code
 * through slots guarded by one mutex. The main thread fills the incoming slots, take_incoming
 * moves them into the frame's own copies, and hand_back_draft leaves an edited draft for
 * take_changed_settings. A binding capture runs from deliver_key to finish_capture; a typed path
 * runs from TypedPathDialogs::show through end_typed_path to hand_over_path_answer. That last step
 * takes the mutex itself, so it must be called without it.
 */
#include "app/overlay_state.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <format>
#include <system_error>
#include <utility>

namespace mvale {
namespace {

// Matches finish_capture's switch: kinds 2 and 4 write pad bindings, while 1, 3 and 5 take keys.
bool expects_pad(u8 kind) { return kind == 2 || kind == 4; }

}  // namespace

OverlayState::OverlayState(const Settings& started)
    : started_settings(started), draft(started), started_copy(started) {}

void OverlayState::set_open(bool now_open) {
  {
    std::lock_guard lock(mutex);
    set_open_locked(now_open);
  }
  // Comes after the lock's scope because hand_over_path_answer locks the same non-recursive mutex.
  hand_over_path_answer(*this);
}

void OverlayState::set_open_locked(bool now_open) {
  open.store(now_open);
  if (now_open) {
    was_open = false;
    busy_last_frame = false;
    notice.clear();
    return;
  }
  close_requested.store(false);
  // A key that arrived after the last frame still becomes the binding it was meant for.
  if (key_delivered) {
    key_delivered = false;
    finish_capture(*this, delivered_key);
    if (draft_changed) {
      // Does the work of hand_back_draft here, as the change must not depend on another frame
      // being drawn after closing.
      applied_settings = draft;
      applied_pending = true;
      draft_changed = false;
    }
  }
  capturing = false;
  capture_kind = 0;
  capture_index = 0;
  // An empty answer cancels the path field. Were the request left in place, TypedPathDialogs::show
  // would refuse every later one.
  end_typed_path(*this, {});
}

// There is one slot, so a second call before the next frame replaces the first.
void OverlayState::load_settings(const Settings& settings) {
  std::lock_guard lock(mutex);
  incoming_settings = settings;
  incoming_pending = true;
}

void OverlayState::set_started_settings(const Settings& settings) {
  std::lock_guard lock(mutex);
  started_settings = settings;
}

void OverlayState::set_status(OverlayStatus given) {
  std::lock_guard lock(mutex);
  incoming_status = std::move(given);
}

// Leaves `out` untouched when nothing is waiting. Several edits between two calls arrive as one,
// with the latest draft.
bool OverlayState::take_changed_settings(Settings& out) {
  std::lock_guard lock(mutex);
  if (!applied_pending) return false;
  out = applied_settings;
  applied_pending = false;
  return true;
}

std::vector<OverlayAction> OverlayState::take_actions() {
  std::lock_guard lock(mutex);
  // The exchange empties the queue, so each request is handed out once.
  return std::exchange(actions, {});
}

void OverlayState::show_notice(std::string text, bool warning) {
  std::lock_guard lock(mutex);
  incoming_notice = std::move(text);
  incoming_notice_warning = warning;
}

// Only stores the text; the binding is made by take_incoming or by closing. Clearing `capturing`
// makes the first input win, and a second one before the next frame is dropped.
void OverlayState::deliver_key(const std::string& text) {
  std::lock_guard lock(mutex);
  if (!open.load() || !capturing) return;
  delivered_key = text;
  key_delivered = true;
  capturing = false;
}

void OverlayState::take_incoming() {
  // The App's settings wait while the player's own change is on its way to it.
  if (incoming_pending && !draft_changed && !applied_pending) {
    draft = incoming_settings;
    incoming_pending = false;
  }
  // Copied on every frame, not moved, so the last status given stays on show until a newer one
  // comes.
  started_copy = started_settings;
  status = incoming_status;
  if (!incoming_notice.empty()) {
    notice = std::exchange(incoming_notice, {});
    notice_warning = incoming_notice_warning;
  }
  // Comes after the incoming settings, so the binding is written on top of them and not replaced
  // by them.
  if (key_delivered) {
    key_delivered = false;
    finish_capture(*this, delivered_key);
  }
}

void OverlayState::hand_back_draft() {
  if (!draft_changed) return;
  applied_settings = draft;
  applied_pending = true;
  draft_changed = false;
}

void fill_name_buffer(OverlayState& state, std::string_view name) {
  // One byte is kept for the terminator: a 70-byte name is cut to 63.
  const std::size_t length = std::min(name.size(), sizeof(state.name_buffer) - 1);
  std::memcpy(state.name_buffer, name.data(), length);
  state.name_buffer[length] = '\0';
}

void queue_overlay_action(OverlayState& state, u8 kind, std::string text) {
  state.actions.push_back({kind, std::move(text)});
}

void capture_error(OverlayState& state, const char* expected) {
  state.notice = std::format("That was not {}: the binding is unchanged.", expected);
  state.notice_warning = true;
}

// Disarms the capture before any check, so every early return leaves none armed. Every binding but
// the clip key lives in the draft and marks it changed at the end.
void finish_capture(OverlayState& state, const std::string& text) {
  const u8 kind = std::exchange(state.capture_kind, 0);
  const s32 index = std::exchange(state.capture_index, 0);
  // The prefix alone takes four characters, so "key:" names nothing, while "key:A" goes on and
  // yields "A".
  if (text.size() <= 4) return;  // a cancel
  const bool is_key = text.starts_with("key:");
  const bool is_pad = text.starts_with("pad:");
  if (!is_key && !is_pad) return;
  if (kind < 1 || kind > 5) return;
  if (expects_pad(kind) != is_pad) {
    capture_error(state, expects_pad(kind) ? "a gamepad button" : "a key");
    return;
  }
  const std::string name = text.substr(4);
  ButtonSettings& buttons = state.draft.buttons;
  switch (kind) {
    case 1:
    case 2:
      // The index is a row of the bindings table, not a button number: row 2 maps to DS button 10,
      // whose name keys the map. The range check guards that lookup.
      if (index < 0 || index >= kDsButtonCount) return;
      (kind == 1 ? buttons.keys : buttons.pad)[kDsButtonNames[kBindingRowButtons[index]]] = name;
      break;
    case 3:
      if (index == 0)
        buttons.lid_key = name;
      else if (index == 1)
        state.draft.microphone.blow_key = name;
      else if (index == 2)
        state.draft.microphone.push_to_talk_key = name;
      else
        return;
      break;
    case 4:
      if (index == 0)
        buttons.lid_pad = name;
      else if (index == 1)
        buttons.blow_pad = name;
      else if (index == 2)
        buttons.push_to_talk_pad = name;
      else
        return;
      break;
    // Kind 5 returns before draft_changed is set, because clip_key is not part of the settings.
    default: state.clip_key = name; return;
  }
  state.draft_changed = true;
}

// Drops the callback without calling it. The state is held by reference and must outlive this
// object.
TypedPathDialogs::~TypedPathDialogs() {
  std::lock_guard lock(state_.mutex);
  state_.path_request.reset();
  state_.path_done = nullptr;
  state_.path_answer.reset();
}

bool TypedPathDialogs::show(const DialogRequest& request, DialogDone done) {
  std::lock_guard lock(state_.mutex);
  // An answer not yet handed over also counts as busy, since path_done still belongs to it. On
  // false, `done` is never called.
  if (state_.path_request || state_.path_answer) return false;
  // A save offers its name where the game was started, as the system's dialog would.
  std::string offered;
  if (request.kind == DialogKind::save_file && !request.default_name.empty()) {
    std::error_code error;
    const std::filesystem::path folder =
        request.start_folder.empty() ? std::filesystem::current_path(error) : std::filesystem::path(request.start_folder);
    // If the current folder cannot be found, the field starts empty.
    if (!error) offered = (folder / request.default_name).string();
  }
  // Zeroing the buffer first and copying at most 1023 bytes keeps it terminated.
  state_.typed_path.fill(0);
  std::memcpy(state_.typed_path.data(), offered.data(), std::min(offered.size(), state_.typed_path.size() - 1));
  state_.path_refusal.clear();
  state_.path_request = request;
  state_.path_done = std::move(done);
  return true;
}

bool TypedPathDialogs::dialog_open() const {
  std::lock_guard lock(state_.mutex);
  return state_.path_request.has_value() || state_.path_answer.has_value();
}

// Leaves path_done in place for hand_over_path_answer. Without an open request it does nothing, so
// a second call cannot replace the first answer.
void end_typed_path(OverlayState& state, DialogResult answer) {
  if (!state.path_request) return;
  state.path_request.reset();
  state.path_refusal.clear();
  state.path_answer = std::move(answer);
}

void hand_over_path_answer(OverlayState& state) {
  DialogDone done;
  DialogResult answer;
  {
    std::lock_guard lock(state.mutex);
    if (!state.path_answer) return;
    answer = std::move(*state.path_answer);
    state.path_answer.reset();
    done = std::exchange(state.path_done, nullptr);
  }
  // Runs with the mutex released, so the callback may itself call show or another method that
  // locks it. Answer and callback were both taken out above, so this happens once for each
  // request.
  if (done) done(std::move(answer));
}

}  // namespace mvale
