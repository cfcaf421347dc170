// The App's start-up, main loop and shutdown, in their fixed order.
#include "app/app.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <system_error>

#include "app/app_report.h"
#include "app/settings_file.h"
#include "app/start_checks.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/system_info.h"
#include "gpu/queue_lock.h"
#include "gpu/sdl_window.h"
#include "gpu/vulkan_context.h"
#include "host/child_process.h"
#include "host/clock.h"
#include "host_ui/message_box.h"

namespace mvale {
namespace {

constexpr u64 kInjectScriptLimit = 0x1000000;

void print_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

}  // namespace

// Keeps the address of `install`, which must outlive the App, but copies the options.
App::App(const InstallPaths& install, const Options& given) : paths(&install), options(given) {}

// Joins no thread. A std::thread member still joinable here would end the process through
// std::terminate, so shut_down has to have joined them.
App::~App() = default;

int run_game(const InstallPaths& paths, const Options& options) {
  // The App holds the input queue and the pacer's records: on the heap, not on the stack.
  auto app = std::make_unique<App>(paths, options);
  return app->run();
}

void App::start_up() {
  // Steps 1 to 16: options and settings, nothing of SDL yet.
  settings_path =
      options.settings.empty() ? std::filesystem::path("data/user/settings.json") : path_from_utf8(options.settings);
  script_mode = !options.script.empty();
  inject_mode = !options.inject.empty();
  if (script_mode && inject_mode) fail("--script and --inject are two ways to drive the game: use one");
  file_settings = load_settings_file(settings_path);
  // file_settings stays as read, while `settings` takes the command line's overrides; the steps
  // below read the merged values.
  settings = file_settings;
  apply_command_line(options, settings);
  views_vsync = !script_mode && settings.window.vsync;
  start_input();
  save_path = options.save_file.empty() ? std::filesystem::path("data/user/save/marrowvale.sav")
                                        : path_from_utf8(options.save_file);
  screenshot_dir =
      options.shot_dir.empty() ? std::filesystem::path("data/user/screenshots") : path_from_utf8(options.shot_dir);
  live_clock_offset.store(settings.clock.offset_seconds);
  debug_dir = paths->local_data_folder / "debug";
  start_overlay();
  if (inject_mode) {
    const Bytes text = read_file(path_from_utf8(options.inject), kInjectScriptLimit);
    inject_script =
        parse_inject_script(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), options.inject);
  }
  window_shot_frames = frame_list_option("--window-shots", options.window_shots);
  screenshot_at_frames = frame_list_option("--screenshot-at", options.screenshot_at);
  PressKeys keys = parse_press_keys(options.press_keys);
  press_key_frames = std::move(keys.frames);
  press_key_names = std::move(keys.keys);
  screen_frames = frame_list_option("--screens", options.screens);
  hooks_text = get_env(kTestHooksVariable);
  hooks = parse_test_hooks(hooks_text);
  // A scripted or injected run without --save-file plays on a scratch save, rewritten with 0xFF
  // bytes at each start, so that runs begin alike and the player's default save is left alone. It
  // has to be written before first_save_image is read below.
  if ((script_mode || inject_mode) && options.save_file.empty()) {
    save_path = paths->local_data_folder / "play_scratch.sav";
    write_file(save_path, Bytes(kSaveFileSize, 0xFF));
  }
  play_link.first_save_image = read_save_file(save_path, false);
}

// Each step needs the ones before it: Vulkan is set up from window 0, the ring gives the largest
// render scale, and the presenter works on the ring. SDL must be running already. When a step
// throws, run() calls teardown for what is half built.
void App::init_video() {
  load_key_bindings(input.key_bindings, settings);
  create_game_window(0);
  init_vulkan(window_vulkan_options(windows[0].window, options.vk_validation));
  windows[0].surface = vulkan_context().surface;
  ring = std::make_unique<PresentRing>(script_mode, 4);
  render_scale = start_render_scale(options, settings, script_mode, ring->max_scale());
  ring->scale.store(render_scale);
  presenter = std::make_unique<Presenter>(*ring);
  make_overlay_layer();
  {
    std::lock_guard lock(video_mutex);
    presenter_slots[0].present = true;
    presenter_slots[0].surface = windows[0].surface;
  }
  update_window_layout();
  apply_layout_windows();
  start_input_devices();
}

// The presenter starts before the emulation. A throw between the two leaves one thread running,
// which shut_down handles by testing each with joinable().
void App::start_threads() {
  if (presenter_views.capacity() < 2) presenter_views.reserve(2);
  // Throws the type and error code that std::thread itself uses when the system has no thread to
  // give, so the test failure takes the same way through run().
  if (hooks.fail_thread == "presenter")
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "the presenter thread could not start (a test hook)");
  presenter_thread = std::thread(&presenter_thread_body, std::ref(*this));
  fill_play_link(*this);
  if (hooks.fail_thread == "emulation")
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "the emulation thread could not start (a test hook)");
  emulation_thread = std::thread(&emulation_thread_body, std::ref(*this));
}

// Waits up to 2 ms for an event, then drains the queue before one tick(), so a tick comes after
// the input that has arrived. The time limit keeps ticks coming when there is no input.
void App::main_loop() {
  while (!quit.load()) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 2) != 0) {
      // SDL's ticks are milliseconds. With the host clock at 7,000,000,000 ns and SDL at 5000 ms
      // the offset is 2,000,000,000 ns, which places an event stamped 4990 at 6,990,000,000 ns.
      sdl_clock_offset_ns = host_now_ns() - static_cast<s64>(SDL_GetTicks64()) * 1'000'000;
      do handle_event(event);
      while (SDL_PollEvent(&event) != 0);
    }
    tick();
  }
}

// A failure has three ways out. In start_up or SDL_Init it passes straight to the caller; while
// windows and sound are made it goes through teardown first; after that it is kept in loop_error,
// so that shut_down still joins the threads, stops the save writer and returns 3.
int App::run() {
  start_up();
  // Touch, pen and mouse stay separate event streams.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  // Face buttons by their place on every pad; "labels" reads the printed letters from the pad's type.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
    fail("SDL could not start: {}", SDL_GetError());
  try {
    init_video();
    if (script_mode) {
      // The capture callbacks are set before start_threads, while no presenter thread can be
      // calling them.
      presenter->per_frame_capture = [this](const ScreenCapture& capture) { record_frame_hashes(*this, capture); };
      if (!window_shot_frames.empty())
        presenter->set_window_capture(
            [this](u64 frame, s32 window) { return wants_window_shot(frame, window); },
            [this](u64 frame, s32 window, WindowCapture&& shot) { store_window_shot(frame, window, std::move(shot)); });
    }
    save_writer = make_save_writer(save_path);
    if (!script_mode && !options.no_audio) {
      std::string error;
      const AudioOutputOptions audio_options{.enabled = settings.audio.enabled,
                                             .volume = settings.audio.volume,
                                             .latency_ms = static_cast<int>(settings.audio.latency_ms),
                                             .device = settings.audio.device};
      // Sound that cannot be opened is only reported; the run goes on without it.
      if (audio.open(audio_options, error))
        print_line(std::format("marrowvale: sound on {}",
                               audio.device_name.empty() ? "the default device" : audio.device_name));
      else
        print_line(std::format("marrowvale: no sound: {}", error));
    }
    start_microphone();
  } catch (...) {
    teardown();
    throw;
  }
  start_ns = host_now_ns();
  try {
    start_threads();
    if (options.overlay_page >= 0) overlay_state->requested_page.store(std::min(options.overlay_page, 8));
    print_line(std::format("marrowvale: {} layout, {}, gamepads: {}; save {}", layout_name(settings.layout.kind),
                           views_vsync ? "vsync" : "no vsync", input.gamepads.names(), display_path(save_path)));
    main_loop();
  } catch (const std::exception& e) {
    print_line(std::format("error: {}", e.what()));
    loop_error = e.what();
  }
  return shut_down();
}

// Ends the emulation thread before the presenter thread. Their results are read and the files
// written only after the joins, and teardown waits until the run report has read the presenter,
// the ring and Vulkan.
int App::shut_down() {
  main_cpu_seconds = host::thread_cpu_seconds();
  wall_seconds = static_cast<double>(host_now_ns() - start_ns) / 1e9;
  quit.store(true);
  perf.stop.store(true);
  if (perf_thread.joinable()) perf_thread.join();
  pacer.quit.store(true);
  {
    // `machine` may be null. Holding the lock over both the test and the store keeps the pointer
    // from changing between them.
    std::lock_guard lock(app_mutex);
    if (machine != nullptr) machine->stop.store(1);
  }
  // Only threads that started are joined: a failed start ends here too.
  if (emulation_thread.joinable()) emulation_thread.join();
  if (recording_hold.joinable()) recording_hold.join();
  // The stop flag and the closed ring both come before the join, which would otherwise wait for a
  // thread that nobody has told to stop.
  presenter_stop.store(true);
  if (ring) ring->close();
  if (presenter_thread.joinable()) presenter_thread.join();
  // Read after the join, so without a lock. It wins over loop_error, which is taken below only
  // when no error text is set yet.
  if (!presenter_error.empty()) {
    error_text = presenter_error;
    exit_code = 3;
  }
  if (vulkan_initialised()) {
    // vkDeviceWaitIdle requires that no other thread uses the device's queues meanwhile, hence the
    // queue lock. The overlay layer is shut down only once the GPU has finished its work.
    const QueueLock lock(QueueUser::presenter);
    vkDeviceWaitIdle(vulkan_context().device);
  }
  if (overlay_layer) overlay_layer->shutdown();
  // A save dialog still open is ended with the run.
  dialogs.reset();
  write_input_script();
  if (!loop_error.empty() && error_text.empty()) {
    error_text = loop_error;
    exit_code = 3;
  }
  audio.close();
  stop_microphone();
  // The emulation thread has ended by now, so it can bring no new save data while the writer
  // stops. The final statistics decide the exit code below.
  if (save_writer) save_stats = save_writer->stop();
  write_screenshots();
  if (!options.frame_hashes.empty()) {
    std::lock_guard lock(hash_mutex);
    write_text_file(path_from_utf8(options.frame_hashes), frame_hash_table(frame_hashes));
  }
  write_frame_dumps();
  save_window_geometry();
  int code = exit_code;
  // A failing save replaces the run's own code, be it 0 or 1. The box is kept for a played run
  // that is not hidden; other runs show the failure through the code and the report.
  if (save_stats.failing) {
    code = 3;
    if (!script_mode && !inject_mode && !options.hidden) {
      const std::string text = std::format(
          "The game's save could not be written to {}.\n\n{}\n\nThe save of this session is lost unless the problem "
          "is fixed and the game is played on.",
          display_path(save_path), save_stats.last_error);
      show_error_box("The save was not written", text);
    }
  }
  if (!options.pacing_trace.empty()) {
    const std::vector<float> lateness =
        pacer_lateness_window(pacer, {pacer.lateness_generation.load(), 0}, pacer_lateness_mark(pacer));
    write_text_file(path_from_utf8(options.pacing_trace), pacing_trace_table(lateness));
  }
  if (!write_run_report(code)) code = 3;
  teardown();
  std::fflush(stdout);
  std::fflush(stderr);
  // Comes last, with the save writer stopped, so that an import can replace the save file without
  // this run writing to it again.
  if (restart_requested) restart(code);
  return code;
}

// Sections are filled only for parts that exist, so this has to run before teardown resets them.
// An exception ends in a printed line and false, so the shutdown still goes on to teardown.
bool App::write_run_report(int code) {
  try {
    AppReport report;
    report.mode = script_mode ? "script" : inject_mode ? "inject" : "play";
    report.exit_code = code;
    report.error = error_text;
    report.paced = !script_mode;
    report.pacing = pacer_lateness_stats(pacer);
    if (presenter) {
      const PresenterStats s = presenter->stats();
      report.presenter = PresenterReport{.passes = s.passes,
                                         .frames_taken = s.frames_taken,
                                         .presented = s.presented,
                                         .redraws = s.redraws,
                                         .swapchains = s.swapchains,
                                         .out_of_date = s.out_of_date,
                                         .present_mode = s.present_mode,
                                         .width = static_cast<s32>(s.width),
                                         .height = static_cast<s32>(s.height),
                                         .pass_ms_total = s.pass_ms_total,
                                         .pass_ms_max = s.pass_ms_max,
                                         .present_ms_total = s.present_ms_total,
                                         .present_ms_max = s.present_ms_max};
    }
    if (ring) report.ring = ring->stats();
    report.save_file = display_path(save_path);
    report.save = save_stats;
    report.wall_seconds = wall_seconds;
    report.emulation_cpu_seconds = emulation_cpu_seconds;
    report.presenter_cpu_seconds = presenter_cpu_seconds;
    report.main_cpu_seconds = main_cpu_seconds;
    report.vblanks = pacer.vblanks.load();
    if (vulkan_initialised())
      report.vulkan_and_queue_lock = [](JsonWriter& w) {
        write_vulkan_stats(w);
        write_queue_lock_stats(w);
      };
    report.audio = [this](JsonWriter& w) { audio.write_stats(w); };
    if (options.overlay_page >= 0) report.overlay = overlay_report;
    report.input_events_dropped = input_queue.dropped.load();
    report.gamepads = input.gamepads.names();
    if (inject_mode) report.inject = [this](JsonWriter& w) { write_inject_report(w, input.inject); };
    if (mic)
      report.microphone = [this](JsonWriter& w) {
        w.key("microphone");
        mic->write_diagnostic(w);
      };
    replace_text_file(paths->local_data_folder / "reports" / "marrowvale.json", app_report_text(report));
  } catch (const std::exception& e) {
    print_line(std::format("Could not write the run report. {}", e.what()));
    return false;
  }
  return true;
}

// After an error neither the import nor the restart happens. Otherwise the import comes first,
// because the new process reads the save file in its start-up, and a failed import stops the
// restart.
void App::restart(int code) {
  if (code != 0) {
    if (!import_file.empty())
      print_line(std::format("marrowvale: the save {} was not imported: the game ended with an error",
                             display_path(import_file)));
    return;
  }
  if (!import_file.empty()) {
    try {
      import_save(import_file, save_path);
    } catch (const std::exception& e) {
      fail("could not import the save ({})", e.what());
    }
    print_line(std::format("marrowvale: imported {} (the previous save is {}.bak)", display_path(import_file),
                           display_path(save_path)));
  }
  // The restarted program must not restart again on the test hook that asked for it.
  if (!hooks.restart_import.empty()) ::setenv(kTestHooksVariable, test_hooks_without_restart(hooks_text).c_str(), 1);
  std::string error;
  if (!host::spawn_detached(host::own_arguments(), error)) fail("could not restart the game ({})", error);
}

// Also called by run() when start-up fails, so windows and surfaces may not exist yet and are
// tested first. The presenter refers to the ring and therefore goes before it.
void App::teardown() {
  presenter.reset();
  ring.reset();
  // Window 1's surface is destroyed here while Vulkan is still up. Window 0's came from the Vulkan
  // context, so only its handle is cleared, after shutdown_vulkan.
  if (windows[1].surface != VK_NULL_HANDLE && vulkan_initialised()) destroy_window_surface(windows[1].surface);
  windows[1].surface = VK_NULL_HANDLE;
  shutdown_vulkan();
  windows[0].surface = VK_NULL_HANDLE;
  // The windows go after the surfaces made from them, and before SDL_Quit ends SDL.
  for (WindowSlot& slot : windows) {
    if (slot.window != nullptr) SDL_DestroyWindow(slot.window);
    slot.window = nullptr;
  }
  input.gamepads.close_all();
  SDL_Quit();
}

}  // namespace mvale
