/*
 * Records a microphone at 16 kHz and hands out its signal at the times the emulated program asks
 * for it. The update call decides whether the device should be open; while it is, the recording
 * thread cleans, amplifies and gates samples into a ring. Each conversion maps its cycle to a ring
 * position about 20 ms behind the newest sample and slowly corrects that mapping, since the two
 * clocks drift. The threads meet through atomics: data is written first and its count released
 * afterwards. State the recording thread owns is reset only once the backend has been closed.
 */
#include "audio/mic_capture.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "common/clock_rate.h"

namespace mvale {
namespace {

constexpr u32 kRate = 16000;
constexpr u64 kLead = 320;     // 20 ms behind the newest sample
constexpr u64 kResync = 1920;  // more than 120 ms ahead: start again
// The share of the distance error corrected at each conversion, small enough that the change in
// speed is slight.
constexpr double kCorrection = 0.0004;
constexpr double kSamplingWindow = 0.5;
constexpr double kRetry = 5;

class SdlMic final : public MicBackend {
 public:
  ~SdlMic() override { close(); }
  bool open(u32 rate, const std::string& device, Samples on_samples, std::string& error) override {
    error.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = SDL_GetError();
      return false;
    }
    // Stored before the device is started, because the callback uses it from then on.
    on_samples_ = std::move(on_samples);
    name_.clear();
    std::string chosen;
    if (!device.empty()) {
      const int count = SDL_GetNumAudioDevices(1);
      for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name == nullptr || std::string_view(name).find(device) == std::string_view::npos) continue;
        if (chosen.empty()) chosen = name;
        if (device == name) {
          chosen = name;
          break;
        }
      }
      // Unlike an empty name, which selects the default device, a named microphone that isn't
      // found is an error, so no other microphone is recorded in its place.
      if (chosen.empty()) {
        error = "the selected microphone is unavailable";
        return false;
      }
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32LSB;
    want.channels = 1;
    want.samples = 512;
    want.callback = &callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(chosen.empty() ? nullptr : chosen.c_str(), 1, &want, &have, 0);
    if (device_ == 0) {
      error = SDL_GetError();
      return false;
    }
    name_ = chosen;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  void close() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  std::string device_name() override { return name_; }

 private:
  static void callback(void* user, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlMic*>(user);
    const auto* samples = reinterpret_cast<const float*>(stream);
    u64 count = static_cast<u64>(bytes) / 4;
    // Larger buffers are passed on in pieces of at most 512 samples: 4096 bytes are 1024 floats
    // and make two calls.
    for (u64 at = 0; at < count; at += 512) self->on_samples_(samples + at, std::min<u64>(512, count - at));
  }

  SDL_AudioDeviceID device_ = 0;
  Samples on_samples_;
  std::string name_;
};

}  // namespace

std::unique_ptr<MicBackend> make_sdl_mic() { return std::make_unique<SdlMic>(); }

// Everything the recording thread writes is allocated here, once.
MicCapture::MicCapture(std::unique_ptr<MicBackend> backend)
    : backend_(std::move(backend)), ring_(kRing), clip_(kClipLimit), per_second_(kPerSecondRows) {
  history.reserve(256);
}

MicCapture::~MicCapture() {
  // The backend's callback points at this object, so it has to stop before the members are
  // destroyed.
  if (open) close_device("the run ended");
}

void MicCapture::configure(const MicSettings& s) {
  if (s.device != settings_.device || s.enabled != settings_.enabled) {
    // The next update() acts on this flag, closing the old device. Clearing the retry time lets
    // the new choice be tried at once instead of after an earlier failure's wait.
    device_changed_ = true;
    last_open_failed_ = false;
    next_open_s_ = 0;
  }
  settings_ = s;
  // The recording thread reads these atomic copies, not settings_. Negative and NaN gains fail the
  // comparison and become 0.
  applied_gain_ = s.gain > 0 ? s.gain : 0;
  applied_gate_ = std::clamp(s.gate, 0.0f, 1.0f);
}

void MicCapture::close_device(const char* reason) {
  // Cleared first so that sample_at returns silence from here on. The totals and the block state
  // below are touched after the backend has closed, when SDL's callback no longer runs.
  open = false;
  backend_->close();
  if (!history.empty()) {
    history.back().closed_at_s = last_update_s_;
    history.back().samples_at_close = samples_delivered;
    history.back().closed_because = reason;
  }
  level_peak = 0;
  // A partly filled block is dropped, so a new session doesn't begin with the old one's tail.
  block_fill_ = 0;
  gate_hold_ = 0;
  second_sum_sq_ = 0;
  second_peak_ = 0;
  second_samples_ = 0;
  second_gated_ = 0;
}

void MicCapture::open_device(double now) {
  if (backend_ == nullptr || now < next_open_s_) return;
  // Ring positions start from zero in each session; sample_at notices the restart by the changed
  // count of opens.
  write_pos_ = 0;
  // Taken before opening, because samples may arrive before open() returns and belong to this
  // session.
  const u64 s0 = samples_delivered;
  std::string error;
  if (backend_->open(kRate, settings_.device, [this](const float* p, u64 n) { on_samples(p, n); }, error)) {
    ++opens;
    last_open_failed_ = false;
    opened_device = backend_->device_name();
    // The row goes in before open is set, so close_device finds the row of its own session last.
    // The -1 marks it as not yet closed.
    history.push_back({now, -1, s0, 0, ""});
    open = true;
  } else {
    last_open_failed_ = true;
    last_open_error = error;
    ++open_failures;
    // Without this wait a missing device would be tried again on every update.
    next_open_s_ = now + kRetry;
  }
}

void MicCapture::update(double now, u64 game_conversions, bool ptt_held, bool inactive) {
  last_update_s_ = now;
  if (game_conversions != marker_) {
    marker_ = game_conversions;
    marker_changed_s_ = now;
  }
  // A change in the conversion count keeps sampling true for half a second: if the last change was
  // seen at 10.0 s, it holds at 10.5 s and not at 10.6 s. Short gaps between reads therefore don't
  // close the device.
  sampling_ = !inactive && now - marker_changed_s_ <= kSamplingWindow;
  // Closing comes before the decision below, so a changed device can be reopened within the same
  // call.
  if (device_changed_ && open) close_device("the device was changed in the settings");
  device_changed_ = false;
  // A clip recording needs neither sampling nor the key, but it can't override a microphone that
  // is turned off.
  const bool wanted = settings_.enabled && ((sampling_ && (ptt_held || !settings_.push_to_talk)) || recording);
  if (wanted && !open)
    open_device(now);
  else if (!wanted && open)
    close_device(!settings_.enabled ? "the microphone was turned off in the settings"
                 : sampling_        ? "the push-to-talk key was released"
                                    : "the game stopped sampling");
}

// Gives 1 while open, 2 while only the push-to-talk key is lacking, and 0 otherwise.
int MicCapture::status() const {
  if (open) return 1;
  return settings_.enabled && settings_.push_to_talk && sampling_ ? 2 : 0;
}

void MicCapture::close_at_run_end(double now) {
  // Stored first because close_device takes the session's closing time from it.
  last_update_s_ = now;
  if (open) close_device("the run ended");
}

void MicCapture::start_clip_recording() {
  if (!settings_.enabled || recording) return;
  // The count is cleared before the flag is released, so a recording thread that sees the flag
  // starts at 0. The device itself is opened by the next update().
  clip_count_.store(0, std::memory_order_relaxed);
  recording.store(true, std::memory_order_release);
}

std::vector<float> MicCapture::stop_clip_recording() {
  // The exchange makes a second stop return an empty clip. The device closes even if the game is
  // still sampling, and the next update() opens it again if it is wanted.
  if (!recording.exchange(false)) return {};
  // Closing waits for the recording thread, so the count read below is final.
  if (open) close_device("clip recording stopped");
  const u32 n = clip_count_.load(std::memory_order_acquire);
  return {clip_.begin(), clip_.begin() + n};
}

void MicCapture::on_samples(const float* samples, u64 count) {
  const float gain = applied_gain_.load(std::memory_order_relaxed);
  const float gate = applied_gate_.load(std::memory_order_relaxed);
  for (u64 k = 0; k < count; ++k) {
    float x = samples[k];
    // NaN and infinity become silence here; a single NaN would otherwise spoil the block's sum and
    // the gate's decision.
    x = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
    if (recording.load(std::memory_order_acquire)) {
      const u32 n = clip_count_.load(std::memory_order_relaxed);
      // A full clip ignores further samples, while the ring goes on being fed.
      if (n < kClipLimit) {
        clip_[n] = std::clamp(x * gain, -1.0f, 1.0f);
        clip_count_.store(n + 1, std::memory_order_release);
      }
    }
    // Judged before the gain, so this counts overload at the input and not loudness added here.
    if (std::abs(x) >= 0.999f) ++input_samples_clipped;
    block_[block_fill_++] = x * gain;
    if (block_fill_ < kBlock) continue;
    block_fill_ = 0;
    double sum = 0;
    float peak = 0;
    for (float b : block_) {
      sum += static_cast<double>(b) * b;
      peak = std::max(peak, std::abs(b));
    }
    ++blocks;
    if (gate > 0) {
      // The gate compares the rms after gain. A loud block sets the hold to 10, so the next ten
      // quiet blocks still pass and the eleventh is silenced, which keeps word endings from being
      // cut off.
      if (std::sqrt(sum / kBlock) >= gate) {
        gate_hold_ = 10;
      } else if (gate_hold_ > 0) {
        --gate_hold_;
      } else {
        ++blocks_gated_to_silence;
        ++second_gated_;
        // A gated block is zeroed but still delivered, because the ring position must keep
        // advancing with time.
        std::fill(block_, block_ + kBlock, 0.0f);
        sum = 0;
        peak = 0;
      }
    }
    const u64 w = write_pos_.load(std::memory_order_relaxed);
    for (u32 i = 0; i < kBlock; ++i) ring_[(w + i) % kRing] = block_[i];
    write_pos_.store(w + kBlock, std::memory_order_release);
    samples_delivered += kBlock;
    end_block(sum, peak);
  }
}

// The level meter's peak and the per-second rows of one delivered block.
void MicCapture::end_block(double sum, float peak) {
  float shown = level_peak.load(std::memory_order_relaxed);
  // Raises the stored peak without losing a change made by another thread: a failed exchange
  // reloads shown, and the loop ends once the stored value is at least as high.
  while (peak > shown && !level_peak.compare_exchange_weak(shown, peak, std::memory_order_relaxed)) {
  }
  second_sum_sq_ += sum;
  second_peak_ = std::max(second_peak_, peak);
  second_samples_ += kBlock;
  if (second_samples_ < kRate) return;
  const u32 n = per_second_count_.load(std::memory_order_relaxed);
  // When the table is full no more rows are stored, but the sums are still reset below.
  if (n < kPerSecondRows) {
    per_second_[n] = {second_peak_, static_cast<float>(std::sqrt(second_sum_sq_ / second_samples_)), second_gated_,
                      opens.load(std::memory_order_relaxed)};
    per_second_count_.store(n + 1, std::memory_order_release);
  }
  second_sum_sq_ = 0;
  second_peak_ = 0;
  second_samples_ = 0;
  second_gated_ = 0;
}

float MicCapture::sample_at(u64 cycle) {
  ++conversions_read_by_the_game_through_the_input;
  if (!open || muted) {
    synced_ = false;
    return 0;
  }
  const u64 w = write_pos_.load(std::memory_order_acquire);
  // The session number is remembered here and compared again after the ring is read.
  const u32 o = opens;
  if (o != synced_opens_) {
    synced_opens_ = o;
    synced_ = false;
    // Nothing is returned until 320 samples exist, which also keeps w - kLead from going below
    // zero.
    earliest_pos_ = kLead;
  }
  if (w < earliest_pos_) return 0;
  // Elapsed cycles become samples: a full kClockRate of cycles moves the position by 16000.
  double pos = anchor_pos_ + static_cast<double>(cycle - anchor_cycle_) * kRate / static_cast<double>(kClockRate);
  const double ahead = static_cast<double>(w) - pos;
  // The reader has caught up. It stays silent until 320 more samples arrive, so running dry at w =
  // 5000 means waiting for 5320, instead of stuttering on each new block.
  if (synced_ && ahead < 1) {
    ++conversions_read_while_dry;
    synced_ = false;
    earliest_pos_ = w + kLead;
    return 0;
  }
  if (synced_ && ahead <= kResync) {
    // Steers towards a distance of 320. At 420 samples behind, the anchor moves on by 100 × 0.0004
    // = 0.04 samples, which takes effect from the next conversion.
    anchor_pos_ += (ahead - kLead) * kCorrection;
  } else {
    // Only a lost lock counts as a resynchronisation; the first lock of a session or after a dry
    // spell doesn't.
    if (synced_) ++resynchronisations;
    synced_ = true;
    anchor_cycle_ = cycle;
    anchor_pos_ = static_cast<double>(w - kLead);
    pos = anchor_pos_;
  }
  const u64 i = static_cast<u64>(pos);
  const float a = ring_[i % kRing], b = ring_[(i + 1) % kRing];
  // The recording thread may have moved on during the read. If the session changed or the writer
  // came round to these slots, the values can't be used and silence is returned.
  if (opens != o || !open || write_pos_.load(std::memory_order_acquire) - i > kRing - 1) return 0;
  // The next slot holds valid data only if it was already published; otherwise b is ignored.
  if (i + 1 < w) return a + (b - a) * static_cast<float>(pos - static_cast<double>(i));
  return a;
}

void MicCapture::write_diagnostic(JsonWriter& out) const {
  out.begin_object();
  out.field("device", opened_device.empty() ? "none" : opened_device.c_str());
  out.key("enabled").boolean(settings_.enabled);
  out.key("push_to_talk").boolean(settings_.push_to_talk);
  out.key("gain").number(settings_.gain);
  out.key("gate").number(settings_.gate);
  out.field("sample_rate", kRate);
  out.field("placement_delay_ms", 20);
  out.key("opens").begin_array();
  for (const OpenRow& row : history) {
    out.begin_object().key("opened_at_s").number(row.opened_at_s);
    if (row.closed_at_s >= 0)
      out.key("closed_at_s").number(row.closed_at_s).key("closed_because").string(row.closed_because);
    else
      out.key("still_open").boolean(true);
    // A session still open has no closing total, so the running one is used.
    const u64 end = row.closed_at_s >= 0 ? row.samples_at_close : samples_delivered.load();
    out.field("samples_delivered", end - row.samples_at_open).end_object();
  }
  out.end_array();
  out.field("open_failures", open_failures);
  if (open_failures != 0) out.field("last_open_error", last_open_error.c_str());
  out.field("samples_delivered", samples_delivered.load());
  out.field("input_samples_clipped", input_samples_clipped.load());
  out.field("blocks", blocks.load());
  out.field("blocks_gated_to_silence", blocks_gated_to_silence.load());
  out.field("conversions_read_while_dry", conversions_read_while_dry.load());
  out.field("resynchronisations", resynchronisations.load());
  out.field("conversions_read_by_the_game_through_the_input", conversions_read_by_the_game_through_the_input.load());
  out.key("per_second").begin_array();
  if (settings_.diagnostic) {
    // Full scale is 1.0 here, so 0.1 gives -20; the cut at 1e-6 meets the formula at -120 and
    // keeps zero out of the logarithm.
    const auto dbfs = [](float v) { return v <= 1e-6f ? -120.0 : 20 * std::log10(static_cast<double>(v)); };
    const u32 rows = per_second_count_.load(std::memory_order_acquire);
    for (u32 i = 0; i < rows; ++i) {
      const SecondRow& row = per_second_[i];
      out.begin_object().field("open", row.open);
      out.key("peak_dbfs").number(dbfs(row.peak)).key("rms_dbfs").number(dbfs(row.rms));
      out.field("gated_blocks", row.gated_blocks).end_object();
    }
  }
  out.end_array();
  out.end_object();
}

std::vector<s16> clip_to_pcm16(std::span<const float> samples) {
  std::vector<s16> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float x = samples[i];
    // The scale is 32767 on both sides, so -32768 is never produced. A value of 0.5 gives 16383.5,
    // which rounds away from zero to 16384.
    pcm[i] = static_cast<s16>(x > 1 ? 32767 : x < -1 ? -32767 : std::lround(static_cast<double>(x) * 32767));
  }
  return pcm;
}

}  // namespace mvale
