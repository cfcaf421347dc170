// The App's side of the settings overlay, on the main thread: opening and closing it, the
// events it takes, the settings the player edited made real in the running game, the
// requests of its buttons, and the status texts it shows.
#include <SDL.h>

#include <cctype>
#include <cmath>
#include <format>
#include <system_error>

#include "app/app.h"
#include "app/binding_capture.h"
#include "app/overlay_input.h"
#include "app/overlay_status.h"
#include "app/settings_file.h"
#include "app/settings_window.h"
#include "app/start_checks.h"
#include "audio/wav.h"
#include "common/file.h"
#include "common/system_info.h"
#include "host/clock.h"
#include "host_ui/open_folder.h"

namespace mvale {
namespace {

// Runs the settings overlay from the main thread and makes the player's edits real. Events and pad
// navigation feed the overlay layer, while edits and button requests come back through
// overlay_state. overlay_tick collects them: settings go through apply_settings, then actions run,
// then the status texts are refreshed. overlay_open is this side's record and overlay_state->open
// the shared flag; a difference between them tells overlay_tick that the window was closed
// elsewhere. start_overlay must come first, as the layer and the open path use overlay_state.
constexpr s64 kStatusPeriodNs = 100'000'000;
constexpr s64 kListsPeriodNs = 2'000'000'000;
constexpr u32 kClipRate = 16000;
constexpr u32 kClipShortest = 1600;  // 0.1 s
constexpr const char* kClipFolder = "data/user/mic";

// Start and Back are asked for in separate calls, so the two can be held on different pads. A pad
// without a handle is passed over.
bool any_pad_holds(const Gamepads& pads, SDL_GameControllerButton button) {
  for (const Gamepads::Pad& pad : pads.pads)
    if (pad.handle != nullptr && SDL_GameControllerGetButton(pad.handle, button) != 0) return true;
  return false;
}

// A clip's key in its file name: ASCII letters and digits only.
std::string file_name_part(const std::string& key) {
  // Each byte is judged alone: Left Shift becomes Left_Shift, and a two-byte UTF-8 letter becomes
  // two underscores. The cast keeps negative char values out of isalnum, where they are undefined.
  // Different keys can give the same part, as [ and ] both become _, so the name alone does not
  // identify the key.
  std::string part;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    part += (byte < 0x80 && std::isalnum(byte) != 0) ? c : '_';
  }
  return part;
}

std::vector<std::string> audio_device_names(int capture) {
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(capture);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, capture);
    if (name != nullptr && *name != '\0') names.emplace_back(name);
  }
  return names;
}

}  // namespace

// Scales to a symmetric range, so -1.0 gives -32767 and not -32768. Samples beyond the range are
// clamped, as s16 could not hold them; 0.5 gives 16383.5, rounded away from zero to 16384.
std::vector<s16> clip_to_pcm16(const std::vector<float>& samples) {
  std::vector<s16> pcm;
  pcm.reserve(samples.size());
  for (const float s : samples) {
    if (s > 1.0f)
      pcm.push_back(32767);
    else if (s < -1.0f)
      pcm.push_back(-32767);
    else
      pcm.push_back(static_cast<s16>(std::lround(s * 32767.0f)));
  }
  return pcm;
}

void App::start_overlay() {
  // apply_settings leaves this copy alone, so open_overlay can hand the overlay the values this
  // run began with.
  started_settings = settings;
  overlay_state = std::make_unique<OverlayState>(settings);
}

void App::make_overlay_layer() {
  overlay_layer = std::make_unique<OverlayLayer>(
      windows[0].window, [this](float scale) { draw_settings_window(*overlay_state, scale); },
      [this] { return overlay_state->open.load(); });
  presenter->overlay = overlay_layer.get();
}

void App::open_overlay() {
  if (!overlay_state || overlay_open) return;
  overlay_state->load_settings(settings);
  overlay_state->set_started_settings(started_settings);
  const s64 now = host_now_ns();
  // Done before the input is marked as covered, so that a key held at this moment does not stay
  // down in the game.
  release_all_input(input, now);
  input.overlay_open = true;
  if (windows[0].window != nullptr) SDL_StartTextInput();
  SDL_ShowCursor(SDL_ENABLE);
  // Zeroing both times makes the next call fill the device lists and the texts at once, before
  // set_open shows the window.
  last_status_ns = 0;
  last_lists_ns = 0;
  overlay_status_text(now);
  overlay_state->set_open(true);
  overlay_open = true;
  confine_cursor(input);
  publish_window_views();
  update_window_title();
}

void App::close_overlay() {
  if (overlay_state) overlay_state->set_open(false);
  if (!overlay_open) return;
  // Cleared before the last changes are applied, because the actions test it: a performance
  // capture still waiting there starts at once, and a request to record a clip is refused.
  overlay_open = false;
  input.overlay_open = false;
  apply_overlay_changes(host_now_ns());
  if (overlay_layer) overlay_layer->clear_input();
  // A pad button that closed the overlay must not reach the game.
  if (!input.gamepads.pads.empty()) input.pad_release_wait = true;
  // A clip still running is thrown away, since its samples are not kept. A Stop already queued
  // went to store_clip through apply_overlay_changes above.
  if (mic && mic->recording.load()) mic->stop_clip_recording();
  SDL_StopTextInput();
  confine_cursor(input);
  publish_window_views();
  update_window_title();
  if (perf_requested) {
    perf_requested = false;
    start_performance_capture();
  }
}

bool App::overlay_event(const SDL_Event& event) {
  if (!overlay_state || inject_mode) return false;
  bool capturing = false;
  {
    std::lock_guard lock(overlay_state->mutex);
    capturing = overlay_state->capturing;
  }
  // While a binding is being captured the toggle is off, so that its keys can be bound instead of
  // closing the window.
  if (!capturing && overlay_toggle_event(event, any_pad_holds(input.gamepads, SDL_CONTROLLER_BUTTON_START),
                                         any_pad_holds(input.gamepads, SDL_CONTROLLER_BUTTON_BACK))) {
    if (overlay_open)
      close_overlay();
    else
      open_overlay();
    return true;
  }
  if (!overlay_state->open.load() || !overlay_input_event(event)) return false;
  // An armed binding capture takes the next key or button; nothing else reaches ImGui.
  if (capturing) {
    const CaptureDelivery delivery = capture_delivery(event);
    if (delivery.kind == CaptureDelivery::deliver) overlay_state->deliver_key(delivery.text);
    if (delivery.kind == CaptureDelivery::not_unique) notify(kUniqueKeyNotice, true);
    return true;
  }
  if (event.type == SDL_KEYDOWN && event.key.repeat == 0 && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE)
    overlay_state->close_requested.store(true);
  overlay_layer->feed_event(event);
  return true;
}

void App::overlay_tick(s64 now) {
  if (!overlay_state) return;
  // The player closed the window on the presenter thread.
  if (overlay_open && !overlay_state->open.load()) close_overlay();
  if (overlay_state->open.load()) {
    apply_overlay_changes(now);
    const PadNavigation pads = pad_navigation(input.gamepads.read());
    overlay_layer->begin_frame(&pads);
  }
}

void App::overlay_option_tick(s64 now) {
  // Opens once by itself, after the first vblank, and not again when the player closes it.
  if (options.overlay_page >= 0 && !overlay_auto_opened && pacer.vblanks.load() != 0) {
    overlay_auto_opened = true;
    open_overlay();
    overlay_opened_ns = now;
    overlay_report.opened_at_vblank = pacer.vblanks.load();
  }
  // The hold is in milliseconds, so 1500 becomes 1,500,000,000 ns. The test runs once a pass, so
  // held_ms records the measured time, which is at least the hold.
  if (options.overlay_hold > 0 && overlay_auto_opened && !overlay_report.closed && overlay_open &&
      now - overlay_opened_ns >= static_cast<s64>(options.overlay_hold) * 1'000'000) {
    overlay_report.vblank_when_closed = pacer.vblanks.load();
    close_overlay();
    overlay_report.closed = true;
    overlay_report.held_ms = static_cast<double>(now - overlay_opened_ns) / 1e6;
  }
}

void App::apply_overlay_changes(s64 now) {
  Settings changed;
  // Settings come before actions, so a button pressed after an edit acts on the edited values.
  if (overlay_state->take_changed_settings(changed)) apply_settings(changed);
  for (const OverlayAction& action : overlay_state->take_actions()) run_overlay_action(action);
  overlay_status_text(now);
}

void App::apply_settings(const Settings& next) {
  const Settings old = settings;
  settings = next;
  views_vsync = settings.window.vsync && !script_mode;
  if (settings.window.fullscreen != old.window.fullscreen ||
      settings.window.fullscreen_mode != old.window.fullscreen_mode || settings.window.display != old.window.display)
    apply_full_screen();
  const std::string binding_message = apply_input_settings(input, settings, old);
  if (ring) {
    render_scale = start_render_scale(options, settings, script_mode, ring->max_scale());
    ring->scale.store(render_scale);
  }
  std::string sound_message;
  if (settings.audio.volume != old.audio.volume) audio.set_volume(settings.audio.volume);
  // Volume is not in this test: it changes on the open device, while these three need the device
  // closed and opened again.
  const bool audio_same = settings.audio.enabled == old.audio.enabled && settings.audio.device == old.audio.device &&
                          settings.audio.latency_ms == old.audio.latency_ms;
  if (!audio_same && !script_mode && !options.no_audio) {
    audio.close();
    if (settings.audio.enabled) {
      std::string error;
      const AudioOutputOptions audio_options{.enabled = true,
                                             .volume = settings.audio.volume,
                                             .latency_ms = static_cast<int>(settings.audio.latency_ms),
                                             .device = settings.audio.device};
      if (!audio.open(audio_options, error)) sound_message = "No sound: " + error;
    }
    audio.set_paused(pacer.paused.load());
  }
  if (mic) mic_diagnostic = configure_microphone(*mic, settings, options.mic_diagnostic);
  {
    std::lock_guard lock(app_mutex);
    blow_level = settings.microphone.blow_level;
    if (machine != nullptr) machine->microphone.blow_level.store(blow_level);
  }
  if (mic && settings.microphone.clips != old.microphone.clips) {
    MicKeyClips clips = load_mic_clips(settings, kClipFolder);
    // The files are read before the lock is taken, so the key callback is not held up by the disk.
    std::lock_guard lock(app_mutex);
    key_clips = std::move(clips);
    if (machine != nullptr) machine->microphone.set_key_clips(key_clips.clips);
  }
  live_clock_offset.store(settings.clock.offset_seconds);
  if (settings.layout.kind == old.layout.kind)
    update_window_layout();
  else
    apply_layout_windows();
  save_settings();
  update_window_title();
  // store_clip changes settings outside the overlay, so the overlay's copy is refreshed to show
  // the new binding and not write the old one back.
  overlay_state->load_settings(settings);
  if (!binding_message.empty()) notify(binding_message, true);
  if (!sound_message.empty()) notify(sound_message, true);
}

void App::run_overlay_action(const OverlayAction& action) {
  switch (action.kind) {
    case kImportSave: show_save_file_dialog(1); break;
    case kExportSave: show_save_file_dialog(2); break;
    case kRestartGame:
      restart_requested = true;
      quit.store(true);
      break;
    case kQuitGame: quit.store(true); break;
    case kStartInputRecording: start_recording(); break;
    case kStopInputRecording: write_input_script(); break;
    case kCaptureFrame: request_frame_capture(); break;
    case kCapturePerformance:
      if (overlay_open) {
        perf_requested = true;
        notify("The performance capture starts when this window closes.", false);
      } else {
        start_performance_capture();
      }
      break;
    case kOpenPlayerFolder: show_folder("data/user"); break;
    case kOpenDebugFolder: show_folder(debug_dir); break;
    case kRecordClip: record_clip(action.text); break;
    case kStopClip: store_clip(); break;
    default: break;
  }
}

void App::show_folder(const std::filesystem::path& folder) {
  std::string warning;
  try {
    warning = open_folder(folder);
  } catch (const std::filesystem::filesystem_error& e) {
    warning = "Cannot create the folder. " + e.code().message();
  }
  if (!warning.empty()) notify(warning, true);
}

void App::record_clip(const std::string& key) {
  if (!mic || !settings.microphone.enabled || !overlay_open) {
    notify("Turn on the microphone before recording a clip.", true);
    return;
  }
  if (mic->recording.load()) return;
  // Remembered until store_clip, which binds the result to it. The return above keeps a second
  // request from changing it midway.
  clip_key = key;
  mic->start_clip_recording();
  notify(std::format("Recording for the key {}: speak, then choose Stop (4 s at most).", key), false);
}

void App::store_clip() {
  if (!mic || !mic->recording.load()) return;
  const std::vector<float> samples = mic->stop_clip_recording();
  // At 16000 samples a second 1600 samples are 0.1 s, so 1599 is refused and the key's old clip
  // stays.
  if (samples.size() < kClipShortest) {
    notify("Nothing was recorded: is the microphone connected and on (the Microphone page)?", true);
    return;
  }
  const std::vector<s16> pcm = clip_to_pcm16(samples);
  const std::string part = file_name_part(clip_key);
  const std::string stamp = capture_timestamp();
  const std::filesystem::path folder = kClipFolder;
  std::string name = std::format("clip_{}_{}.wav", part, stamp);
  try {
    std::filesystem::create_directories(folder);
    // Names can meet when two keys give the same part under one stamp, so the host clock's
    // nanoseconds are added.
    if (std::filesystem::exists(folder / name)) name = std::format("clip_{}_{}_{}.wav", part, stamp, host_now_ns());
    write_wav(folder / name, pcm, 1, kClipRate);
  } catch (const std::exception& e) {
    notify(std::format("The clip was not written: {}", e.what()), true);
    // Leaves the settings alone, so the key is not bound to a file that failed to be written.
    return;
  }
  Settings next = settings;
  // Replaces an earlier clip of this key; its file is not deleted here. apply_settings sees the
  // changed table, reloads the clips and saves the settings.
  next.microphone.clips[clip_key] = name;
  apply_settings(next);
  notify(std::format("Recorded {:.1f} s as data/user/mic/{} and bound it to {}.",
                     static_cast<double>(samples.size()) / kClipRate, name, clip_key),
         false);
}

void App::show_save_file_dialog(int kind) {
  if (!dialogs) dialogs = make_file_dialogs();
  // Without zenity the path is typed into the overlay, which asked for it.
  if (!dialogs) dialogs = std::make_unique<TypedPathDialogs>(*overlay_state);
  DialogRequest request{.kind = kind == 1 ? DialogKind::open_file : DialogKind::save_file,
                        .filter_name = "A DS save (raw, 256 KiB)",
                        .filter_pattern = "sav",
                        .default_name = kind == 1 ? "" : "marrowvale.sav"};
  // The callback just leaves the answer under the lock, and use_save_dialog_result acts on it in a
  // later tick, so it does not matter which thread answers.
  const bool shown = dialogs->show(request, [this](DialogResult result) {
    std::lock_guard lock(dialog_mutex);
    dialog_result = std::move(result);
  });
  // Set only for a dialog that opened, so a failed attempt does not change how a pending answer is
  // read.
  if (shown) dialog_kind = kind;
}

std::optional<DialogResult> App::take_dialog_result() {
  std::lock_guard lock(dialog_mutex);
  // Leaves nullopt behind, so one answer is acted on once.
  return std::exchange(dialog_result, std::nullopt);
}

void App::overlay_status_text(s64 now) {
  // Goes on from exactly 100 ms: 99,999,999 ns returns and 100,000,000 ns does not.
  if (now - last_status_ns <= kStatusPeriodNs - 1) return;
  last_status_ns = now;
  if (now - last_lists_ns > kListsPeriodNs) {
    last_lists_ns = now;
    // An audio subsystem already running is not initialised again, which would raise SDL's
    // reference count. With --no-audio and no microphone it is not started just to list devices,
    // and the old lists stay.
    const bool audio_up = SDL_WasInit(SDL_INIT_AUDIO) != 0 ||
                          ((!options.no_audio || mic) && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0);
    if (audio_up) {
      output_devices = audio_device_names(0);
      recording_devices = audio_device_names(1);
    }
    display_names.clear();
    // SDL2 lists the primary display first.
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i)
      display_names.push_back(display_entry(SDL_GetDisplayName(i), i == 0));
    clip_files = clip_file_names(kClipFolder);
  }
  OverlayStatus status;
  // Both clocks use this one reading, so in a player's run they differ by exactly the offset: 3600
  // shows the game one hour ahead.
  const s64 local = local_seconds_since_2000();
  status.pc_clock_text = civil_time_text(local);
  status.game_clock_text = script_mode || inject_mode
                               ? "a test run: the clock starts at --rtc and follows the virtual clock"
                               : civil_time_text(local + settings.clock.offset_seconds);
  if (mic) {
    // Taking the peak resets it, so each refresh shows the highest level since the one before.
    status.mic_level = mic->level_peak.exchange(0);
    status.mic_open = mic->open.load();
    status.mic_waiting_for_key = mic->status() == 2;
    status.mic_recording_clip = mic->recording.load();
    status.clip_seconds = static_cast<float>(mic->clip_samples()) / kClipRate;
  }
  status.output_devices = output_devices;
  status.recording_devices = recording_devices;
  status.displays = display_names;
  status.clip_files = clip_files;
  status.save_path_text = display_path(save_path);
  if (save_writer) status.save_writes_text = save_writes_text(save_writer->warning_text(), save_writer->stats().writes);
  // Goes up two folders: /games/data/local gives /games.
  status.game_folder_text = game_folder_text(std::filesystem::absolute(paths->local_data_folder).parent_path().parent_path());
  DiagnosticsFigures figures{.vblanks = pacer.vblanks.load(),
                             .save_writes = save_writer ? save_writer->stats().writes : 0,
                             .input_events_dropped = input_queue.dropped.load(),
                             .gamepads = input.gamepads.names()};
  if (presenter) {
    const PresenterStats s = presenter->stats();
    figures.presents = s.presented;
    figures.new_frames = s.frames_taken;
    figures.pass_ms_mean = s.passes == 0 ? 0.0 : s.pass_ms_total / static_cast<double>(s.passes);
    figures.pass_ms_max = s.pass_ms_max;
    figures.present_mode = s.present_mode;
  }
  if (ring) figures.dropped = ring->stats().dropped;
  status.diagnostics_text = diagnostics_text(figures);
  {
    // try_to_lock keeps the main loop from waiting while a script is being written.
    std::unique_lock lock(recording.mutex, std::try_to_lock);
    // A recording held by a stop being written is shown as it was.
    if (lock.owns_lock()) {
      shown_recording = recording.on;
      shown_recording_text = recording.last_script.empty() ? std::string() : display_path(recording.last_script);
    }
  }
  status.input_recording = shown_recording;
  status.input_recording_text = shown_recording_text;
  status.debug_folder_text = display_path(std::filesystem::absolute(debug_dir));
  overlay_state->set_status(std::move(status));
}

}  // namespace mvale
