#include "audio/microphone.h"

#include "common/failure.h"

namespace mvale {
namespace {

constexpr u64 kClockRate = 33'513'982;
constexpr u32 kSilence = 2048;

}  // namespace

u32 Microphone::sample(u64 cycle, bool amplifier_on, u32) {
  if (conversions == 0) first_conversion_cycle = cycle;
  ++conversions;
  last_conversion_cycle = cycle;
  if (!amplifier_on) ++conversions_amplifier_off;
  return kSilence;
}

void Microphone::play_clip(u64 start, std::shared_ptr<const MicClip> clip, float gain) {
  if (clip == nullptr || clip->rate == 0) fail("microphone clip has no sample rate");
  // ceil(samples x clock / rate) cycles
  u64 duration = static_cast<u64>((static_cast<unsigned __int128>(clip->samples.size()) * kClockRate + clip->rate - 1) /
                                  clip->rate);
  sounds_.push_back(Sound{.start = start, .end = start + duration, .level = gain, .clip = std::move(clip)});
}

void Microphone::blow(u64 start, u64 duration, float level) {
  sounds_.push_back(Sound{.start = start, .end = start + duration, .level = level, .clip = nullptr});
}

}  // namespace mvale
