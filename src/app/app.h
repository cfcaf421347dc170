#pragma once
// The game's windowed run: one object that owns the run's settings, the windows, the
// Vulkan presentation, the sound, the save writer, the threads and everything the run
// reports. The main thread runs App::run (start-up, the SDL event loop with App::tick,
// the shutdown); the emulation thread runs the machine, the presenter thread draws.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_report.h"
#include "app/command_line.h"
#include "app/frame_hashes.h"
#include "app/host_input.h"
#include "app/inject_feed.h"
#include "app/input_recording.h"
#include "app/microphone_setup.h"
#include "app/overlay_state.h"
#include "app/screen_layout.h"
#include "app/screenshots.h"
#include "app/settings.h"
#include "app/test_hooks.h"
#include "app/window_view.h"
#include "audio/audio_output.h"
#include "common/types.h"
#include "gpu/presenter.h"
#include "gpu/vulkan.h"
#include "host_ui/file_dialog.h"
#include "host_ui/imgui/overlay_layer.h"
#include "install/install_paths.h"
#include "run/performance_capture.h"
#include "system/frame_pacer.h"
#include "system/input_queue.h"
#include "system/input_script.h"
#include "system/machine.h"
#include "system/save_file.h"
#include "system/seams.h"

struct SDL_Window;
union SDL_Event;

namespace mvale {

inline constexpr const char* kGameTitle = "Marrowvale: Good Fellows";

// One game window: window 0 the main window, window 1 the touch-screen window.
struct WindowSlot {
  SDL_Window* window = nullptr;
  u32 id = 0;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  s32 pixel_width = 0;
  s32 pixel_height = 0;
  float density_x = 1;
  float density_y = 1;
  ScreenLayout layout;
};

// A window as the presenter thread sees it, under the video mutex.
struct PresenterSlot {
  bool present = false;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  WindowView body;
  s32 handle = 0;  // the presenter's id of the attached window; 0 for none
};

// The size and, unless hidden, the place of a window that is neither full screen, minimised
// nor maximised go into the settings; true when the place was taken.
bool remember_window_geometry(SDL_Window* window, bool hidden, s32& width, s32& height, WindowPosition& position);

class App {
 public:
  App(const InstallPaths& paths, const Options& options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // 0 success, 1 a stop or a hang of the run, 3 an error; start-up failures throw.
  int run();

  // The run's parts, shared with the thread bodies (app_threads.cpp) and the loop.
  const InstallPaths* paths;
  Options options;
  Settings settings;
  Settings file_settings;
  std::filesystem::path settings_path;
  std::filesystem::path save_path;
  std::filesystem::path screenshot_dir;
  bool script_mode = false;
  bool inject_mode = false;
  WindowSlot windows[2];
  bool fullscreen_active = false;  // the main window is in full screen now
  s64 sdl_clock_offset_ns = 0;  // host clock minus SDL's tick clock, measured each wake-up
  InputQueue input_queue;
  FramePacer pacer;
  std::unique_ptr<PresentRing> ring;
  std::unique_ptr<Presenter> presenter;
  std::unique_ptr<SaveWriter> save_writer;
  SaveStats save_stats;
  std::thread presenter_thread;
  std::thread emulation_thread;
  std::vector<WindowView> presenter_views;
  std::atomic<bool> quit{false};
  std::atomic<bool> presenter_stop{false};
  std::atomic<bool> emulation_done{false};
  std::mutex app_mutex;
  Machine* machine = nullptr;  // under app_mutex
  int exit_code = 0;
  double emulation_cpu_seconds = 0;
  double presenter_cpu_seconds = 0;
  double main_cpu_seconds = 0;
  double wall_seconds = 0;
  s64 start_ns = 0;
  std::string error_text;
  std::string stop_report;
  std::string presenter_error;
  std::string loop_error;
  std::mutex video_mutex;
  std::condition_variable video_changed;
  PresenterSlot presenter_slots[2];
  std::atomic<u64> views_generation{0};
  std::set<u64> screen_frames;
  std::set<u64> window_shot_frames;
  std::set<u64> screenshot_at_frames;
  std::atomic<bool> screenshot_request{false};
  std::mutex capture_mutex;
  std::vector<ScreenCapture> pending_screenshots;  // under capture_mutex
  std::vector<WindowShot> window_shots;            // under capture_mutex
  std::mutex hash_mutex;
  std::vector<FrameHash> frame_hashes;
  std::vector<ScreenCapture> screens_captures;
  bool views_vsync = false;
  std::deque<u64> press_key_frames;
  std::deque<std::string> press_key_names;
  InputScript inject_script;
  PlayLink play_link;
  OwnerProfile owner;
  AudioOutput audio;
  u32 render_scale = 1;
  std::filesystem::path debug_dir;
  std::atomic<s64> live_clock_offset{0};
  std::atomic<u32> frame_capture_word{0};
  std::atomic<s32> probe_pixel{-1};
  PerformanceCaptureLink perf;
  std::thread perf_thread;
  bool restart_requested = false;
  std::filesystem::path import_file;
  TestHooks hooks;
  std::string hooks_text;

  // The player's input and the microphone (app_input.cpp).
  HostInput input;
  InjectFeed inject_feed;
  std::unique_ptr<MicCapture> mic;
  MicKeyClips key_clips;  // under app_mutex
  std::string mic_diagnostic;
  float blow_level = 0.5f;
  u64 mic_conversions[3] = {};  // the last machine's, under app_mutex
  bool mic_blowing_shown = false;
  s32 mic_status_shown = 0;

  // The input recording (app_recording.cpp); the test hooks' actions and their hold of it.
  InputRecording recording;
  std::size_t next_hook_action = 0;
  std::thread recording_hold;
  // The settings overlay (app_overlay.cpp).
  std::unique_ptr<OverlayState> overlay_state;
  std::unique_ptr<OverlayLayer> overlay_layer;
  Settings started_settings;  // what the game started with: the owner profile takes a restart
  bool overlay_open = false;
  bool overlay_auto_opened = false;  // --overlay-page opened it
  s64 overlay_opened_ns = 0;
  OverlayReport overlay_report;
  bool perf_requested = false;  // F10 in the overlay: the capture starts when it closes
  std::string clip_key;
  s64 last_status_ns = 0;
  s64 last_lists_ns = 0;
  std::vector<std::string> output_devices, recording_devices, display_names, clip_files;
  bool shown_recording = false;  // the input recording as the status last showed it
  std::string shown_recording_text;
  std::unique_ptr<FileDialogs> dialogs;
  int dialog_kind = 0;  // 1 import, 2 export
  std::mutex dialog_mutex;
  std::optional<DialogResult> dialog_result;  // under dialog_mutex

  void start_overlay();
  void make_overlay_layer();
  void open_overlay();
  void close_overlay();
  // The loop's overlay rule: the toggle, and every input event while it is open. True
  // when the event was the overlay's.
  bool overlay_event(const SDL_Event& event);
  // A pass's share: a window that closed itself, the edits and requests, the next frame.
  void overlay_tick(s64 now);
  // --overlay-page and --overlay-hold.
  void overlay_option_tick(s64 now);
  void apply_overlay_changes(s64 now);
  void apply_settings(const Settings& next);
  void run_overlay_action(const OverlayAction& action);
  void show_folder(const std::filesystem::path& folder);
  void record_clip(const std::string& key);
  void store_clip();
  void show_save_file_dialog(int kind);
  // The finished save dialog's answer, once.
  std::optional<DialogResult> take_dialog_result();
  // What the save chosen in the dialog leads to: an export, a refusal, or an import
  // and the restart that carries it out.
  void use_save_dialog_result();
  void overlay_status_text(s64 now);

  // Main-loop bookkeeping (App::tick).
  s64 previous_tick_ns = 0;
  s64 last_views_publish_ns = 0;
  s64 last_title_ns = 0;
  u64 last_title_vblanks = 0;
  bool title_known = false;

  // The loop's parts.
  void tick();
  void handle_event(const SDL_Event& event);
  void handle_key_down(const SDL_Event& event);

  // Windows (game_windows.cpp).
  void create_game_window(int index);
  void update_window_layout();
  void apply_layout_windows();
  void apply_full_screen();
  void publish_window_views();
  void update_window_title();
  void notify(const std::string& text, bool warning);

  // The settings file (app_settings.cpp): the run's settings without the command line's
  // overrides; a failure is a warning and the run goes on.
  void save_settings();
  // The windows' sizes and places, remembered at the end of a played run, then saved.
  void save_window_geometry();

  // Input (app_input.cpp): start-up steps, events, each pass's share, shutdown steps.
  void start_input();
  void start_input_devices();
  void start_microphone();
  void sync_input_windows();
  bool input_event(const SDL_Event& event);
  void input_tick(s64 now, float dt);
  void stop_microphone();

  // Captures asked for by the hotkeys.
  void request_frame_capture();
  void start_performance_capture();

  // The input recording's start and stop, the overlay's requests 4 and 5 (app_recording.cpp).
  void start_recording();
  void write_input_script();
  void run_hook_actions();

  // Screenshots and frame dumps (app_screenshots.cpp). The store and the predicate run on
  // the presenter thread; the writes on the main thread.
  void store_screenshot_capture(ScreenCapture&& capture);
  bool wants_window_shot(u64 frame, s32 window) const;
  void store_window_shot(u64 frame, s32 window, WindowCapture&& capture);
  void write_screenshots();
  void write_frame_dumps();

 private:
  void start_up();
  void init_video();
  void remove_touch_window();
  void start_threads();
  void main_loop();
  int shut_down();
  // The run report; false (its line printed) when it could not be written.
  bool write_run_report(int code);
  // A restart after the run: the import first when one is pending, only after exit code 0.
  void restart(int code);
  // One screenshot file; false (the warning shown) when it could not be written.
  bool write_screenshot_file(const std::filesystem::path& path, u32 width, u32 height, const std::vector<u32>& pixels);
  void teardown();
};

// A recorded clip as 16-bit samples: beyond ±1 clipped to ±32767, else rounded.
std::vector<s16> clip_to_pcm16(const std::vector<float>& samples);

// Plays the installed game; the exit code of the run.
int run_game(const InstallPaths& paths, const Options& options);

// The thread bodies and the callbacks of the machine run (app_threads.cpp).
void emulation_thread_body(App& app);
void presenter_thread_body(App& app);
void on_machine_attached(Machine& m, void* app);
void on_machine_detached(Machine& m, void* app);
void on_run_stopped(const std::string& report, void* app);
// The input recording written at a stop, on the stopping thread: at most half a second's
// wait for the main thread to let go of it.
void write_recording_at_stop(App& app);
void fill_play_link(App& app);
std::unique_ptr<SaveWriter> make_save_writer(const std::filesystem::path& path);

// The presenter's per-frame capture of a script run: the hashes of both screens, and
// a copy of the frames --screens lists.
void record_frame_hashes(App& app, const ScreenCapture& capture);

}  // namespace mvale
