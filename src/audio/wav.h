#pragma once
// RIFF/WAVE files of 16-bit PCM, mono or stereo, read into mono float samples.
#include <filesystem>
#include <vector>

#include "common/types.h"

namespace mvale {

// At most this many decoded frames (1 GiB of float samples).
inline constexpr u64 kWavMaxFrames = 0xFFFFFFF;

// Fills `samples` (stereo averaged, each sample / 32768) and `rate` and returns true;
// false for any other layout. A missing or unreadable file fails as InputFile does;
// more than kWavMaxFrames frames fail with "decoded WAV exceeds the 1 GiB memory limit".
bool read_wav(const std::filesystem::path& path, std::vector<float>& samples, u32& rate);

}  // namespace mvale
