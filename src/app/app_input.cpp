// The App's side of the player's input and of the microphone: the start-up and shutdown
// steps, the events the loop routes here, each pass's share and the machine's links.
#include <SDL.h>

#include <cstdio>
#include <format>

#include "app/app.h"
#include "common/file.h"
#include "common/system_info.h"
#include "host/clock.h"

namespace mvale {
namespace {

// Wires the player's input and the microphone to the App: the start methods fill the input state
// and open the devices, input_event routes SDL events, input_tick does its share of a pass, and
// stop_microphone ends the capture. The callbacks set here reach the running machine through its
// atomics, with app_mutex held over the null check and the store. The microphone may be absent, so
// the later steps test mic first.
void print_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

}  // namespace

void App::start_input() {
  input.queue = script_mode ? nullptr : &input_queue;
  input.pacer = &pacer;
  input.recording = &recording;
  input.settings = &settings;
  input.script_mode = script_mode;
  input.inject_mode = inject_mode;
  input.hidden = options.hidden;
  input.stick_cursor.settings = settings;
  load_pad_bindings(input.gamepads, settings);
  input.set_blow = [this](bool on) {
    std::lock_guard lock(app_mutex);
    // machine can be null while the callback lives on; the key is then dropped, not remembered.
    if (mic && machine != nullptr) machine->microphone.blow_key_held.store(on);
  };
  input.key_pressed = [this](u32 scancode) {
    std::lock_guard lock(app_mutex);
    const s32 clip = key_clips.clip_for(scancode);
    // A negative index means that no clip is bound to the key. pending_clip holds one index, so a
    // second press before it is taken replaces the first.
    if (clip >= 0 && machine != nullptr) machine->microphone.pending_clip.store(clip);
  };
}

void App::start_input_devices() {
  input.gamepads.open_all();
  sync_input_windows();
}

void App::sync_input_windows() {
  for (int i = 0; i < 2; ++i) {
    const WindowSlot& slot = windows[i];
    // These are the slot's values at this moment, so a changed window reaches input when this runs
    // again.
    input.windows[i] = {slot.window, slot.id, slot.density_x, slot.density_y, slot.layout};
  }
  confine_cursor(input);
}

void App::start_microphone() {
  if (!script_mode && !inject_mode && !options.no_mic) {
    blow_level = settings.microphone.blow_level;
    mic = std::make_unique<MicCapture>(make_sdl_mic());
    mic_diagnostic = configure_microphone(*mic, settings, options.mic_diagnostic);
    MicKeyClips clips = load_mic_clips(settings, "data/user/mic");
    // Counted before the move below, which leaves the table's contents unspecified.
    const std::size_t count = clips.table.size();
    {
      std::lock_guard lock(app_mutex);
      key_clips = std::move(clips);
    }
    print_line(microphone_start_line(settings, count));
  }
  look_up_function_keys(input, settings);
}

bool App::input_event(const SDL_Event& event) {
  // True means the event is used up. What comes back false goes on to handle_event's own switch.
  if (inject_filter(input, event)) return true;
  if (!route_input_event(input, event, host_now_ns())) return false;
  switch (event.type) {
    case SDL_KEYDOWN: return false;  // the hotkeys
    case SDL_KEYUP:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: return true;
    default: publish_window_views(); return true;  // the marker follows the pointer
  }
}

void App::input_tick(s64 now, float dt) {
  if (mic) {
    u64 conversions = 0;
    {
      std::lock_guard lock(app_mutex);
      if (machine != nullptr) conversions = machine->microphone.conversions.load();
    }
    const bool inactive = pacer.paused.load() || overlay_open || SDL_GetKeyboardFocus() == nullptr;
    // Push-to-talk is read before tick_input runs for this pass. Times are seconds since start_ns:
    // 2,500,000,000 ns gives 2.5.
    mic->update(static_cast<double>(now - start_ns) / 1e9, conversions, input.keypad.push_to_talk, inactive);
  }
  tick_input(input, dt, now, SDL_GetKeyboardFocus() != nullptr);
  if (mic) {
    const bool blowing = input.keypad.blow_key || input.keypad.blow_pad;
    const s32 status = mic->status();
    // Views are published here on a change of either value, not on each pass.
    if (blowing != mic_blowing_shown || status != mic_status_shown) {
      mic_blowing_shown = blowing;
      mic_status_shown = status;
      publish_window_views();
    }
  }
  if (inject_mode && pacer.started)
    feed_inject(input, inject_feed, inject_script, pacer_virtual_cycles(pacer, host_now_ns()));
}

void App::stop_microphone() {
  if (!mic) return;
  // A clip still being recorded is ended first and its samples are dropped; the capture then
  // closes on the time base that input_tick uses.
  if (mic->recording) mic->stop_clip_recording();
  mic->close_at_run_end(static_cast<double>(host_now_ns() - start_ns) / 1e9);
  // An empty path means there is no report to write.
  if (mic_diagnostic.empty()) return;
  try {
    JsonWriter w;
    w.begin_object();
    w.field("note", "no audio is written: levels, counts and times only");
    w.key("capture");
    mic->write_diagnostic(w);
    w.key("game").begin_object();
    {
      std::lock_guard lock(app_mutex);
      w.field("aux_conversions", mic_conversions[0]);
      w.field("conversions_clipped_by_the_converter", mic_conversions[1]);
      w.field("conversions_with_the_amplifier_off", mic_conversions[2]);
    }
    w.end_object();
    w.end_object();
    write_text_file(path_from_utf8(mic_diagnostic), w.text());
  } catch (const std::exception& e) {
    print_line(std::format("marrowvale: microphone diagnostic: {}", e.what()));
  }
}

}  // namespace mvale
