// The emulation and presenter threads of the windowed run, the callbacks through
// which the machine run reaches back into the App, and the PlayLink between them.
#include <chrono>
#include <cstdio>
#include <format>
#include <limits>

#include "app/app.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "cpu/arena.h"
#include "cpu/dispatch.h"
#include "cpu/stop.h"
#include "host/clock.h"
#include "host_ui/message_box.h"
#include "run/machine_run.h"
#include "system/frame_road.h"
#include "system/sound.h"

namespace mvale {
namespace {

// The hang message in on_run_stopped says "5 seconds" in words, so the two must change together.
constexpr u32 kWatchdogMs = 5000;
// In bytes, not characters: a cut can fall inside a multi-byte character.
constexpr std::size_t kShownReportBytes = 1400;

void print_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

// True when a run must not wait on a message box, because nobody may be there to close it.
bool unattended(const App& app) { return app.options.hidden || app.script_mode || app.inject_mode; }

// The test hooks' look at each VBlank, on the emulation thread.
void hook_vblank(Machine& m, void* user) {
  // Both hooks compare for equality with the frame count, and 0 means the hook is off, so frame 0
  // cannot be chosen.
  const App& app = *static_cast<App*>(user);
  if (app.hooks.stop_at != 0 && m.frames == app.hooks.stop_at) {
    static const StopDetail detail{.text = "a test hook stopped the run at this VBlank"};
    guest_stop(m.contexts[Cpu::arm9], StopReason::Internal, detail);
  }
  if (app.hooks.hang_at != 0 && m.frames == app.hooks.hang_at) {
    // No progress for good: the watchdog takes it from here.
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::unique_ptr<SaveWriter> make_save_writer(const std::filesystem::path& path) {
  return std::make_unique<SaveWriter>(path, 500, 10000);
}

// The link holds plain pointers into the App, so the App must outlive the run. The save writer has
// to exist before this call, because its address is taken here once and a writer made later would
// not be seen.
void fill_play_link(App& app) {
  PlayLink& link = app.play_link;
  // A script run gets no queue, so the player's live input cannot mix with the script's. An inject
  // run still gets one, though it is not live.
  link.input_queue = app.script_mode ? nullptr : &app.input_queue;
  link.pacer = &app.pacer;
  link.save_writer = app.save_writer.get();
  link.live = !app.script_mode && !app.inject_mode;
  link.clock_offset = app.settings.clock.offset_seconds;
  link.current_clock_offset = &app.live_clock_offset;
  if (link.live) {
    const ProfileSettings& profile = app.settings.profile;
    // The nickname is cut to the limit of 10 in its UTF-16 form, not in UTF-8 bytes.
    app.owner.nickname = utf8_to_utf16_limited(profile.nickname, 10);
    app.owner.favourite_colour = static_cast<u8>(profile.colour);
    app.owner.birthday_month = static_cast<u8>(profile.birth_month);
    app.owner.birthday_day = static_cast<u8>(profile.birth_day);
    app.owner.language = static_cast<u8>(profile.language);
    link.owner = &app.owner;
  }
  link.capture_request = &app.frame_capture_word;
  link.pixel_pick = &app.probe_pixel;
  link.capture_folder = app.debug_dir;
  link.on_machine_attached = &on_machine_attached;
  link.on_machine_detached = &on_machine_detached;
  link.on_run_stopped = &on_run_stopped;
  if (app.hooks.stop_at != 0 || app.hooks.hang_at != 0) link.on_vblank = &hook_vblank;
  link.user = &app;
}

// Runs the machine once, from start to end. Failures do not leave the thread: they become exit
// code 3 with the message in error_text.
void emulation_thread_body(App& app) {
  try {
    if (tables_installed() == nullptr)
      fail("the game module is not loaded: run HarborSetup again to reinstall the game");
    RunConfig config;
    config.frames = app.options.frames;
    if (app.script_mode) config.script_path = app.options.script;
    if (!app.options.rtc.empty()) config.rtc = app.options.rtc;
    config.play_link = &app.play_link;
    config.watchdog_ms = kWatchdogMs;
    config.touch_trace_path = app.options.touch_trace;
    config.touch_trace_frames = app.options.touch_trace_frames;
    config.video.render = true;
    config.video.vulkan_validation = app.options.vk_validation;
    config.video.present_ring = app.ring.get();
    config.video.render_scale = static_cast<s32>(app.render_scale);
    JsonWriter summary;
    summary.begin_object();
    app.exit_code = run_machine(*app.paths, config, summary);
    summary.end_object();
  } catch (const Failure& e) {
    // Failure has its own handler ahead of the general one, so its message prints as a plain
    // error, and other exceptions as internal errors.
    print_line(std::format("error: {}", e.what()));
    app.error_text = e.what();
    app.exit_code = 3;
  } catch (const std::exception& e) {
    print_line(std::format("internal error: {}", e.what()));
    app.error_text = e.what();
    app.exit_code = 3;
  }
  app.emulation_cpu_seconds = host::thread_cpu_seconds();
  // Stored last: a thread that sees the flag set can then read exit_code, error_text and the CPU
  // time without a lock.
  app.emulation_done.store(true);
}

// Each pass brings the window slots up to date under video_mutex, then ticks the presenter with
// its own copy of the views. It ends after a requested stop or an exception.
void presenter_thread_body(App& app) {
  // A value the generation does not start near, so the first pass counts as changed and is
  // redrawn.
  u64 previous_generation = std::numeric_limits<u64>::max();
  bool held = false;
  TickResult result;
  try {
    for (;;) {
      // Read once, at the top of the pass, so the tick and the break below agree: a stop seen here
      // still gets one last tick, with 0 in place of 4.
      const bool stopping = app.presenter_stop.load();
      app.presenter_views.clear();
      u64 generation = 0;
      {
        std::unique_lock lock(app.video_mutex);
        generation = app.views_generation.load();
        for (int i = 0; i < 2; ++i) {
          PresenterSlot& slot = app.presenter_slots[i];
          // A handle of 0 means not attached. Attaching and detaching both happen on this thread,
          // so other threads only change the slot's present flag and wait for the handle to
          // follow.
          if (slot.present && slot.handle == 0) slot.handle = app.presenter->attach_window(slot.surface);
          if (!slot.present && slot.handle != 0) {
            app.presenter->detach_window(slot.handle);
            slot.handle = 0;
            // Wakes a thread waiting on video_changed, which can now see the handle back at 0.
            app.video_changed.notify_all();
          }
          if (slot.present && slot.handle != 0) {
            // A copy, completed with the handle and the main flag, which is true for slot 0 only.
            WindowView view = slot.body;
            view.window = slot.handle;
            view.main = i == 0;
            app.presenter_views.push_back(view);
          }
        }
      }
      // The open overlay is drawn on every pass, new frame or not: it answers the player.
      const bool redraw =
          generation != previous_generation || (app.overlay_state && app.overlay_state->open.load());
      // One request arms one capture: of the next frame presented.
      if (app.screenshot_request.exchange(false))
        app.presenter->one_shot_capture = [&app](ScreenCapture&& capture) {
          app.store_screenshot_capture(std::move(capture));
        };
      // Called with video_mutex released, so a thread that changes the slots does not have to wait
      // for the tick.
      app.presenter->tick(result, app.presenter_views, stopping ? 0 : 4, redraw);
      previous_generation = generation;
      if (stopping) break;
      // The test hook's hold: once, after the first frame.
      if (!held && app.hooks.hold_presenter_ms != 0 && result.new_frame) {
        held = true;
        const u64 ms = app.hooks.hold_presenter_ms;
        // The hold without end uses 0 here because the loop below tests for it first and never
        // needs the deadline. A stop request ends either kind of hold within about 10 ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == kHoldForever ? 0 : ms);
        while ((ms == kHoldForever || std::chrono::steady_clock::now() < until) && !app.presenter_stop.load())
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  } catch (const std::exception& e) {
    print_line(std::format("the presenter stopped: {}", e.what()));
    // The error text is stored before the flags that tell other threads to look. The notify then
    // wakes waiters on video_changed, for whom this thread will do no more attaching or detaching.
    app.presenter_error = e.what();
    app.quit.store(true);
    app.presenter_stop.store(true);
    app.video_changed.notify_all();
  }
  app.presenter_cpu_seconds = host::thread_cpu_seconds();
}

void on_machine_attached(Machine& m, void* user) {
  App& app = *static_cast<App*>(user);
  std::lock_guard lock(app.app_mutex);
  app.machine = &m;
  // A quit asked for before the machine existed had no machine to stop, so it is passed on here,
  // under the same mutex that publishes the pointer.
  if (app.quit.load()) m.stop.store(1);
  if (!app.script_mode && !app.options.no_audio) set_audio_sink(m, &app.audio);
  if (app.mic) {
    m.microphone.source = app.mic.get();
    m.microphone.set_key_clips(app.key_clips.clips);
    m.microphone.blow_level.store(app.blow_level);
  }
  // Started last, once the sound and microphone are connected. A script run passes false.
  pacer_start(app.pacer, !app.script_mode);
}

void on_machine_detached(Machine& m, void* user) {
  App& app = *static_cast<App*>(user);
  std::lock_guard lock(app.app_mutex);
  // The counts are copied out now, because app.machine is cleared below and they are read from the
  // machine itself.
  if (app.mic) {
    app.mic_conversions[0] = m.microphone.conversions.load();
    app.mic_conversions[1] = m.microphone.conversions_clipped.load();
    app.mic_conversions[2] = m.microphone.conversions_amplifier_off.load();
  }
  // The tests read the game's own results, as from marrowvale-tool run --ram-out.
  if (!app.hooks.ram_out.empty())
    replace_file(path_from_utf8(app.hooks.ram_out), ByteSpan(m.ds_memory->host() + kDsMainRam, 0x400000));
  app.machine = nullptr;
}

// The order matters: the recording is written first, then quit is set so the other threads can
// wind down, and only then may a message box block this thread.
void on_run_stopped(const std::string& report, void* user) {
  App& app = *static_cast<App*>(user);
  // The process ends after this: the recording would be lost with it.
  write_recording_at_stop(app);
  app.stop_report = report;
  const std::string shown = report.substr(0, kShownReportBytes);
  app.quit.store(true);
  if (unattended(app)) return;
  // The hang report, run.json and the save are written: the box may wait for the player.
  lift_hang_deadline();
  // The key is looked for in the full report, not in the shortened text, where the cut could have
  // removed it. A report without the key gets the general message below.
  if (report.size() >= 16 && report.find("\"no_progress_ms\"") != std::string::npos) {
    show_error_box("The game stopped responding",
                   "The game stopped responding: it made no progress for 5 seconds, and it will close now. The "
                   "report of where it was is in data/local/reports/run.json: please include it when you report "
                   "this.");
    return;
  }
  const std::string text =
      "The game stopped on something that is not implemented yet or went wrong. The full report is in "
      "data/local/reports/run.json.\n\n" +
      shown;
  show_error_box("The game stopped", text);
}

// Both hashes are computed before the lock is taken, so hash_mutex is held only for the appends.
// The pixels themselves are copied only for frames listed in screen_frames.
void record_frame_hashes(App& app, const ScreenCapture& capture) {
  const u64 top = screen_hash(capture.top);
  const u64 bottom = screen_hash(capture.bottom);
  std::lock_guard lock(app.hash_mutex);
  if (!app.options.frame_hashes.empty()) app.frame_hashes.push_back({capture.frame, top, bottom});
  if (app.screen_frames.contains(capture.frame)) app.screens_captures.push_back(capture);
}

}  // namespace mvale
