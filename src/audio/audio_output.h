#pragma once
// The sound chip's frames played through the host's audio device: the paced sink.
// The emulation thread pushes one frame per mixer step into a lock-free ring; SDL's
// audio thread pulls from it, scaling by the volume and taking ratio x N ring frames
// (interpolated) for N output frames, so the ring stays near its target fill.
#include <atomic>
#include <string>

#include "audio/spu.h"
#include "common/json_writer.h"

namespace mvale {

// What the output is opened with: the audio part of the player's settings, as the
// front end hands it over.
struct AudioOutputOptions {
  bool enabled = true;
  float volume = 1.0f;
  int latency_ms = 60;
  std::string device;  // empty: the default device
};

class AudioOutput final : public AudioSink {
 public:
  static constexpr u32 kRingFrames = 0x4000;
  static constexpr u32 kRate = 32728;

  AudioOutput();
  ~AudioOutput() override;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Main thread. False with the error text when the output stays closed.
  bool open(const AudioOutputOptions& options, std::string& error);
  void close();
  void set_volume(float volume);
  void set_paused(bool paused);
  void write_stats(JsonWriter& out) const;

  // The emulation thread's.
  void push_frame(u32 left, u32 right) override;
  void push_frames(u64 count, u32 left, u32 right) override;
  bool paced() const override { return true; }

  // SDL's audio thread: `frames` stereo frames into `out`.
  void refill(s16* out, u32 frames);

  u32 target = 1966;
  std::string device_name;
  bool opened = false;
  double device_buffer_ms = 0;
  std::atomic<u64> frames_pushed{0}, frames_dropped_ring_full{0}, callbacks{0}, underrun_events{0}, underrun_frames{0},
      rate_adjustments{0}, frames_played{0}, refills_from_target{0};
  float ratio = 1.0f;
  float ratio_min = 1.0f, ratio_max = 1.0f;

 private:
  u32 ring_[kRingFrames] = {};
  std::atomic<u64> write_count_{0};
  std::atomic<u64> read_count_{0};
  u32 device_ = 0;  // SDL's device id, 0 while closed
  std::atomic<bool> paused_{false};
  std::atomic<bool> open_{false};
  std::atomic<float> volume_{1.0f};
  bool priming_ = true;
  u32 last_frame_ = 0;
  double position_ = 0;  // fraction of a ring frame already taken
  float fill_average_ = 1966;
  double fill_sum_ = 0;
  u64 fill_samples_ = 0;
  u32 fill_max_ = 0;
};

// The target ring fill in frames for a latency setting.
u32 audio_target_frames(int latency_ms);

}  // namespace mvale
