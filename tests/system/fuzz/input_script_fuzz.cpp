// libFuzzer target for the input script parser: any text gives a script whose
// states and microphone events are in time order with every field in range, or a
// std::runtime_error whose text starts with the source.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "system/input_script.h"

namespace {

constexpr std::string_view kSource = "fuzz.txt";

void require(bool condition) {
  if (!condition) std::abort();
}

template <typename Event>
bool in_order(const Event& a, const Event& b) {
  return a.frame != b.frame ? a.frame < b.frame : a.line <= b.line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mvale;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  InputScript script;
  try {
    script = parse_input_script(text, kSource);
  } catch (const std::runtime_error& error) {
    require(std::string_view(error.what()).starts_with(std::string(kSource) + ":"));
    return 0;
  }
  require(script.source == kSource);
  for (std::size_t i = 0; i < script.events.size(); ++i) {
    const ScriptState& s = script.events[i];
    require(s.frame >= 1 && s.line >= 0 && s.line <= 262 && s.keys <= 0x3FF && s.ext_keys <= 3 && s.pen_down <= 1 &&
            s.y <= 191 && s.lid_closed <= 1);
    // One state per distinct time.
    if (i > 0)
      require(in_order(script.events[i - 1], s) &&
              !(script.events[i - 1].frame == s.frame && script.events[i - 1].line == s.line));
  }
  for (std::size_t i = 0; i < script.mic_events.size(); ++i) {
    const ScriptMicEvent& e = script.mic_events[i];
    require(e.frame >= 1 && e.line >= 0 && e.line <= 262 && e.kind <= 1);
    if (e.kind == 0) require(e.gain > 0 && e.gain <= 8 && !e.file.empty() && e.frames == 0);
    if (e.kind == 1) require(e.gain > 0 && e.gain <= 1 && e.file.empty() && e.frames >= 1 && e.frames <= 100'000);
    if (i > 0) require(in_order(script.mic_events[i - 1], e));
  }
  u64 last = script.events.empty() ? 0 : script.events.back().frame;
  if (!script.mic_events.empty()) last = std::max(last, script.mic_events.back().frame);
  require(script.last_event_frame == last);
  return 0;
}
