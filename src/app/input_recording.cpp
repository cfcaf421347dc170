/*
 * Records what was sent to the game as text lines tagged with a scanline, and writes them out as
 * an input script. start_input_recording resets the state and notes what is already held;
 * record_keypad and record_stylus then append a line for a change against the last recorded state.
 * write_recording_file ends the recording and has input_script_text sort and format the lines. The
 * mutex guards all of this state, as the writing may happen on another thread.
 */
#include "app/input_recording.h"

#include <algorithm>
#include <format>
#include <iterator>

#include "app/host_input.h"
#include "app/key_bindings.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/system_info.h"
#include "system/frame_pacer.h"

namespace mvale {
namespace {

// The caller holds the mutex. Touch lines wait as the machine's touch timeline makes the
// game wait for them, so that a replay sees each at its line's time.
void append_line(InputRecording& r, const FramePacer& pacer, s64 host_ns, std::string line, bool touch,
                 const StylusState* stylus) {
  // A touch line can be given a later cycle than its host time alone would, so a key line recorded
  // after it may belong before it. The lines are therefore not in scanline order until
  // input_script_text sorts them.
  u64 v = pacer_virtual_cycles(pacer, host_ns);
  if (touch && stylus != nullptr)
    v = r.timeline.push(TouchSample{.cycle = v, .x = stylus->x, .y = stylus->y, .down = stylus->down ? u8{1} : u8{0}});
  r.lines.push_back({v / kCyclesPerLine, std::move(line)});
}

void append_keypad(InputRecording& r, const FramePacer& pacer, s64 host_ns, u16 buttons, bool lid_closed) {
  for (int bit = 0; bit < kDsButtonCount; ++bit) {
    // A set bit means held here, unlike in the script's own key state. With r.keys at 1 and
    // buttons at 3, only bit 1 differs, and the one line is "key b down".
    const bool now = (buttons >> bit & 1) != 0;
    if (now != ((r.keys >> bit & 1) != 0))
      // The script reader's order: the button, then down or up ("key down up" would not say which).
      append_line(r, pacer, host_ns, std::format("key {} {}", kDsButtonRecordingNames[bit], now ? "down" : "up"),
                  false, nullptr);
  }
  if (lid_closed != r.lid_closed) append_line(r, pacer, host_ns, lid_closed ? "lid close" : "lid open", false, nullptr);
  // Stored only after the comparisons above, which need the previous state.
  r.keys = buttons;
  r.lid_closed = lid_closed;
}

}  // namespace

std::string input_script_header(const std::string& timestamp, const std::string& save_path) {
  return std::format(
      "mvale-input-script 1\n# Recorded by marrowvale on {} from {}: the buttons, the stylus and the lid at the "
      "frames they reached the game. The frames count from\n# this session's start: played back from power on "
      "(marrowvale-tool run --script) it follows the same frames only from the same save.\n",
      timestamp, save_path);
}

std::string input_script_text(const std::string& header, std::vector<RecordedLine> lines) {
  // The sort has to be stable: changes sent at one time share a scanline and must keep their
  // recorded order, such as buttons before the lid.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const RecordedLine& a, const RecordedLine& b) { return a.scanline < b.scanline; });
  std::string text = header;
  u64 last_frame = 0;
  u64 last_line = 0;
  for (const RecordedLine& l : lines) {
    const u64 frame = l.scanline / kLinesPerFrame + 1;
    const u64 line = l.scanline % kLinesPerFrame;
    if (frame != last_frame) std::format_to(std::back_inserter(text), "at {}\n", frame);
    if (line != last_line) std::format_to(std::back_inserter(text), "line {}\n", line);
    last_frame = frame;
    last_line = line;
    text += l.text;
    text += '\n';
  }
  if (text.size() > kRecordingTextLimit || lines.size() > kRecordingLineLimit)
    fail("this recording is too long for an input script");
  return text;
}

bool start_input_recording(InputRecording& r, const HostInput& in, const FramePacer& pacer, s64 now_ns,
                           std::string header) {
  std::lock_guard lock(r.mutex);
  if (r.on) return false;
  r.on = true;
  r.timeline.clear();
  r.lines.clear();
  r.header = std::move(header);
  r.keys = 0;
  r.lid_closed = false;
  r.touch_down = false;
  r.touch_x = r.touch_y = -1;
  const KeypadState& k = in.keypad;
  // Compared with the zeroed keys and open lid set above, this writes lines just for held buttons
  // and a closed lid. It takes the sent state, not the current one, because an event may not have
  // fitted into the queue.
  if (k.sent) append_keypad(r, pacer, now_ns, k.sent_buttons, k.sent_lid);
  const StylusState& s = in.stylus;
  if (s.sent_down) {
    append_line(r, pacer, now_ns, std::format("touch down {} {}", static_cast<s32>(s.sent_x), static_cast<s32>(s.sent_y)),
                true, &s);
    // The position stays unknown: the next stylus event records a move, even in place.
    r.touch_down = true;
  }
  r.last_script.clear();
  return true;
}

void record_keypad(InputRecording& r, const FramePacer& pacer, s64 host_ns, u16 buttons, bool lid_closed) {
  std::lock_guard lock(r.mutex);
  // `on` is tested under the lock, since the recording can be ended from another thread between
  // two events.
  if (r.on) append_keypad(r, pacer, host_ns, buttons, lid_closed);
}

void record_stylus(InputRecording& r, const FramePacer& pacer, s64 host_ns, const StylusState& stylus) {
  std::lock_guard lock(r.mutex);
  if (!r.on) return;
  // Positions are cut to whole DS pixels, so a move from 12.2 to 12.9 stays at 12 and adds no
  // line.
  const s32 x = static_cast<s32>(stylus.x);
  const s32 y = static_cast<s32>(stylus.y);
  if (!stylus.down)
    append_line(r, pacer, host_ns, "touch up", true, &stylus);
  else if (!r.touch_down)
    append_line(r, pacer, host_ns, std::format("touch down {} {}", x, y), true, &stylus);
  else if (x != r.touch_x || y != r.touch_y)
    append_line(r, pacer, host_ns, std::format("touch move {} {}", x, y), true, &stylus);
  r.touch_down = stylus.down;
  // A position stored at a release does no harm: the next touch takes the "touch down" branch,
  // which does not look at it.
  r.touch_x = x;
  r.touch_y = y;
}

// Must not lock the mutex itself: the caller holds it, and a timed_mutex cannot be locked twice by
// one thread.
std::filesystem::path write_recording_file(InputRecording& r, const std::filesystem::path& folder) {
  // Cleared first, so recording is over even when the write below throws.
  r.on = false;
  const std::filesystem::path path = folder / std::format("session_{}.txt", capture_timestamp());
  r.last_script = path;
  std::error_code ignored;  // the write below says what is wrong
  std::filesystem::create_directories(folder, ignored);
  // input_script_text sorts its own copy of the lines, and r.lines is emptied only after the file
  // is written; a failure in either call leaves them intact.
  write_text_file(path, input_script_text(r.header, r.lines));
  r.lines.clear();
  return path;
}

}  // namespace mvale
