/*
 * Plays stereo frames through an SDL device while holding the ring between the two threads near a
 * target fill. Pushed frames are packed into 32-bit words in the ring; the SDL callback reaches
 * refill, which takes them out at a slightly varying rate and writes 16-bit samples. The write
 * count belongs to the pushing side and the read count to the callback, so other code moves the
 * read count only under the device lock. Playback starts with a priming phase of silence, which
 * returns after a pause or an underrun.
 */
#include "audio/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace mvale {
namespace {

constexpr u32 kChunk = 512;
// Each callback moves the average a twentieth of the way to the current fill, so single bursts
// hardly affect the rate.
constexpr float kAveraging = 0.05f;
constexpr float kMaxDeviation = 0.005f;
constexpr float kRatioThreshold = 0.0002f;

// The left side takes the low 16 bits and the right the high 16; side() undoes this with shifts of
// 0 and 16. The u16 casts stop a negative left sample from spreading its sign into the right half.
u32 pack(u32 left, u32 right) {
  return static_cast<u16>(sink_sample(left)) | u32{static_cast<u16>(sink_sample(right))} << 16;
}

s16 side(u32 frame, int shift) { return static_cast<s16>(frame >> shift); }

// Linear blend of two frames: f = 0 gives a and f = 1 gives b, so 100 and 200 at f = 0.25 and full
// volume give 125.
s16 mix_side(u32 a, u32 b, int shift, double f, float volume) {
  const double v = (side(a, shift) * (1 - f) + side(b, shift) * f) * volume;
  return static_cast<s16>(std::clamp(std::lround(v), -32768l, 32767l));
}

void sdl_callback(void* user, Uint8* stream, int bytes) {
  // A frame is two 16-bit samples, hence four bytes.
  if (bytes > 0) static_cast<AudioOutput*>(user)->refill(reinterpret_cast<s16*>(stream), static_cast<u32>(bytes) / 4);
}

}  // namespace

// The fixed results equal the formula at its limits: 20 ms gives 654 and 250 ms gives 8182, while
// 60 ms gives 1963. The target must stay above zero, as refill divides by it, and within the
// ring's 16384 frames, or priming could never end.
u32 audio_target_frames(int latency_ms) {
  if (latency_ms < 20) return 654;
  if (latency_ms > 250) return 8182;
  return static_cast<u32>(latency_ms) * AudioOutput::kRate / 1000;
}

AudioOutput::AudioOutput() = default;

AudioOutput::~AudioOutput() { close(); }

void AudioOutput::close() {
  // Pushes are turned away before the device goes. SDL finishes a running callback before the
  // close returns, so refill no longer uses this object afterwards.
  open_ = false;
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
}

bool AudioOutput::open(const AudioOutputOptions& options, std::string& error) {
  close();
  error.clear();
  if (!options.enabled) {
    error = "sound is off in the settings";
    return false;
  }
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  target = audio_target_frames(options.latency_ms);
  std::string chosen;
  if (!options.device.empty()) {
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 0);
      // The setting may be just part of a device name. The first partial match is kept unless an
      // exact one turns up later; with no match the default device is opened.
      if (name == nullptr || std::string_view(name).find(options.device) == std::string_view::npos) continue;
      if (chosen.empty()) chosen = name;
      if (options.device == name) {
        chosen = name;
        break;
      }
    }
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kRate);
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 512;
  want.callback = &sdl_callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts to what the device plays.
  device_ = SDL_OpenAudioDevice(chosen.empty() ? nullptr : chosen.c_str(), 0, &want, &have, 0);
  if (device_ == 0) {
    error = SDL_GetError();
    return false;
  }
  device_name = chosen;
  device_buffer_ms = have.freq > 0 ? have.samples * 1000.0 / have.freq : 0;
  set_volume(options.volume);
  // SDL opens the device paused, and the lock keeps the callback out while its state is reset.
  // Setting the read count to the write count discards frames left from an earlier session.
  SDL_LockAudioDevice(device_);
  read_count_.store(write_count_.load());
  priming_ = true;
  last_frame_ = 0;
  position_ = 0;
  ratio = 1.0f;
  fill_average_ = static_cast<float>(target);
  SDL_UnlockAudioDevice(device_);
  // This one stays true after close() and tells the statistics that sound once opened; open_ is
  // what admits pushes.
  opened = true;
  open_ = true;
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOutput::set_volume(float volume) { volume_ = std::clamp(volume, 0.0f, 1.0f); }

void AudioOutput::set_paused(bool paused) {
  const bool was = paused_.exchange(paused);
  // Only the change from running to paused empties the ring; repeated calls and resuming leave it
  // alone.
  if (!paused || was || device_ == 0) return;
  SDL_LockAudioDevice(device_);
  read_count_.store(write_count_.load());
  last_frame_ = 0;
  priming_ = true;
  ++refills_from_target;
  SDL_UnlockAudioDevice(device_);
}

void AudioOutput::push_frame(u32 left, u32 right) {
  if (paused_.load(std::memory_order_relaxed) || !open_.load(std::memory_order_relaxed)) return;
  const u64 w = write_count_.load(std::memory_order_relaxed);
  // The counts only grow and are reduced modulo the ring size on access, so their difference is
  // the fill. The acquire pairs with refill's release, so a slot is reused only after it was read.
  if (w - read_count_.load(std::memory_order_acquire) > kRingFrames - 1) {
    ++frames_dropped_ring_full;
    return;
  }
  ring_[w % kRingFrames] = pack(left, right);
  // Published after the slot is written, so the callback can't see the count before the frame.
  write_count_.store(w + 1, std::memory_order_release);
  ++frames_pushed;
}

void AudioOutput::push_frames(u64 count, u32 left, u32 right) {
  if (paused_.load(std::memory_order_relaxed) || !open_.load(std::memory_order_relaxed)) return;
  // The frames are identical, so it doesn't matter which are lost, and the cap bounds the loop: of
  // 20000 frames, 3616 count as dropped at once and 16384 are tried.
  if (count > kRingFrames) {
    frames_dropped_ring_full += count - kRingFrames;
    count = kRingFrames;
  }
  for (u64 i = 0; i < count; ++i) push_frame(left, right);
}

void AudioOutput::refill(s16* out, u32 frames) {
  ++callbacks;
  const bool paused = paused_.load(std::memory_order_relaxed);
  u64 read = read_count_.load(std::memory_order_relaxed);
  const u64 written = write_count_.load(std::memory_order_acquire);
  const u32 fill = static_cast<u32>(written - read);
  if (priming_ && !paused && fill >= target) priming_ = false;
  if (!paused && !priming_) {
    fill_average_ += kAveraging * (static_cast<float>(fill) - fill_average_);
    // The error is measured in halves of the target and limited to ±1, giving ratios from 0.995 to
    // 1.005. With a target of 1963 and an average of 2454, x is about 0.5 and the ratio 1.0025,
    // which drains the ring slightly faster than it plays.
    const float x = (fill_average_ - static_cast<float>(target)) / (static_cast<float>(target) * 0.5f);
    const float r = x > 1 ? 1 + kMaxDeviation : 1 + kMaxDeviation * std::max(x, -1.0f);
    if (std::abs(r - ratio) > kRatioThreshold) {
      ratio = r;
      ++rate_adjustments;
      ratio_min = std::min(ratio_min, r);
      ratio_max = std::max(ratio_max, r);
    }
    fill_sum_ += fill;
    ++fill_samples_;
    fill_max_ = std::max(fill_max_, fill);
  }
  if (paused || priming_) {
    std::fill(out, out + std::size_t{2} * frames, s16{0});
    return;
  }
  const float volume = volume_.load(std::memory_order_relaxed);
  bool missing = false;
  for (u32 done = 0; done < frames;) {
    const u32 n = std::min(kChunk, frames - done);
    for (u32 i = 0; i < n; ++i) {
      u32 a = last_frame_, b = last_frame_;
      if (read < written) {
        a = ring_[read % kRingFrames];
        // The newest frame has no published successor yet, so it is blended with itself.
        b = read + 1 < written ? ring_[(read + 1) % kRingFrames] : a;
        last_frame_ = a;
        position_ += ratio;
        while (position_ >= 1 && read < written) {
          position_ -= 1;
          ++read;
        }
      } else {
        // With the ring dry, the last frame is held to the end of this callback, which avoids a
        // sudden drop to zero in mid-buffer.
        ++underrun_frames;
        missing = true;
      }
      s16* frame = out + std::size_t{2} * (done + i);
      frame[0] = mix_side(a, b, 0, position_, volume);
      frame[1] = mix_side(a, b, 16, position_, volume);
    }
    // Publishing after each chunk hands space back to the pushing thread before a large request is
    // finished.
    read_count_.store(read, std::memory_order_release);
    frames_played += n;
    done += n;
  }
  if (missing) {
    // One event per callback however many frames were short; priming then rebuilds the full target
    // before sound resumes.
    ++underrun_events;
    priming_ = true;
    ++refills_from_target;
    last_frame_ = 0;
  }
}

void AudioOutput::write_stats(JsonWriter& out) const {
  const double ms = 1000.0 / kRate;
  out.key("audio").begin_object();
  out.field("device", device_name.empty() ? "none" : device_name.c_str());
  out.key("opened").boolean(opened);
  out.key("device_buffer_ms").number(device_buffer_ms);
  out.key("target_latency_ms").number(target * ms);
  out.field("frames_pushed", frames_pushed.load());
  out.field("frames_dropped_ring_full", frames_dropped_ring_full.load());
  out.field("frames_played", frames_played.load());
  out.field("callbacks", callbacks.load());
  out.field("underrun_events", underrun_events.load());
  out.field("underrun_frames", underrun_frames.load());
  out.field("refills_from_target", refills_from_target.load());
  out.key("ring_fill_ms_mean").number(fill_samples_ == 0 ? 0.0 : fill_sum_ / static_cast<double>(fill_samples_) * ms);
  out.key("ring_fill_ms_max").number(fill_max_ * ms);
  out.key("stream_queued_ms_max").number(0);  // nothing is queued: SDL pulls
  out.field("rate_adjustments", rate_adjustments.load());
  out.key("ratio_min").number(ratio_min);
  out.key("ratio_max").number(ratio_max);
  out.end_object();
}

}  // namespace mvale
