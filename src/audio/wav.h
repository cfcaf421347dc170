#pragma once
// RIFF/WAVE files of 16-bit PCM: written from interleaved samples, read (mono or
// stereo) into mono float samples, and a stereo recording's measurements.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "common/types.h"

namespace mvale {

// At most this many decoded frames (1 GiB of float samples).
inline constexpr u64 kWavMaxFrames = 0xFFFFFFF;

// A 44-byte canonical header, then the samples; fails with "invalid PCM format or WAV
// too large" for a layout no such file can hold. OutputFile's errors pass through.
void write_wav(const std::filesystem::path& path, std::span<const s16> samples, u32 channels, u32 rate);

// Fills `samples` (stereo averaged, each sample / 32768) and `rate` and returns true;
// false for any other layout, with the first rule the file broke in `refusal` when
// given. A missing or unreadable file fails as InputFile does; more than
// kWavMaxFrames frames fail with "decoded WAV exceeds the 1 GiB memory limit".
bool read_wav(const std::filesystem::path& path, std::vector<float>& samples, u32& rate,
              std::string* refusal = nullptr);

// One JSON object measuring interleaved stereo samples: levels, silence, clipping,
// per-second rows and the strongest frequencies of the loudest 8192 frames. With
// `sink_levels` the largest value is 32704 (a sink's 10-bit conversion). Fails with
// "invalid stereo audio" for an odd sample count or a rate outside 1 to 4294967295.
void analyse_audio(std::span<const s16> samples, JsonWriter& out, double rate, bool sink_levels);

}  // namespace mvale
