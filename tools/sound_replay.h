#pragma once
#include <string_view>
#include <vector>

namespace mvale {

// sound-replay LOG: the mixer run again over a run's sound log; exit 0 when every
// frame, read and write agrees.
int run_sound_replay(const std::vector<std::string_view>& args);

}  // namespace mvale
