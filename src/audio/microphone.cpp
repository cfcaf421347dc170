/*
 * Adds up the microphone's sound sources at a virtual cycle and quantises the sum to 0..4095
 * around a centre of 2048. sample calls value_at, which takes up a pending key clip, asks the live
 * source, then adds the scheduled sounds and the blow key. play_clip and blow append to the
 * scheduled list, which value_at plays and prunes. Cycles must not run backwards: ended sounds are
 * discarded, and elapsed times are unsigned differences.
 */
#include "audio/microphone.h"

#include <algorithm>
#include <cmath>

#include "common/clock_rate.h"
#include "common/failure.h"

namespace mvale {
namespace {

constexpr double kNoiseRate = 3000;
constexpr double kAttack = 0.025;
constexpr double kRelease = 0.04;
constexpr float kGains[4] = {0.125f, 0.25f, 0.5f, 1.0f};
constexpr s32 kCentre = 2048;
constexpr std::size_t kTraceLimit = 16'777'216;

float soft(float x) { return x / std::sqrt(1 + x * x); }

// Hashes seed and index with no stored state, so values can be asked for in any order. The top 53
// bits scaled by 2^-52 span 0 to 2, and subtracting 1 centres them on 0.
float noise_at(u32 seed, u64 m) {
  u64 k = u64{seed} * 0xD1B54A32D192ED03ull + m * 0x9E3779B97F4A7C15ull + 0x1234567;
  k ^= k >> 30;
  k *= 0xBF58476D1CE4E5B9ull;
  k ^= k >> 27;
  k *= 0x94D049BB133111EBull;
  k ^= k >> 31;
  return static_cast<float>(static_cast<double>(k >> 11) * 0x1p-52 - 1.0);
}

double seconds_between(u64 from, u64 to) { return clock_seconds(to - from); }

float scheduled_sound_value(const Microphone::ScheduledSound& s, u64 cycle) {
  const double t = seconds_between(s.start, cycle);
  if (s.clip != nullptr) {
    const MicClip& clip = *s.clip;
    const double p = t * clip.rate;
    const u64 i = static_cast<u64>(p);
    if (i >= clip.samples.size()) return 0;
    const float a = clip.samples[i];
    // Past the last sample the clip interpolates towards 0: at p = 2.25 a three-sample clip gives
    // 0.75 of its last sample.
    const float b = i + 1 < clip.samples.size() ? clip.samples[i + 1] : 0.0f;
    return (a + (b - a) * static_cast<float>(p - static_cast<double>(i))) * s.level;
  }
  const double d = seconds_between(s.start, s.end);
  // The smaller of the two ramps wins, so a blow under 65 ms never reaches full level: one of 40
  // ms peaks near 0.62, about 15 ms in.
  const double envelope = std::max(0.0, std::min({1.0, t / kAttack, (d - t) / kRelease}));
  return soft(4 * mic_noise(s.seed, t)) * static_cast<float>(envelope) * s.level;
}

}  // namespace

float mic_noise(u32 seed, double seconds) {
  const double u = seconds * kNoiseRate;
  const u64 n = static_cast<u64>(u);
  const float f = static_cast<float>(u - static_cast<double>(n));
  return noise_at(seed, n) * (1 - f) + noise_at(seed, n + 1) * f;
}

void Microphone::play_clip(u64 start_cycle, std::shared_ptr<const MicClip> clip, float gain) {
  if (clip == nullptr || clip->rate == 0) fail("microphone clip has no sample rate");
  // ceil(samples x clock / rate) cycles
  const u64 duration = static_cast<u64>(
      (static_cast<unsigned __int128>(clip->samples.size()) * kClockRate + clip->rate - 1) / clip->rate);
  scheduled.push_back({start_cycle, start_cycle + duration, std::move(clip), gain, 0});
}

void Microphone::blow(u64 start_cycle, u64 duration_cycles, float level) {
  ++blow_count;
  scheduled.push_back({start_cycle, start_cycle + duration_cycles, nullptr, level, static_cast<u32>(blow_count)});
}

void Microphone::set_key_clips(std::vector<std::shared_ptr<const MicClip>> clips) {
  std::lock_guard lock(clips_mutex);
  key_clips = std::move(clips);
}

float Microphone::blow_key_value(u64 cycle) {
  double r = 0;
  if (blow_key_held.load(std::memory_order_relaxed)) {
    if (!blow_active) {
      blow_active = true;
      blow_pressed_at = cycle;
      ++blow_presses;
    }
    blow_held_at = cycle;
  } else {
    if (!blow_active) return 0;
    // The fade runs from the last conversion that saw the key held: 10 ms later three quarters of
    // the level is left. A new press within those 40 ms carries on the same blow, with no new
    // attack or seed.
    r = seconds_between(blow_held_at, cycle);
    if (r > kRelease) {
      blow_active = false;
      return 0;
    }
  }
  const double t = seconds_between(blow_pressed_at, cycle);
  const float level = blow_level.load(std::memory_order_relaxed);
  return soft(8 * level * mic_noise(blow_presses, t)) * static_cast<float>(std::min(t / kAttack, 1.0)) *
         static_cast<float>(std::max(1 - r / kRelease, 0.0));
}

float Microphone::value_at(u64 cycle) {
  // Swapping in -1 makes a request play once; its clip starts at this conversion's cycle.
  const s32 index = pending_clip.exchange(-1);
  if (index >= 0) {
    std::shared_ptr<const MicClip> clip;
    {
      std::lock_guard lock(clips_mutex);
      if (static_cast<std::size_t>(index) < key_clips.size()) clip = key_clips[static_cast<std::size_t>(index)];
    }
    if (clip != nullptr) play_clip(cycle, std::move(clip), 1.0f);
  }
  float v = source != nullptr ? source->sample_at(cycle) : 0.0f;
  // Sounds that have ended go; the others keep their order.
  std::erase_if(scheduled, [&](const ScheduledSound& s) {
    // The predicate also does the summing, which relies on erase_if calling it exactly once per
    // sound.
    if (cycle >= s.end) return true;
    if (cycle >= s.start) v += scheduled_sound_value(s, cycle);
    return false;
  });
  return v + blow_key_value(cycle);
}

std::vector<s16> mic_trace_samples(const std::vector<MicTraceEntry>& trace) {
  std::vector<s16> out;
  if (trace.empty()) return out;
  const u64 first = trace.front().cycle;
  const u64 span = trace.back().cycle - first;
  out.reserve(static_cast<std::size_t>(span * 8000 / kClockRate + 1));
  std::size_t next = 0;  // the first conversion after the sample's time
  for (u64 i = 0;; ++i) {
    const u64 at = first + static_cast<u64>(static_cast<unsigned __int128>(i) * kClockRate / 8000);
    if (at > trace.back().cycle) break;
    while (next < trace.size() && trace[next].cycle <= at) ++next;
    // The first entry lies exactly at the first sample time, so next is at least 1 here.
    const MicTraceEntry& latest = trace[next - 1];
    out.push_back(at - latest.cycle <= 67025 ? static_cast<s16>((latest.value * 16) ^ 0x8000) : s16{0});
  }
  return out;
}

u16 Microphone::sample(u64 cycle, bool amplifier_on, u32 gain_setting) {
  if (conversions.fetch_add(1) == 0) first_conversion_cycle = cycle;
  last_conversion_cycle = cycle;
  // Evaluated even with the amplifier off, so key clips still start and ended sounds still go.
  const float v = value_at(cycle);
  s64 e = kCentre;
  if (amplifier_on) {
    // For v = 0.5 at gain setting 1 this is 0.5 x 0.25 x 2048 = 256, which makes the conversion
    // 2304.
    const double x = static_cast<double>(v * kGains[gain_setting & 3] * 2048.0f);
    e = static_cast<s64>(std::round(x)) + kCentre;
  } else {
    conversions_amplifier_off.fetch_add(1);
  }
  if (e < 0 || e > 4095) conversions_clipped.fetch_add(1);
  const u16 result = static_cast<u16>(std::clamp<s64>(e, 0, 4095));
  if (trace_enabled && trace.size() < kTraceLimit) trace.push_back({cycle, result});
  return result;
}

}  // namespace mvale
