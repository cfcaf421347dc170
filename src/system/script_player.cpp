/*
 * Loads an input script with its sound clips into the machine, then plays it out by scanline. Two
 * cursors walk the microphone events and the input states separately, and each stops at the first
 * entry not yet due, so both lists must be in time order. Installing a new script resets both
 * cursors.
 */
#include "system/script_player.h"

#include "audio/wav.h"
#include "common/failure.h"
#include "common/file.h"
#include "system/keypad.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

template <typename Event>
bool due(const Event& e, u64 frame, u32 line) {
  return e.frame < frame || (e.frame == frame && static_cast<u32>(e.line) <= line);
}

}  // namespace

u64 script_time_cycle(u64 frame, u32 line) { return (frame - 1) * kCyclesPerFrame + line * kCyclesPerLine; }

void set_input_script(Machine& m, InputScript script) {
  std::vector<std::shared_ptr<const MicClip>> clips;
  clips.reserve(script.mic_events.size());
  for (const ScriptMicEvent& e : script.mic_events) {
    if (e.kind != 0) {
      // The null keeps `clips` index for index with `mic_events`.
      clips.push_back(nullptr);
      continue;
    }
    auto clip = std::make_shared<MicClip>();
    std::string refusal;
    bool read = false;
    try {
      read = read_wav(path_from_utf8(e.file), clip->samples, clip->rate, &refusal);
    } catch (const Failure& failure) {
      refusal = failure.what();
    }
    // The player is still untouched here, so a refused clip leaves the earlier script installed.
    if (!read) fail("{}:{}: the clip '{}' cannot be played: {}", script.source, e.script_line, e.file, refusal);
    clips.push_back(std::move(clip));
  }
  ScriptPlayer& player = m.script;
  player.clips = std::move(clips);
  player.script = std::make_unique<InputScript>(std::move(script));
  player.next_event = 0;
  player.events_applied = 0;
  player.next_mic_event = 0;
}

void play_script_events(Machine& m, u32 line) {
  ScriptPlayer& player = m.script;
  if (player.script == nullptr) return;
  const InputScript& script = *player.script;
  // `frames` has already risen when line 192 runs.
  u64 frame = line < kVblankLine ? m.frames + 1 : m.frames;
  while (player.next_mic_event < script.mic_events.size() &&
         due(script.mic_events[player.next_mic_event], frame, line)) {
    const ScriptMicEvent& e = script.mic_events[player.next_mic_event];
    if (e.kind == 1)
      m.microphone.blow(m.clock, e.frames * kCyclesPerFrame, e.gain);
    else
      m.microphone.play_clip(m.clock, player.clips[player.next_mic_event], e.gain);
    ++player.next_mic_event;
    ++m.progress;
  }
  // Several states may be due at once; they are applied in list order, so the last one stands.
  while (player.next_event < script.events.size() && due(script.events[player.next_event], frame, line)) {
    const ScriptState& s = script.events[player.next_event++];
    set_key_registers(m, s.keys, s.ext_keys, s.lid_closed != 0);
    set_pen_bit(m, s.pen_down != 0);
    set_touch_pen(m, s.pen_down != 0, static_cast<float>(s.x), static_cast<float>(s.y));
    ++player.events_applied;
  }
}

}  // namespace mvale
