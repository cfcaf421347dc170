#pragma once
// The player's microphone on the DS microphone's virtual clock: recorded from a host
// device (a MicBackend) only while the game samples it (or a clip is recorded),
// cleaned up in blocks of 160 samples, kept in a two-second ring and read 20 ms
// behind the newest sample.
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/microphone.h"
#include "common/json_writer.h"

namespace mvale {

// A host recording device.
struct MicBackend {
  using Samples = std::function<void(const float*, u64)>;
  virtual ~MicBackend() = default;
  virtual bool open(u32 sample_rate, const std::string& device, Samples on_samples, std::string& error) = 0;
  virtual void close() = 0;
  virtual std::string device_name() = 0;
};

// SDL's recording device: F32 mono, its callback handing at most 512 samples at a time.
std::unique_ptr<MicBackend> make_sdl_mic();

struct MicSettings {
  bool enabled = true;
  std::string device;
  float gain = 1.0f;
  float gate = 0;
  bool push_to_talk = false;
  bool diagnostic = false;
};

class MicCapture final : public MicSource {
 public:
  static constexpr u32 kRing = 32768;
  static constexpr u32 kBlock = 160;
  static constexpr u32 kClipLimit = 64000;  // 4 s at 16000 Hz
  static constexpr u32 kPerSecondRows = 4096;

  explicit MicCapture(std::unique_ptr<MicBackend> backend);
  ~MicCapture() override;

  void configure(const MicSettings& settings);
  void update(double now_s, u64 game_conversions, bool push_to_talk_held, bool inactive);
  int status() const;
  float sample_at(u64 cycle) override;
  void on_samples(const float* samples, u64 count);
  // A voice clip from the device, opened for it if need be; stopping closes the device
  // and gives the samples recorded (at most kClipLimit), empty when none was running.
  void start_clip_recording();
  std::vector<float> stop_clip_recording();
  // The samples the running clip holds so far.
  u32 clip_samples() const { return clip_count_.load(std::memory_order_acquire); }
  void close_at_run_end(double now_s);
  void write_diagnostic(JsonWriter& out) const;

  std::atomic<bool> open{false};
  std::atomic<bool> muted{false};  // the game reads silence
  std::atomic<bool> recording{false};
  std::atomic<float> level_peak{0};  // largest block peak since the level meter took it
  std::atomic<u32> opens{0};
  std::string opened_device;
  std::string last_open_error;
  u32 open_failures = 0;
  std::atomic<u64> samples_delivered{0}, input_samples_clipped{0}, blocks{0}, blocks_gated_to_silence{0};
  std::atomic<u64> conversions_read_while_dry{0}, resynchronisations{0},
      conversions_read_by_the_game_through_the_input{0};

  struct OpenRow {
    double opened_at_s = 0;
    double closed_at_s = -1;
    u64 samples_at_open = 0;
    u64 samples_at_close = 0;
    std::string_view closed_because;  // one of the fixed reasons
  };
  std::vector<OpenRow> history;

 private:
  void open_device(double now_s);
  void close_device(const char* reason);
  void end_block(double sum, float peak);

  struct SecondRow {
    float peak = 0;
    float rms = 0;
    u32 gated_blocks = 0;
    u32 open = 0;
  };

  std::unique_ptr<MicBackend> backend_;
  MicSettings settings_;
  // Set by the main thread, read by the recording thread.
  std::atomic<float> applied_gain_{1.0f};
  std::atomic<float> applied_gate_{0};
  bool sampling_ = false;
  double last_update_s_ = 0;
  double marker_changed_s_ = -1e9;
  u64 marker_ = 0;
  bool last_open_failed_ = false;
  double next_open_s_ = 0;
  bool device_changed_ = false;
  std::vector<float> ring_;
  std::atomic<u64> write_pos_{0};
  float block_[kBlock] = {};
  u32 block_fill_ = 0;
  u32 gate_hold_ = 0;
  double second_sum_sq_ = 0;
  float second_peak_ = 0;
  u32 second_samples_ = 0;
  u32 second_gated_ = 0;
  std::vector<float> clip_;
  std::atomic<u32> clip_count_{0};
  std::vector<SecondRow> per_second_;
  std::atomic<u32> per_second_count_{0};
  bool synced_ = false;
  u32 synced_opens_ = 0;
  u64 anchor_cycle_ = 0;
  u64 earliest_pos_ = 0;
  double anchor_pos_ = 0;
};

// A recorded clip as the 16-bit samples of its WAV file: beyond full scale at +-32767,
// else the nearest whole number to sample x 32767 (halves away from zero).
std::vector<s16> clip_to_pcm16(std::span<const float> samples);

}  // namespace mvale
