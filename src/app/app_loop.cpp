// The main loop's routing of SDL events, the hotkeys, and App::tick, the work of
// each pass once the events are handled.
#include <SDL.h>

#include <format>

#include "app/app.h"
#include "app/save_choice.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/system_info.h"
#include "host/clock.h"

namespace mvale {
namespace {

// Routes each SDL event and does the main thread's work for a pass. handle_event offers an event
// to the script filter, the overlay and the input code in that order, and what none of them takes
// can quit, change the windows or act as a hotkey. tick then collects finished captures and dialog
// answers, advances the input and serves the scheduled test actions. Requests for captures,
// screenshots and the end of the run are atomics, while result texts and dialog answers pass under
// a mutex.
constexpr s64 kViewsPeriodNs = 100'000'000;
constexpr s64 kTitlePeriodNs = 500'000'000;
constexpr u32 kCaptureDone = 0x80000000;

bool marked_key(const SDL_Event& e) { return e.key.keysym.unused == kInjectMarker; }

// Rule 1: a script run takes only the key and mouse events it makes itself.
bool dropped_in_script(const SDL_Event& e) {
  // Keys and mouse events pass with the marker, while touch, wheel and controller axis and button
  // input is refused outright. Quit and window events fall to the default, so a script run can
  // still be closed by hand.
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return !marked_key(e);
    case SDL_MOUSEMOTION: return e.motion.which != kInjectMarker;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.which != kInjectMarker;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_MOUSEWHEEL: return true;
    default: return false;
  }
}

bool ctrl_held() { return (SDL_GetModState() & KMOD_CTRL) != 0; }

}  // namespace

void App::handle_event(const SDL_Event& event) {
  // The order matters: the overlay must see a key before the game does, and input_event returns
  // false for key presses so that they can still be hotkeys.
  if (script_mode && dropped_in_script(event)) return;
  if (overlay_event(event)) return;
  if (input_event(event)) return;
  switch (event.type) {
    case SDL_QUIT: quit.store(true); break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: update_window_layout(); break;
        case SDL_WINDOWEVENT_CLOSE:
          if (event.window.windowID == windows[0].id) {
            quit.store(true);
          } else if (windows[1].window != nullptr && event.window.windowID == windows[1].id) {
            // Closing the touch-screen window leaves the separate layout for good.
            settings.layout.kind = kLayoutVertical;
            apply_layout_windows();
            save_settings();
          }
          break;
        default: break;
      }
      break;
    case SDL_KEYDOWN:
      // Auto-repeat is ignored, so holding F2 pauses once instead of flickering between paused and
      // running. Scancode 0 is SDL's unknown key, and 511 is the last index below
      // SDL_NUM_SCANCODES.
      if (event.key.repeat == 0 && event.key.keysym.scancode >= 1 && event.key.keysym.scancode <= 511)
        handle_key_down(event);
      break;
    default: break;
  }
}

// A case that breaks has edited the settings and shares the layout update, save and title at the
// end; a case that returns has done its own work. A key with no case clears edited, so it costs no
// write to the settings file.
void App::handle_key_down(const SDL_Event& event) {
  const SDL_Scancode key = event.key.keysym.scancode;
  LayoutSettings& layout = settings.layout;
  bool edited = true;
  switch (key) {
    case SDL_SCANCODE_Q:
      if (ctrl_held()) quit.store(true);
      return;
    case SDL_SCANCODE_F2:
      if (pacer.paused.load())
        pacer_resume(pacer);
      else
        pacer_pause(pacer);
      audio.set_paused(pacer.paused.load());
      update_window_title();
      return;
    case SDL_SCANCODE_F3:
      layout.kind = next_layout(layout.kind);
      apply_layout_windows();
      save_settings();
      update_window_title();
      return;
    case SDL_SCANCODE_F5:
      if (layout.kind == kLayoutHorizontal)
        layout.horizontal_top_right = !layout.horizontal_top_right;
      else if (layout.kind == kLayoutFocus)
        layout.focus_top = !layout.focus_top;
      else if (layout.kind == kLayoutSingle)
        layout.single_top = !layout.single_top;
      else
        return;
      break;
    case SDL_SCANCODE_F6: layout.rotation = (layout.rotation + 1) & 3; break;
    case SDL_SCANCODE_F7: layout.filter = static_cast<u8>((layout.filter + 1) % 3); break;
    case SDL_SCANCODE_F8:
      if (ctrl_held()) {
        settings.window.vsync = !settings.window.vsync;
        views_vsync = settings.window.vsync && !script_mode;
      } else {
        layout.integer_scale = !layout.integer_scale;
      }
      break;
    case SDL_SCANCODE_F9: request_frame_capture(); return;
    case SDL_SCANCODE_F10: start_performance_capture(); return;
    case SDL_SCANCODE_F11:
      // Toggles what is on screen now, which may differ from the saved setting.
      settings.window.fullscreen = !fullscreen_active;
      apply_full_screen();
      break;
    case SDL_SCANCODE_F12: screenshot_request.exchange(true); return;
    // The gap moves in steps of 2 within 0 to 128, so 1 goes down to 0 and 127 goes up to 128.
    case SDL_SCANCODE_LEFTBRACKET: layout.gap = std::max(layout.gap - 2, 0); break;
    case SDL_SCANCODE_RIGHTBRACKET: layout.gap = std::min(layout.gap + 2, 128); break;
    default: edited = false; break;
  }
  if (!edited) return;
  update_window_layout();
  save_settings();
  update_window_title();
}

void App::request_frame_capture() {
  // The word stays nonzero from the request until tick picks up the finished capture, so a second
  // request in between is refused.
  if (frame_capture_word.load() != 0) {
    notify("A frame capture is already being taken.", false);
    return;
  }
  // No pointer over the screens is tracked yet: the capture names no pixel.
  probe_pixel.store(-1);
  std::error_code error;
  std::filesystem::create_directories(debug_dir, error);
  if (error) {
    notify("Cannot create the frame capture directory. " + error.message(), true);
    return;
  }
  // Set last, once the folder exists, since this word is the request itself.
  frame_capture_word.store(1);
  notify(pacer.paused.load() ? "The frame capture is taken when the game runs again." : "Taking a frame capture...",
         false);
}

void App::start_performance_capture() {
  if (!pacer.started) {
    notify("Wait for the game to start before capturing performance.", true);
    return;
  }
  // The exchange tests and claims the flag in one step, so the checks that can refuse a capture
  // come before it.
  if (perf.running.exchange(true)) {
    notify("A performance capture is already running.", false);
    return;
  }
  // A finished thread stays joinable until it is joined, and assigning to a joinable std::thread
  // would call std::terminate.
  if (perf_thread.joinable()) perf_thread.join();
  perf.stop.store(false);
  perf.pacer = &pacer;
  perf.debug_folder = debug_dir;
  perf.has_emulation_thread = emulation_thread.joinable();
  if (perf.has_emulation_thread) perf.emulation_thread = emulation_thread.native_handle();
  perf.has_presenter_thread = presenter_thread.joinable();
  if (perf.has_presenter_thread) perf.presenter_thread = presenter_thread.native_handle();
  Presenter* drawing = presenter.get();
  perf.presenter_stats = [drawing] {
    const PresenterStats s = drawing->stats();
    return PresenterPassStats{s.passes, s.presented, s.pass_ms_total};
  };
  notify("Capturing 5 s of performance...", false);
  perf_thread = std::thread(&performance_capture_thread, std::ref(perf));
}

void App::use_save_dialog_result() {
  const std::optional<DialogResult> chosen = take_dialog_result();
  if (!chosen) return;
  const SaveChoice choice = take_save_choice(*chosen, static_cast<SaveDialogKind>(dialog_kind), save_path,
                                             save_writer && save_writer->stats().failing);
  if (!choice.notice.empty()) notify(choice.notice, choice.warning);
  if (choice.import.empty()) return;
  // The import itself waits for the end of the run, which restarts the game on it.
  import_file = choice.import;
  restart_requested = true;
  quit.store(true);
}

void App::tick() {
  const s64 now = host_now_ns();
  overlay_tick(now);
  use_save_dialog_result();
  // A finished frame capture.
  const u32 word = frame_capture_word.load();
  if ((word & kCaptureDone) != 0) {
    frame_capture_word.store(0);
    // The top bit marks completion and the low 31 hold the frame: 0x8000012C is frame 300, written
    // as frame_000300_f9. Zeroing the word allows the next capture.
    const u64 frame = word & ~kCaptureDone;
    const std::string path = display_path(debug_dir / std::format("frame_{:06}_f9", frame));
    const s32 pixel = probe_pixel.load();
    // The packed pixel has x in bits 0 to 7, y in bits 8 to 15 and the screen above them. 0x12345
    // gives bottom,69,35, and a negative value adds no option.
    const std::string pixel_text = pixel < 0 ? std::string()
                                             : std::format(" --pixel {},{},{}", pixel < 0x10000 ? "top" : "bottom",
                                                           pixel & 0xFF, (pixel >> 8) & 0xFF);
    notify(std::format("Frame capture: {} (read it with marrowvale-tool frame {}{})", path, path, pixel_text), false);
  }
  // A finished performance capture.
  std::string result;
  std::string error;
  {
    std::lock_guard lock(perf.mutex);
    // Swapping leaves both shared strings empty, so each result is shown once, and notify runs
    // after the lock is released.
    result.swap(perf.result);
    error.swap(perf.error);
  }
  if (!error.empty()) notify("Performance capture failed. " + error, true);
  if (!result.empty()) notify("Performance capture: " + result, false);
  overlay_option_tick(now);
  // Clocks.
  const float dt = previous_tick_ns == 0 ? 0.0f : static_cast<float>(static_cast<double>(now - previous_tick_ns) / 1e9);
  previous_tick_ns = now;
  // SDL stamps events in milliseconds on its own clock. Adding this offset to a stamp turned into
  // nanoseconds gives host time.
  sdl_clock_offset_ns = now - static_cast<s64>(SDL_GetTicks64()) * 1'000'000;
  input_tick(now, dt);
  // Views go out once more than 100 ms have passed, or at once when the stick has moved the
  // cursor, so that the marker keeps up.
  if (now - last_views_publish_ns > kViewsPeriodNs || (input.stylus.stick_active && input.stick_cursor.moved)) {
    last_views_publish_ns = now;
    publish_window_views();
    const StylusState& s = input.stylus;
    // The system pointer is hidden over a game screen unless the player chose it as the cursor;
    // the overlay needs it, so it is left showing there.
    if (s.hover_window >= 0 && s.hover_on_screen && settings.touch.cursor != CursorKind::system && !overlay_open)
      SDL_ShowCursor(SDL_DISABLE);
  }
  // --press-keys: one entry a pass, once the pacer has counted its frame.
  if (!press_key_frames.empty() && pacer.started && pacer.vblanks.load() >= press_key_frames.front()) {
    const std::string name = press_key_names.front();
    const SDL_Scancode scancode = SDL_GetScancodeFromName(name.c_str());
    if (scancode == SDL_SCANCODE_UNKNOWN) fail("--press-keys: '{}' is not a key name SDL knows", name);
    for (const bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.timestamp = SDL_GetTicks();
      e.key.windowID = windows[0].id;
      e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
      e.key.keysym.scancode = scancode;
      e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
      // Without the marker a script run would drop the event in dropped_in_script.
      e.key.keysym.unused = kInjectMarker;
      if (SDL_PushEvent(&e) < 0) fail("cannot inject input event ({})", SDL_GetError());
    }
    press_key_frames.pop_front();
    press_key_names.pop_front();
  }
  // The test hook's restart with an import, checked as the settings overlay checks
  // the player's choice; the run itself ends as it would.
  if (!hooks.restart_import.empty() && !restart_requested && pacer.vblanks.load() >= 1) {
    const std::filesystem::path chosen = path_from_utf8(hooks.restart_import);
    (void)read_save_file(chosen, true);
    import_file = chosen;
    // Also makes the test above fail from now on, so the file is read once.
    restart_requested = true;
  }
  run_hook_actions();
  // --screenshot-at: one frame a pass, once the pacer has counted it.
  if (!screenshot_at_frames.empty() && pacer.vblanks.load() >= *screenshot_at_frames.begin()) {
    // The entry is removed as it is requested, so two due frames give requests on two passes.
    screenshot_at_frames.erase(screenshot_at_frames.begin());
    screenshot_request.store(true);
  }
  write_screenshots();
  if (script_mode) write_frame_dumps();
  if (now - last_title_ns > kTitlePeriodNs) update_window_title();
  if (emulation_done.load() && !quit.load()) quit.store(true);
}

}  // namespace mvale
