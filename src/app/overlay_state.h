#pragma once
// What the settings overlay's two threads share. The main thread hands over the
// settings, the status texts and the notices, and takes back the player's edits and the
// requests of the overlay's buttons once a pass; the presenter thread's drawing code
// edits a draft of the settings and queues those requests, holding `mutex` for the
// whole frame.
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "common/types.h"
#include "host_ui/file_dialog.h"

namespace mvale {

// What an OverlayAction asks of the App.
enum OverlayActionKind : u8 {
  kImportSave = 0,
  kExportSave = 1,
  kRestartGame = 2,
  kQuitGame = 3,
  kStartInputRecording = 4,
  kStopInputRecording = 5,
  kCaptureFrame = 6,
  kCapturePerformance = 7,
  kOpenPlayerFolder = 8,
  kOpenDebugFolder = 9,
  kRecordClip = 10,      // text: the key
  kStopClip = 11,        // text: the key
};

// One request of the overlay, run by the App on the main thread.
struct OverlayAction {
  u8 kind = 0;
  std::string text;
  bool operator==(const OverlayAction&) const = default;
};

// What the pages show and cannot work out on the presenter thread; built by the App.
struct OverlayStatus {
  std::string game_clock_text;
  std::string pc_clock_text;
  float mic_level = 0;  // 0 to 1
  bool mic_open = false;
  bool mic_waiting_for_key = false;
  bool mic_recording_clip = false;
  float clip_seconds = 0;
  std::vector<std::string> output_devices;
  std::vector<std::string> recording_devices;
  std::vector<std::string> displays;
  std::vector<std::string> clip_files;
  std::string save_path_text;
  std::string save_writes_text;
  std::string game_folder_text;
  std::string diagnostics_text;
  bool input_recording = false;
  std::string input_recording_text;
  std::string debug_folder_text;
  bool operator==(const OverlayStatus&) const = default;
};

inline constexpr int kOverlayPageCount = 9;

class OverlayState {
 public:
  // The settings the game starts with.
  explicit OverlayState(const Settings& started);
  OverlayState(const OverlayState&) = delete;
  OverlayState& operator=(const OverlayState&) = delete;

  // Main thread; each takes `mutex`.
  void set_open(bool open);
  void load_settings(const Settings& settings);
  void set_started_settings(const Settings& settings);
  void set_status(OverlayStatus status);
  bool take_changed_settings(Settings& out);
  std::vector<OverlayAction> take_actions();
  void show_notice(std::string text, bool warning);
  // A key ("key:NAME"), a pad button ("pad:NAME") or a cancel ("") for an armed capture.
  void deliver_key(const std::string& text);

  // set_open's work, `mutex` held; a typed path it ends is handed over by the caller.
  void set_open_locked(bool open);

  // Presenter thread, `mutex` held: the start of a frame takes what the App sent and
  // finishes a delivered capture; the end hands a changed draft back.
  void take_incoming();
  void hand_back_draft();

  s32 footer_rows = 1;
  std::atomic<bool> open{false};
  bool capturing = false;
  std::atomic<bool> close_requested{false};
  std::atomic<s32> requested_page{-1};
  std::mutex mutex;
  Settings incoming_settings;
  bool incoming_pending = false;
  Settings applied_settings;
  bool applied_pending = false;
  Settings started_settings;
  OverlayStatus incoming_status;
  std::vector<OverlayAction> actions;
  std::string incoming_notice;
  bool incoming_notice_warning = false;
  std::string delivered_key;
  bool key_delivered = false;
  Settings draft;
  Settings started_copy;
  OverlayStatus status;
  std::string notice;
  bool notice_warning = false;
  bool draft_changed = false;
  bool was_open = false;
  s32 clip_file_index = 0;
  s32 page = 0;
  u8 capture_kind = 0;
  s32 capture_index = 0;
  char name_buffer[64] = {};
  float gain_at_open = 1.0f;
  s32 offset_days = 0;
  s32 offset_hours = 0;
  s32 offset_minutes = 0;
  std::string clip_key = "1";
  float scale = 1.0f;
  // A popup was open or an item active at the end of the last frame.
  bool busy_last_frame = false;
  // A path asked for where the system has no file dialog: the settings window shows a
  // field for it. `path_done` gets the one answer, which the frame that ends the field
  // leaves in `path_answer` for the caller of draw_settings_window to hand over.
  std::optional<DialogRequest> path_request;
  DialogDone path_done;
  std::array<char, 1024> typed_path{};
  std::string path_refusal;
  std::optional<DialogResult> path_answer;
};

// Appends a request; the caller holds the state's mutex (the pages do).
void queue_overlay_action(OverlayState& state, u8 kind, std::string text = {});

// The Profile page's name field holds `name`, cut to the field's 63 bytes.
void fill_name_buffer(OverlayState& state, std::string_view name);

// The DS button (its index) in each row of the bindings table: the index of a capture
// of the DS buttons' keys or pad buttons.
inline constexpr int kBindingRowButtons[kDsButtonCount] = {0, 1, 10, 11, 9, 8, 3, 2, 6, 7, 5, 4};

// Binding capture, `mutex` held. finish_capture applies a delivered text to the binding
// the capture was armed for; capture_error says the input was of the wrong kind.
void finish_capture(OverlayState& state, const std::string& text);
void capture_error(OverlayState& state, const char* expected);

// The file dialogs where the system has none: a path typed into the settings window.
// Closing the overlay cancels the field; destroying these drops it unanswered.
class TypedPathDialogs final : public FileDialogs {
 public:
  explicit TypedPathDialogs(OverlayState& state) : state_(state) {}
  TypedPathDialogs(const TypedPathDialogs&) = delete;
  TypedPathDialogs& operator=(const TypedPathDialogs&) = delete;
  ~TypedPathDialogs() override;

  bool show(const DialogRequest& request, DialogDone done) override;
  bool dialog_open() const override;

 private:
  OverlayState& state_;
};

// Ends the typed path field with `answer`, `mutex` held; the answer is handed over by
// hand_over_path_answer once the mutex is let go.
void end_typed_path(OverlayState& state, DialogResult answer);
// Calls the field's `done` with an answer left by end_typed_path, if any. Takes `mutex`.
void hand_over_path_answer(OverlayState& state);

}  // namespace mvale
