#pragma once
// The DS microphone as the touch screen controller's auxiliary channel hears it: the
// live host microphone, voice clips, scripted blows and the blow key summed at a
// virtual cycle, through the amplifier, as a 12-bit conversion. Everything is a
// function of virtual time, so a scripted run converts the same values every time.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/types.h"

namespace mvale {

// A microphone clip: mono samples in -1..1 and their rate.
struct MicClip {
  std::vector<float> samples;
  u32 rate = 16000;
};

// The live microphone on the virtual clock.
class MicSource {
 public:
  virtual ~MicSource() = default;
  virtual float sample_at(u64 cycle) = 0;
};

struct MicTraceEntry {
  u64 cycle = 0;
  s32 value = 0;
};

class Microphone {
 public:
  // The 12-bit conversion at `cycle`; counts it.
  u16 sample(u64 cycle, bool amplifier_on, u32 gain_setting);
  // The sum of all sounds at a cycle, before the amplifier.
  float value_at(u64 cycle);
  // Fails with "microphone clip has no sample rate" for a missing clip or a rate of 0.
  void play_clip(u64 start_cycle, std::shared_ptr<const MicClip> clip, float gain);
  void blow(u64 start_cycle, u64 duration_cycles, float level);
  // Replaces the clips bound to keys (the main thread's).
  void set_key_clips(std::vector<std::shared_ptr<const MicClip>> clips);

  struct ScheduledSound {
    u64 start = 0;
    u64 end = 0;
    std::shared_ptr<const MicClip> clip;  // null for a blow
    float level = 0;                      // a clip's gain or a blow's level
    u32 seed = 0;                         // a blow's noise
  };

  MicSource* source = nullptr;  // not owned
  std::vector<ScheduledSound> scheduled;
  std::mutex clips_mutex;
  std::vector<std::shared_ptr<const MicClip>> key_clips;  // guarded by clips_mutex
  std::atomic<s32> pending_clip{-1};
  std::atomic<bool> blow_key_held{false};
  std::atomic<float> blow_level{0};
  bool blow_active = false;
  u64 blow_pressed_at = 0;
  u64 blow_held_at = 0;
  u32 blow_presses = 0;
  bool trace_enabled = false;
  std::vector<MicTraceEntry> trace;
  u64 first_conversion_cycle = 0;
  u64 blow_count = 0;
  std::atomic<u64> conversions{0};
  std::atomic<u64> conversions_clipped{0};
  std::atomic<u64> conversions_amplifier_off{0};
  u64 last_conversion_cycle = 0;

 private:
  float blow_key_value(u64 cycle);
};

// A trace as 8000 Hz samples from its first conversion on: each the latest conversion at
// or before its time when that is at most 2 ms older, as (value x 16) ^ 0x8000, else 0.
std::vector<s16> mic_trace_samples(const std::vector<MicTraceEntry>& trace);

// The blow noise: values at 3000 a second from a seed, interpolated.
float mic_noise(u32 seed, double seconds);

}  // namespace mvale
