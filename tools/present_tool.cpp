// marrowvale-tool present: the presenter driven alone, with the game's three threads.
// A producer composes built-in frames into a scripted present ring (every frame is
// shown), the presenter thread attaches, detaches and presents, and the main thread
// pumps SDL's events and publishes the windows' views under a mutex with a
// generation counter, as the App does.
#include "present_tool.h"

#define NO_SDL_VULKAN_TYPEDEFS
#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <format>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/screen_layout.h"
#include "common/command_line.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/frame_list.h"
#include "common/json_writer.h"
#include "common/png.h"
#include "gpu/composer.h"
#include "gpu/presenter.h"
#include "gpu/sdl_window.h"
#include "gpu/vulkan_context.h"
#include "present_frames.h"

namespace mvale {
namespace {

// Upper bound on how long the main thread waits for the presenter to let go of the second window;
// past it the run fails instead of hanging.
constexpr u64 kDetachWaitMs = 5000;

struct Resize {
  u64 frame = 0;
  s32 width = 0;
  s32 height = 0;
};

struct PresentOptions {
  // Zero starts no producer thread at all; the run then ends after a number of presenter passes
  // instead of a number of frames.
  u64 frames = 120;
  std::string source = "solid";
  u32 slot_scale = 1;  // above 1: the test writer's slots of that scale
  LayoutSettings layout;
  s32 width = 0;  // 0: the layout's natural size
  s32 height = 0;
  std::optional<Resize> resize;
  bool cursor = false;
  float cursor_x = 0;
  float cursor_y = 0;
  s32 cursor_kind = kMarkerStylus;
  s32 mic_state = 0;
  bool blowing = false;
  bool vsync = false;
  u64 passes = 30;  // without frames: how many passes present the windows
  std::set<u64> window_shots;
  std::set<u64> screens;
  std::filesystem::path shot_dir = ".";
  bool validation = false;
};

// Splits at the first 'x': "640x480" gives 640 and 480. Zero is refused because a width of 0 in
// PresentOptions means that no size was asked for.
void parse_size(std::string_view name, std::string_view text, s32& width, s32& height) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) usage_error(std::format("{} needs WxH, not {}", name, text));
  width = static_cast<s32>(option_number(name, text.substr(0, x), 16384));
  height = static_cast<s32>(option_number(name, text.substr(x + 1), 16384));
  if (width <= 0 || height <= 0) usage_error(std::format("{} needs a size above 0, not {}", name, text));
}

// The index of the matching name is the marker's value, so "arrow" and "2" both give 2.
s32 marker_kind(std::string_view text) {
  const char* names[3] = {"stylus", "crosshair", "arrow"};
  for (s32 i = 0; i < 3; ++i)
    if (text == names[i] || text == std::to_string(i)) return i;
  usage_error(std::format("--cursor: the marker is stylus, crosshair or arrow, not {}", text));
}

// Options not given keep the defaults of PresentOptions, and a value that does not parse ends in
// usage_error before any window or thread exists.
PresentOptions parse_present_options(const std::vector<std::string_view>& args) {
  const OptionValues o = parse_option_values(
      args,
      {"--frames", "--source", "--layout", "--rotation", "--gap", "--filter", "--size", "--resize-at", "--cursor",
       "--mic-state", "--window-shots", "--screens", "--shot-dir", "--passes"},
      {"--integer-scale", "--blowing", "--vsync", "--vk-validation"});
  PresentOptions p;
  p.frames = o.number("--frames", p.frames, 100000);
  p.passes = o.number("--passes", p.passes, 100000);
  if (!o.get("--source").empty()) p.source = std::string(o.get("--source"));
  if (p.source == "scale2")
    p.slot_scale = 2;
  else if (p.source == "scale3")
    p.slot_scale = 3;
  else if (p.source != "solid" && p.source != "pattern")
    usage_error(std::format("--source is solid, pattern, scale2 or scale3, not {}", p.source));
  if (const std::string_view kind = o.get("--layout"); !kind.empty()) {
    bool known = false;
    for (u8 k = 0; k <= kLayoutSeparate; ++k)
      if (kind == layout_name(k)) {
        p.layout.kind = k;
        known = true;
      }
    if (!known) usage_error(std::format("--layout is vertical, horizontal, focus, single or separate, not {}", kind));
  }
  p.layout.rotation = static_cast<s32>(o.number("--rotation", 0, 3));
  p.layout.gap = static_cast<s32>(o.number("--gap", 0, 1000));
  p.layout.integer_scale = !o.get("--integer-scale").empty();
  // Works on a copy in which hyphens become blanks, so that "sharp-bilinear" can be typed as one
  // word and still match the filter's name. The error message quotes the text as it was typed.
  if (std::string filter(o.get("--filter")); !filter.empty()) {
    for (char& c : filter)
      if (c == '-') c = ' ';
    bool known = false;
    for (u8 f = 0; f <= kFilterBilinear; ++f)
      if (filter == filter_name(f)) {
        p.layout.filter = f;
        known = true;
      }
    if (!known) usage_error(std::format("--filter is nearest, sharp-bilinear or bilinear, not {}", o.get("--filter")));
  }
  if (!o.get("--size").empty()) parse_size("--size", o.get("--size"), p.width, p.height);
  if (const std::string_view r = o.get("--resize-at"); !r.empty()) {
    // For example "60:800x600" asks for 800 by 600 once 60 frames have been taken.
    const size_t colon = r.find(':');
    if (colon == std::string_view::npos) usage_error(std::format("--resize-at needs F:WxH, not {}", r));
    Resize resize;
    resize.frame = option_number("--resize-at", r.substr(0, colon));
    parse_size("--resize-at", r.substr(colon + 1), resize.width, resize.height);
    p.resize = resize;
  }
  if (const std::string cursor(o.get("--cursor")); !cursor.empty()) {
    const size_t first = cursor.find(',');
    // A missing first comma carries over into `second`, so the one check below covers both. In
    // "100,50,arrow" the commas are at 3 and 6, and Y is the two characters from position 4.
    const size_t second = first == std::string::npos ? first : cursor.find(',', first + 1);
    if (second == std::string::npos) usage_error(std::format("--cursor needs X,Y,KIND, not {}", cursor));
    p.cursor = true;
    p.cursor_x = static_cast<float>(option_number("--cursor", std::string_view(cursor).substr(0, first), 16384));
    p.cursor_y = static_cast<float>(
        option_number("--cursor", std::string_view(cursor).substr(first + 1, second - first - 1), 16384));
    p.cursor_kind = marker_kind(std::string_view(cursor).substr(second + 1));
  }
  p.mic_state = static_cast<s32>(o.number("--mic-state", 0, 2));
  p.blowing = !o.get("--blowing").empty();
  p.vsync = !o.get("--vsync").empty();
  if (!o.get("--window-shots").empty())
    p.window_shots = parse_frame_list("--window-shots", std::string(o.get("--window-shots")));
  if (!o.get("--screens").empty()) p.screens = parse_frame_list("--screens", std::string(o.get("--screens")));
  if (!o.get("--shot-dir").empty()) p.shot_dir = path_from_utf8(o.get("--shot-dir"));
  p.validation = !o.get("--vk-validation").empty();
  return p;
}

// What the three threads share, as the App's presenter slots and capture lists.
struct Shared {
  // One window as both threads see it, guarded by `video` once the presenter runs. The main thread
  // sets present, surface and body; the presenter sets the handle, where 0 means not attached. The
  // two differ only until the presenter's next pass acts on the change.
  struct Slot {
    bool present = false;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    WindowView body;
    s32 handle = 0;
  };
  std::mutex video;
  std::condition_variable video_changed;
  Slot slots[2];
  // Raised under `video` with every change to the slots; the presenter compares it with the value
  // of its last pass to decide whether to redraw.
  u64 generation = 0;

  std::atomic<bool> stop{false};
  std::atomic<bool> presenter_failed{false};
  std::atomic<bool> producer_done{false};
  std::atomic<u64> frames_seen{0};  // frames the presenter took
  std::atomic<u64> passes_done{0};
  std::string presenter_error;  // set before presenter_failed
  std::string producer_error;   // set before producer_done

  struct Shot {
    u64 frame;
    s32 window;
    WindowCapture capture;
  };
  std::mutex captures;
  std::vector<Shot> shots;
  std::vector<ScreenCapture> screens;
};

// Each pass brings the attached windows in line with the slots, copies their views under the lock,
// then ticks the presenter on those copies. An exception ends the loop and is handed to the main
// thread as text.
void presenter_thread(Presenter& presenter, Shared& shared, const PresentOptions& options) {
  std::vector<WindowView> views;
  views.reserve(2);
  // A value the counter does not reach in practice, so the first pass counts as changed and
  // redraws.
  u64 previous = std::numeric_limits<u64>::max();
  try {
    for (;;) {
      // Read once at the top, so that after a stop is seen one whole pass still runs, with a wait
      // of 0, before the loop ends.
      const bool stopping = shared.stop.load();
      views.clear();
      u64 generation = 0;
      {
        // Attaching and detaching happen under the lock: when the main thread finds the handle 0,
        // detach_window has already returned and the surface may be destroyed.
        std::lock_guard lock(shared.video);
        generation = shared.generation;
        for (int i = 0; i < 2; ++i) {
          Shared::Slot& slot = shared.slots[i];
          if (slot.present && slot.handle == 0) {
            slot.handle = presenter.attach_window(slot.surface);
          } else if (!slot.present && slot.handle != 0) {
            presenter.detach_window(slot.handle);
            slot.handle = 0;
            shared.video_changed.notify_all();
          }
          if (slot.present && slot.handle != 0) {
            // The body comes from the main thread, which does not deal in handles; the handle and
            // the main-window mark are filled into the copy here.
            WindowView view = slot.body;
            view.window = slot.handle;
            view.main = i == 0;
            views.push_back(view);
          }
        }
      }
      // Without frames every pass presents, as the installer's window does.
      const bool redraw = generation != previous || options.frames == 0;
      TickResult result;
      // The lock is released by now, so the main thread can publish new views while the tick
      // waits. Such a change shows up as a new generation in the next pass.
      presenter.tick(result, views, stopping ? 0 : 4, redraw);
      if (result.new_frame) shared.frames_seen.fetch_add(1);
      shared.passes_done.fetch_add(1);
      previous = generation;
      if (stopping) break;
    }
  } catch (const std::exception& e) {
    // Unwinding has released the lock of the pass, so taking it again cannot deadlock, even when
    // attach_window threw. The text is stored before the flag that announces it, and the notify
    // wakes remove_touch_window, which would otherwise sit out its whole timeout.
    std::lock_guard lock(shared.video);
    shared.presenter_error = e.what();
    shared.presenter_failed = true;
    shared.video_changed.notify_all();
  }
}

// Fills the ring by one of two ways: ready-made words through SlotWriter for scales above 1, or
// the composer at scale 1. Frames are numbered from 1, and a stop request is looked at between
// frames.
void producer_thread(PresentRing& ring, Shared& shared, const PresentOptions& options) {
  try {
    if (options.slot_scale > 1) {
      SlotWriter writer(ring);
      const std::vector<u32> words = test_slot_words(options.slot_scale);
      for (u64 frame = 1; frame <= options.frames && !shared.stop; ++frame)
        writer.publish(frame, options.slot_scale, words);
    } else {
      const video::FrameInput input = options.source == "pattern" ? pattern_frame() : solid_frame();
      VulkanComposer composer(ComposerOptions{.validation = options.validation, .max_scale = 1, .scale = 1});
      composer.set_present_ring(&ring);
      for (u64 frame = 1; frame <= options.frames && !shared.stop; ++frame) {
        const ComposeResult result = composer.compose_frame(input, frame, {}, nullptr);
        // One call may hand back several frames or none, so the message names the frame stored in
        // the result rather than the loop's.
        for (u32 i = 0; i < result.count; ++i)
          if (result.frames[i].problem_bits != 0)
            fail("frame {}: the composer found problems 0x{:x}", result.frames[i].frame, result.frames[i].problem_bits);
      }
      composer.drain();
    }
  } catch (const std::exception& e) {
    shared.producer_error = e.what();
  }
  // Set after success and failure alike, and after the error text, so that finished() can read
  // producer_error once it sees the flag.
  shared.producer_done = true;
}

// One window of the run: the SDL window and, past the first, its own surface.
struct ToolWindow {
  SDL_Window* sdl = nullptr;
  VkSurfaceKHR surface = VK_NULL_HANDLE;  // owned for every window but the first
  s32 width = 0;
  s32 height = 0;
};

// Owns the windows, ring, presenter and both threads. The threads hold references to its members
// and to the options, so teardown() joins them before anything they use is destroyed, and the
// options must outlive the object.
class PresentRun {
 public:
  explicit PresentRun(const PresentOptions& options) : o_(options) {}
  ~PresentRun() { teardown(); }
  PresentRun(const PresentRun&) = delete;
  PresentRun& operator=(const PresentRun&) = delete;

  int run();

 private:
  void start();
  void pump_events();
  bool finished() const;
  WindowView view_body(int index) const;
  void publish_views();
  void remove_touch_window();
  void write_captures();
  void print_report();
  void teardown();

  const PresentOptions& o_;
  // Set once SDL's video has started, so that teardown() quits only what start() began.
  bool sdl_ = false;
  ToolWindow windows_[2];
  std::unique_ptr<PresentRing> ring_;
  std::unique_ptr<Presenter> presenter_;
  Shared shared_;
  std::thread presenter_thread_;
  std::thread producer_thread_;
};

// Builds what the main thread knows of a view from the window's stored pixel size. The cursor is
// shown only where the layout makes the bottom screen visible; in the separate layout the two
// windows can therefore differ.
WindowView PresentRun::view_body(int index) const {
  const ToolWindow& w = windows_[index];
  WindowView v;
  v.layout = compute_screen_layout(w.width, w.height, o_.layout, index);
  v.filter = o_.layout.filter;
  v.pixel_width = w.width;
  v.pixel_height = w.height;
  v.vsync = o_.vsync;
  v.mic_state = o_.mic_state;
  v.blowing = o_.blowing;
  if (o_.cursor && v.layout.bottom.visible) {
    v.cursor_shown = true;
    v.cursor_x = o_.cursor_x;
    v.cursor_y = o_.cursor_y;
    v.cursor_kind = o_.cursor_kind;
  }
  return v;
}

// All bodies and the counter change under one lock, so the presenter cannot pair a new generation
// with old views.
void PresentRun::publish_views() {
  std::lock_guard lock(shared_.video);
  for (int i = 0; i < 2; ++i)
    if (windows_[i].sdl != nullptr) shared_.slots[i].body = view_body(i);
  ++shared_.generation;
}

// As the App leaves the separate layout: the presenter lets go first, then the
// surface and the window go.
void PresentRun::remove_touch_window() {
  ToolWindow& w = windows_[1];
  {
    std::unique_lock lock(shared_.video);
    shared_.slots[1].present = false;
    ++shared_.generation;
    // The wait gives up the mutex, which the presenter needs to detach. A presenter that failed
    // ends the wait too, and the check below then reports the handle it still holds.
    const bool released = shared_.video_changed.wait_for(lock, std::chrono::milliseconds(kDetachWaitMs), [&] {
      return shared_.slots[1].handle == 0 || shared_.presenter_failed.load();
    });
    if (!released || shared_.slots[1].handle != 0) fail("the presenter did not release window {}", 1);
    shared_.slots[1] = {};
  }
  destroy_window_surface(w.surface);
  SDL_DestroyWindow(w.sdl);
  // With the window pointer null again, run() does not come back here and teardown() does not
  // destroy the surface or window a second time.
  w = {};
}

// Builds in order of dependence: windows, Vulkan with the first window, the second surface, ring,
// presenter, and the threads last. A failure at any step leaves the rest empty, which teardown()
// copes with.
void PresentRun::start() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail("SDL could not start its video: {}", SDL_GetError());
  sdl_ = true;
  const bool separate = o_.layout.kind == kLayoutSeparate;
  for (int i = 0; i < (separate ? 2 : 1); ++i) {
    s32 w = o_.width;
    s32 h = o_.height;
    // A width of 0 stands for both sizes, because parse_size never lets just one of them be 0.
    if (w == 0) layout_content_size(o_.layout, i, w, h);
    windows_[i].sdl = create_vulkan_window(
        i == 0 ? "marrowvale-tool present" : "marrowvale-tool present (touch screen)", w, h, false);
  }
  // Vulkan starts with the first window, before the composer.
  init_vulkan(window_vulkan_options(windows_[0].sdl, o_.validation));
  windows_[0].surface = vulkan_context().surface;
  if (separate) windows_[1].surface = create_window_surface(vulkan_context().instance, windows_[1].sdl);
  ring_ = std::make_unique<PresentRing>(true, o_.slot_scale);
  presenter_ = std::make_unique<Presenter>(*ring_);
  presenter_->present_without_frames = o_.frames == 0;
  // The capture hooks are set before the presenter thread starts. They store into lists under the
  // `captures` mutex; the files are written after the threads have been joined.
  if (!o_.window_shots.empty())
    presenter_->set_window_capture([this](u64 frame, s32) { return o_.window_shots.contains(frame); },
                                   [this](u64 frame, s32 window, WindowCapture&& capture) {
                                     std::lock_guard lock(shared_.captures);
                                     shared_.shots.push_back({frame, window, std::move(capture)});
                                   });
  if (!o_.screens.empty())
    presenter_->per_frame_capture = [this](const ScreenCapture& capture) {
      if (!o_.screens.contains(capture.frame)) return;
      std::lock_guard lock(shared_.captures);
      shared_.screens.push_back(capture);
    };

  for (int i = 0; i < 2; ++i) {
    if (windows_[i].sdl == nullptr) continue;
    // The real pixel size is asked for, since on a high-density display it can differ from the
    // size the window was created with.
    window_pixel_size(windows_[i].sdl, windows_[i].width, windows_[i].height);
    // No lock is needed here, as neither thread exists yet.
    shared_.slots[i].present = true;
    shared_.slots[i].surface = windows_[i].surface;
  }
  publish_views();
  presenter_thread_ = std::thread(presenter_thread, std::ref(*presenter_), std::ref(shared_), std::cref(o_));
  // With 0 frames this thread stays unstarted, which is why the joins test joinable().
  if (o_.frames != 0)
    producer_thread_ = std::thread(producer_thread, std::ref(*ring_), std::ref(shared_), std::cref(o_));
}

// SDL's pending events; a window whose pixel size really changed gets its view again
// (publishing for nothing would be a redraw, a present more).
void PresentRun::pump_events() {
  SDL_Event event;
  bool sized = false;
  // The wait of up to 2 ms also paces the main loop, which would otherwise spin. It delivers the
  // first event itself, hence the do-while: that event is examined before more are polled.
  if (SDL_WaitEventTimeout(&event, 2) != 0) {
    do {
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) sized = true;
    } while (SDL_PollEvent(&event) != 0);
  }
  if (!sized) return;
  bool changed = false;
  for (ToolWindow& w : windows_) {
    if (w.sdl == nullptr) continue;
    s32 width = 0, height = 0;
    window_pixel_size(w.sdl, width, height);
    // Gathers over both windows, so one change is enough to publish and two changes still publish
    // once.
    changed |= width != w.width || height != w.height;
    w.width = width;
    w.height = height;
  }
  if (changed) publish_views();
}

// A failed presenter ends the run at once. With frames, the producer being done is not enough:
// with 120 published and 118 taken, the loop goes on until the presenter has the last two. After a
// producer error those frames may never come, so the count is not waited for.
bool PresentRun::finished() const {
  if (shared_.presenter_failed) return true;
  if (o_.frames == 0) return shared_.passes_done.load() >= o_.passes;
  return shared_.producer_done.load() && (shared_.frames_seen.load() >= o_.frames || !shared_.producer_error.empty());
}

// The main thread's loop: it pumps events and starts the scripted changes by the number of frames
// taken. The threads are joined before their errors are looked at, and captures and report follow
// only when neither failed.
int PresentRun::run() {
  start();
  bool resized = false;
  while (!finished()) {
    pump_events();
    const u64 seen = shared_.frames_seen.load();
    // Compared with >= because several frames can be taken between two looks; the flag keeps it to
    // one resize. The new size reaches the presenter by way of the size event in pump_events().
    if (o_.resize && !resized && seen >= o_.resize->frame) {
      SDL_SetWindowSize(windows_[0].sdl, o_.resize->width, o_.resize->height);
      resized = true;
    }
    // The separate layout loses its second window halfway, at 60 of 120 frames, so the same run
    // covers presenting with two windows, a detach, and presenting with one.
    if (o_.frames != 0 && windows_[1].sdl != nullptr && seen >= o_.frames / 2) remove_touch_window();
  }
  shared_.stop = true;
  if (producer_thread_.joinable()) producer_thread_.join();
  // Closed after the producer has ended, so nothing is published into a closed ring, and before
  // the join of the presenter.
  ring_->close();
  presenter_thread_.join();
  // Both threads have ended, so the error texts can be read without the lock.
  if (shared_.presenter_failed) fail("{}", shared_.presenter_error);
  if (!shared_.producer_error.empty()) fail("{}", shared_.producer_error);
  write_captures();
  print_report();
  return 0;
}

// The folder is created only if there is something to write. Frame numbers are padded to six
// digits, so frame 60 gives "frame_000060_top.png" and the names sort in frame order.
void PresentRun::write_captures() {
  std::lock_guard lock(shared_.captures);
  if (!shared_.shots.empty() || !shared_.screens.empty()) std::filesystem::create_directories(o_.shot_dir);
  for (const ScreenCapture& c : shared_.screens) {
    write_png(o_.shot_dir / std::format("frame_{:06}_top.png", c.frame), 256, 192,
              reinterpret_cast<const u8*>(c.top.data()));
    write_png(o_.shot_dir / std::format("frame_{:06}_bottom.png", c.frame), 256, 192,
              reinterpret_cast<const u8*>(c.bottom.data()));
  }
  for (const Shared::Shot& s : shared_.shots)
    write_png(o_.shot_dir / std::format("window_frame_{:06}_window{}.png", s.frame, s.window),
              static_cast<u32>(s.capture.width), static_cast<u32>(s.capture.height),
              reinterpret_cast<const u8*>(s.capture.pixels.data()));
}

void PresentRun::print_report() {
  const PresenterStats s = presenter_->stats();
  const PresentRingStats r = ring_->stats();
  JsonWriter json;
  json.begin_object();
  json.field("command", "present");
  json.key("presenter").begin_object();
  json.field("passes", s.passes);
  json.field("frames_taken", s.frames_taken);
  json.field("presented", s.presented);
  json.field("redraws", s.redraws);
  json.field("swapchains", s.swapchains);
  json.field("out_of_date", s.out_of_date);
  json.field("present_mode", s.present_mode.c_str());
  json.field("width", static_cast<s64>(s.width));
  json.field("height", static_cast<s64>(s.height));
  // The means are 0 when nothing was counted, which avoids dividing by zero.
  json.key("pass_ms_mean").number(s.passes != 0 ? s.pass_ms_total / static_cast<double>(s.passes) : 0);
  json.key("pass_ms_max").number(s.pass_ms_max);
  json.key("present_ms_mean").number(s.presented != 0 ? s.present_ms_total / static_cast<double>(s.presented) : 0);
  json.key("present_ms_max").number(s.present_ms_max);
  json.end_object();
  json.key("ring").begin_object();
  json.field("published", r.published);
  json.field("dropped", r.dropped);
  json.field("taken", r.taken);
  json.end_object();
  write_vulkan_stats(json);
  json.end_object();
  std::fputs(json.text().c_str(), stdout);
}

// Runs after a finished run as well as after a failure partway through start(), so steps that were
// already done or never reached are passed over. Threads end first, then presenter and ring, then
// the second surface while its Vulkan instance still lives, then Vulkan, and the windows last.
void PresentRun::teardown() {
  shared_.stop = true;
  if (producer_thread_.joinable()) producer_thread_.join();
  if (ring_) ring_->close();
  if (presenter_thread_.joinable()) presenter_thread_.join();
  presenter_.reset();
  ring_.reset();
  if (windows_[1].surface != VK_NULL_HANDLE) destroy_window_surface(windows_[1].surface);
  shutdown_vulkan();
  for (ToolWindow& w : windows_)
    if (w.sdl != nullptr) SDL_DestroyWindow(w.sdl);
  windows_[0] = windows_[1] = {};
  if (sdl_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  sdl_ = false;
}

}  // namespace

// Options are parsed outside the try. On a Failure, unwinding destroys `run`, so the threads are
// joined and the windows gone before the message is printed and 1 returned.
int run_present(const std::vector<std::string_view>& args) {
  const PresentOptions options = parse_present_options(args);
  try {
    PresentRun run(options);
    return run.run();
  } catch (const Failure& failure) {
    std::fprintf(stderr, "error: %s\n", failure.what());
    return 1;
  }
}

}  // namespace mvale
