#pragma once
// The DS microphone as the touch screen controller's auxiliary channel hears it.
// Until the sound subsystem models what it hears, it hears silence: clips and blows
// are accepted and kept, and every conversion gives the silent mid value.
#include <memory>
#include <vector>

#include "common/types.h"

namespace mvale {

// A microphone clip: mono samples in -1..1 and their rate.
struct MicClip {
  std::vector<float> samples;
  u32 rate = 16000;
};

class Microphone {
 public:
  // The 12-bit conversion at `cycle`; counts it.
  u32 sample(u64 cycle, bool amplifier_on, u32 gain);
  // Fails with "microphone clip has no sample rate" for a missing clip or a rate of 0.
  void play_clip(u64 start, std::shared_ptr<const MicClip> clip, float gain);
  void blow(u64 start, u64 duration, float level);

  struct Sound {
    u64 start = 0;
    u64 end = 0;
    float level = 0;
    std::shared_ptr<const MicClip> clip;  // null for a blow
  };
  const std::vector<Sound>& sounds() const { return sounds_; }

  u64 conversions = 0;
  u64 first_conversion_cycle = 0;
  u64 last_conversion_cycle = 0;
  u64 conversions_amplifier_off = 0;
  u64 conversions_clipped = 0;

 private:
  std::vector<Sound> sounds_;
};

}  // namespace mvale
