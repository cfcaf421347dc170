/*
 * Drives the microphone capture with a scripted clock and conversion count, and checks when the
 * device opens and closes, what the game reads and what a clip keeps. Most tests use a fake
 * backend whose callback they call themselves, so samples arrive on the test's own thread and
 * nothing depends on timing. The last two let SDL's disk driver record from a file through the
 * real backend and therefore poll. In both cases update opens the device, deliveries fill the
 * capture, and sample_at, the history and the diagnostic show the result.
 */
#include "audio/mic_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "../common/test_support.h"
#include "audio/wav.h"
#include "common/clock_rate.h"
#include "common/file.h"
#include "common/json_reader.h"

namespace mvale {
namespace {

using testing_support::member;

// Keeps the callback handed to open instead of delivering anything; tests call on_samples to play
// the device. open_calls counts attempts and opens only the successful ones, so a retry that fails
// can be told from no retry.
struct FakeBackend : MicBackend {
  bool open(u32, const std::string&, Samples samples, std::string& error) override {
    ++open_calls;
    if (fail_opens) {
      error = "no device";
      return false;
    }
    on_samples = std::move(samples);
    is_open = true;
    ++opens;
    return true;
  }
  void close() override {
    if (is_open) ++closes;
    is_open = false;
  }
  std::string device_name() override { return "fake microphone"; }

  bool is_open = false;
  bool fail_opens = false;
  u32 opens = 0;
  u32 closes = 0;
  u32 open_calls = 0;
  Samples on_samples;
};

// Rounded down, so stepping by this many cycles falls slightly short of a whole sample, and
// comparisons after such steps need a small tolerance.
constexpr u64 kCyclesPerSample = kClockRate / 16000;

JsonValue diagnostic_of(const MicCapture& mic) {
  JsonWriter w;
  mic.write_diagnostic(w);
  return parse_json(w.text());
}

// A capture on the fake backend; samples go to it in blocks of at most 160.
struct FakeRig {
  explicit FakeRig(const MicSettings& settings = {}) : mic(make(fake)) { mic.configure(settings); }
  void deliver(const std::vector<float>& samples) const {
    for (std::size_t at = 0; at < samples.size(); at += 160)
      fake->on_samples(samples.data() + at, std::min<std::size_t>(160, samples.size() - at));
  }
  static std::unique_ptr<MicBackend> make(FakeBackend*& out) {
    auto backend = std::make_unique<FakeBackend>();
    out = backend.get();
    return backend;
  }

  // fake must stay declared before mic: members are initialised in this order, and building mic
  // calls make, which stores the pointer here. The other way round, the nullptr initialiser would
  // overwrite it. The pointer does not own the backend, which was handed to mic.
  FakeBackend* fake = nullptr;
  MicCapture mic;
};

std::vector<float> tone(std::size_t count, double hz, double amplitude) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000));
  return out;
}

TEST(FakeBackendDouble, CountsOpensAndClosesAndFailsWhenAsked) {
  FakeBackend b;
  std::string error;
  b.fail_opens = true;
  EXPECT_FALSE(b.open(16000, "", nullptr, error));
  EXPECT_EQ(error, "no device");
  EXPECT_EQ(b.open_calls, 1u);
  EXPECT_EQ(b.opens, 0u);
  b.close();
  EXPECT_EQ(b.closes, 0u);
  b.fail_opens = false;
  EXPECT_TRUE(b.open(16000, "", nullptr, error));
  EXPECT_TRUE(b.open(16000, "", nullptr, error));
  b.close();
  b.close();
  EXPECT_EQ(b.opens, 2u);
  EXPECT_EQ(b.closes, 1u);
  EXPECT_FALSE(b.is_open);
}

TEST(MicCapture, OpensWhileTheGameSamplesAndReadsTwentyMillisecondsBehind) {
  auto owned = std::make_unique<FakeBackend>();
  FakeBackend& fake = *owned;
  MicCapture mic(std::move(owned));
  mic.update(0.0, 0, false, false);
  EXPECT_FALSE(mic.open);  // a game that never converts never opens the device
  // The second argument is the game's running conversion count; a change since the last update
  // marks the game as sampling, so going from 0 to 5 opens the device.
  mic.update(0.1, 5, false, false);
  ASSERT_TRUE(mic.open);
  EXPECT_EQ(mic.opened_device, "fake microphone");
  std::vector<float> ramp(160);
  u64 delivered = 0;
  auto deliver = [&](u32 blocks) {
    for (u32 b = 0; b < blocks; ++b) {
      // Each value is its own position divided by 1000, so the number read back tells which sample
      // was returned.
      for (u32 i = 0; i < 160; ++i) ramp[i] = static_cast<float>((delivered + i) % 1000) / 1000.0f;
      fake.on_samples(ramp.data(), 160);
      delivered += 160;
    }
  };
  deliver(1);
  EXPECT_EQ(mic.sample_at(1000), 0.0f);  // fewer than 320 samples so far
  deliver(2);
  u64 cycle = 5'000'000;
  // The read position starts 320 samples, 20 ms at 16000 Hz, behind the newest: 480 - 320 = 160.
  EXPECT_FLOAT_EQ(mic.sample_at(cycle), 160.0f / 1000);  // 480 delivered: sample 160
  deliver(1);
  // One more block and 160 samples' worth of cycles move the read position to 320, so the reader
  // keeps pace with the cycle count.
  cycle += 160 * kCyclesPerSample;
  EXPECT_NEAR(mic.sample_at(cycle), 320.0f / 1000, 0.002);
  EXPECT_EQ(mic.resynchronisations.load(), 0u);
  // The game stops converting: closed half a second later.
  mic.update(0.5, 9, false, false);
  // The count last changed at 0.5, so 0.99 is still within the half second and 1.01 is past it.
  mic.update(0.99, 9, false, false);
  EXPECT_TRUE(mic.open);
  mic.update(1.01, 9, false, false);
  EXPECT_FALSE(mic.open);
  ASSERT_EQ(mic.history.size(), 1u);
  EXPECT_EQ(mic.history[0].closed_because, "the game stopped sampling");
  EXPECT_EQ(mic.history[0].samples_at_close - mic.history[0].samples_at_open, 640u);
  EXPECT_EQ(mic.sample_at(cycle), 0.0f);
}

TEST(MicCapture, AFailedOpenWaitsFiveSecondsAndIsNamedInTheDiagnostic) {
  auto owned = std::make_unique<FakeBackend>();
  FakeBackend& fake = *owned;
  fake.fail_opens = true;
  MicCapture mic(std::move(owned));
  // The count rises as time goes on, so the game keeps asking for the microphone; only the wait
  // after the failure at 0 holds the next attempt back until 5.05.
  for (double t = 0; t < 4.9; t += 0.1) mic.update(t, static_cast<u64>(t * 10) + 1, false, false);
  EXPECT_EQ(fake.open_calls, 1u);
  mic.update(5.05, 100, false, false);
  EXPECT_EQ(fake.open_calls, 2u);
  JsonWriter w;
  mic.write_diagnostic(w);
  const JsonValue d = parse_json(w.text());
  EXPECT_EQ(json_string_member(d, "last_open_error", ""), "no device");
  EXPECT_EQ(json_string_member(d, "device", ""), "none");
}

TEST(MicCapture, GainClipsAndTheGateHoldsTenBlocks) {
  auto owned = std::make_unique<FakeBackend>();
  FakeBackend& fake = *owned;
  MicCapture mic(std::move(owned));
  mic.configure({.gain = 1.0f, .gate = 0.5f});
  mic.update(0.1, 1, false, false);
  ASSERT_TRUE(mic.open);
  std::vector<float> loud(160, 0.9995f), quiet(160, 0.2f);
  // A NaN must not count as loud: if it did, the gate would stay open and the eleventh quiet block
  // below would not be silenced.
  quiet[0] = std::nanf("");
  fake.on_samples(loud.data(), 160);
  // Clipping is counted from a little below full scale: 0.9995 at gain 1 is already included.
  EXPECT_EQ(mic.input_samples_clipped.load(), 160u);
  for (int i = 0; i < 10; ++i) fake.on_samples(quiet.data(), 160);
  EXPECT_EQ(mic.blocks_gated_to_silence.load(), 0u);
  fake.on_samples(quiet.data(), 160);
  EXPECT_EQ(mic.blocks_gated_to_silence.load(), 1u);
}

TEST(MicCapture, PushToTalkMutingAndADeviceChange) {
  FakeRig rig({.push_to_talk = true});
  MicCapture& mic = rig.mic;
  EXPECT_EQ(mic.status(), 0);
  mic.update(0.1, 1, false, false);
  EXPECT_FALSE(mic.open);
  EXPECT_EQ(mic.status(), 2);  // the game listens, the key is up
  mic.update(0.2, 2, true, false);
  ASSERT_TRUE(mic.open);
  EXPECT_EQ(mic.status(), 1);
  rig.deliver(std::vector<float>(640, 0.5f));
  EXPECT_FLOAT_EQ(mic.sample_at(1000), 0.5f);
  // Muting silences the reads without closing the device, so the sound is back as soon as it is
  // cleared.
  mic.muted = true;
  EXPECT_EQ(mic.sample_at(2000), 0.0f);
  mic.muted = false;
  EXPECT_FLOAT_EQ(mic.sample_at(3000), 0.5f);
  mic.update(0.3, 3, false, false);
  EXPECT_FALSE(mic.open);
  EXPECT_EQ(mic.status(), 2);
  EXPECT_EQ(mic.history.back().closed_because, "the push-to-talk key was released");
  mic.update(0.4, 4, true, false);
  ASSERT_TRUE(mic.open);
  mic.configure({.device = "another", .push_to_talk = true});
  mic.update(0.5, 5, true, false);  // closed for the change, reopened at once
  // The history gains its entry at the open, not at the close, so the third one belongs to the
  // device that is open now.
  ASSERT_EQ(mic.history.size(), 3u);
  EXPECT_EQ(mic.history[1].closed_because, "the device was changed in the settings");
  EXPECT_TRUE(mic.open);
  // The key is still down, but the count has stood at 5 for a second, and a game that stopped
  // sampling outweighs the key.
  mic.update(1.5, 5, true, false);
  EXPECT_EQ(mic.status(), 0);
  EXPECT_EQ(mic.history.back().closed_because, "the game stopped sampling");
}

// A clip opens the device by itself, keeps the gained and clamped samples and closes the
// device when it stops; a game still sampling reopens it at the next update.
TEST(MicClipRecording, RecordsAToneWithItsGainAndClosesTheDeviceWhenItStops) {
  FakeRig rig({.gain = 2.0f});
  MicCapture& mic = rig.mic;
  mic.update(0.0, 0, false, false);
  EXPECT_FALSE(mic.open);
  mic.start_clip_recording();
  mic.update(0.1, 0, false, false);
  ASSERT_TRUE(mic.open);
  // Peaks of 0.6 become 1.2 with the gain and are clamped to 1, and the length leaves a block of
  // 100 samples at the end that the clip must keep too.
  const std::vector<float> heard = tone(16100, 440, 0.6);
  rig.deliver(heard);
  mic.update(1.0, 0, false, false);
  EXPECT_TRUE(mic.open);  // not sampled by the game, but recording
  const std::vector<float> clip = mic.stop_clip_recording();
  ASSERT_EQ(clip.size(), heard.size());
  for (std::size_t i = 0; i < clip.size(); ++i) ASSERT_FLOAT_EQ(clip[i], std::clamp(heard[i] * 2, -1.0f, 1.0f)) << i;
  EXPECT_FALSE(mic.open);
  EXPECT_FALSE(mic.recording);
  ASSERT_EQ(mic.history.size(), 1u);
  EXPECT_EQ(mic.history[0].closed_because, "clip recording stopped");
  // stop_clip_recording is given no time, so the close is dated with that of the last update.
  EXPECT_EQ(mic.history[0].closed_at_s, 1.0);
  mic.update(1.1, 0, false, false);
  EXPECT_FALSE(mic.open);
  EXPECT_TRUE(mic.stop_clip_recording().empty());

  // While the game samples: the stop closes the device, the next update reopens it.
  mic.update(1.2, 7, false, false);
  ASSERT_TRUE(mic.open);
  mic.start_clip_recording();
  rig.deliver(std::vector<float>(100, 0.25f));
  mic.start_clip_recording();  // already recording: changes nothing
  rig.deliver(std::vector<float>(100, 0.25f));
  EXPECT_EQ(mic.stop_clip_recording(), std::vector<float>(200, 0.5f));
  EXPECT_FALSE(mic.open);
  mic.update(1.3, 8, false, false);
  EXPECT_TRUE(mic.open);
  EXPECT_EQ(rig.fake->opens, 3u);
}

TEST(MicClipRecording, KeepsTheFirst64000SamplesOfALongerRecording) {
  FakeRig rig;
  rig.mic.start_clip_recording();
  rig.mic.update(0.1, 0, false, false);
  std::vector<float> ramp(80000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 80000;
  rig.deliver(ramp);
  const std::vector<float> clip = rig.mic.stop_clip_recording();
  // 64000 samples are four seconds at 16000 Hz; what arrives later is left out instead of pushing
  // out the start, as the ramp's last value shows.
  ASSERT_EQ(clip.size(), 64000u);
  EXPECT_EQ(clip.front(), 0.0f);
  EXPECT_EQ(clip.back(), ramp[63999]);
  EXPECT_EQ(rig.mic.samples_delivered.load(), 80000u);  // the ring goes on
}

TEST(MicClipRecording, NothingIsRecordedBeforeAStartOrWithTheMicrophoneOff) {
  FakeRig rig;
  EXPECT_TRUE(rig.mic.stop_clip_recording().empty());
  EXPECT_TRUE(rig.mic.history.empty());
  rig.mic.configure({.enabled = false});
  rig.mic.start_clip_recording();
  EXPECT_FALSE(rig.mic.recording);
  rig.mic.update(0.1, 0, false, false);
  EXPECT_FALSE(rig.mic.open);
  EXPECT_TRUE(rig.mic.stop_clip_recording().empty());
  EXPECT_EQ(rig.fake->open_calls, 0u);
}

TEST(MicClipRecording, AClipWrittenAsAWavFileReadsBack) {
  const std::vector<float> edges = {1.5f, -1.5f, 1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 1.0f / 32767};
  // Values are clamped to the range -1 to 1, multiplied by 32767 and rounded to the nearest
  // integer, halves away from zero: 0.5 gives 16383.5 and so 16384. The scale is symmetric, so
  // -1.5 ends at -32767 and not at -32768.
  EXPECT_EQ(clip_to_pcm16(edges), (std::vector<s16>{32767, -32767, 32767, -32767, 16384, -16384, 0, 1}));

  FakeRig rig;
  rig.mic.start_clip_recording();
  rig.mic.update(0.1, 0, false, false);
  rig.deliver(tone(8000, 1000, 0.7));
  const std::vector<float> clip = rig.mic.stop_clip_recording();
  const std::filesystem::path file = testing_support::fresh_folder() / "mic" / "clip_A_1.wav";
  write_wav(file, clip_to_pcm16(clip), 1, 16000);
  std::vector<float> back;
  u32 rate = 0;
  ASSERT_TRUE(read_wav(file, back, rate));
  EXPECT_EQ(rate, 16000u);
  ASSERT_EQ(back.size(), clip.size());
  // Rounding to 16 bits moves a value by up to half a step, about 0.000015, so the clip cannot be
  // expected back exactly.
  for (std::size_t i = 0; i < clip.size(); ++i) ASSERT_NEAR(back[i], clip[i], 1e-4) << i;
}

// One row per 16000 delivered samples: its open, peak and RMS in dBFS and gated blocks;
// a close drops the unfinished second.
TEST(MicCapture, PerSecondRowsOfTheDiagnostic) {
  FakeRig rig({.gate = 0.1f, .diagnostic = true});
  MicCapture& mic = rig.mic;
  mic.update(0.1, 1, false, false);
  ASSERT_TRUE(mic.open);
  rig.deliver(tone(16000, 440, 0.5));
  EXPECT_NEAR(mic.level_peak.exchange(0), 0.5f, 1e-6);
  rig.deliver(tone(8000, 440, 0.5));
  rig.deliver(std::vector<float>(8000, 0.0f));  // 50 quiet blocks: 10 held, 40 gated
  rig.deliver(std::vector<float>(8000, 0.0f));  // half a second, dropped by the close
  mic.update(1.0, 1, false, false);
  ASSERT_FALSE(mic.open);
  EXPECT_EQ(mic.level_peak.load(), 0.0f);
  mic.update(1.1, 2, false, false);
  ASSERT_TRUE(mic.open);
  rig.deliver(std::vector<float>(16000, 0.0f));

  const JsonValue rows = member(diagnostic_of(mic), "per_second");
  ASSERT_EQ(rows.array.size(), 3u);
  struct Row {
    double open, peak_dbfs, rms_dbfs, gated_blocks;
  };
  // A sine of amplitude 0.5 has a peak of 20 log10(0.5) = -6.02 dBFS and an RMS 3.01 dB lower.
  // Half a second of silence in the second row halves the mean power and takes off another 3.01
  // dB. Silence reads as -120, and all 16000 / 160 = 100 blocks are gated in the third row.
  const Row want[] = {{1, -6.0206, -9.0309, 0}, {1, -6.0206, -12.0412, 40}, {2, -120, -120, 100}};
  for (std::size_t i = 0; i < 3; ++i) {
    const JsonValue& row = rows.array[i];
    EXPECT_EQ(member(row, "open").number, want[i].open) << i;
    EXPECT_NEAR(member(row, "peak_dbfs").number, want[i].peak_dbfs, 0.01) << i;
    EXPECT_NEAR(member(row, "rms_dbfs").number, want[i].rms_dbfs, 0.01) << i;
    EXPECT_EQ(member(row, "gated_blocks").number, want[i].gated_blocks) << i;
  }
  mic.configure({.gate = 0.1f, .diagnostic = false});
  EXPECT_TRUE(member(diagnostic_of(mic), "per_second").array.empty());
}

// SDL's disk driver set to record `samples` (F32 mono at 16000 Hz) from a file.
void record_from_disk(const std::vector<float>& samples) {
  const std::filesystem::path file = testing_support::fresh_folder() / "mic-in.raw";
  write_file(file, ByteSpan(reinterpret_cast<const u8*>(samples.data()), samples.size() * 4));
  // The subsystem is stopped so that the next open starts it with these variables; callers shut it
  // down again at their end.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);
}

// SDL's disk driver records from a file: a 16 kHz float sine reaches the game 20 ms behind.
TEST(MicCapture, TheDiskDriverRecordsASineFromItsInputFile) {
  const std::vector<float> sine = tone(16000 * 4, 233, 0.5);
  record_from_disk(sine);
  MicCapture mic(make_sdl_mic());
  u64 conversions = 0, cycle = 0;
  double now = 0;
  float loudest = 0;
  for (int i = 0; i < 3000 && loudest < 0.4f; ++i) {
    now = static_cast<double>(i) * 0.002;
    // Every pass counts a conversion, so update sees a sampling game, and the cycle moves on by 2
    // ms to match the sleep below.
    mic.update(now, ++conversions, false, false);
    cycle += kClockRate / 500;
    loudest = std::max(loudest, std::abs(mic.sample_at(cycle)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(mic.opens.load(), 1u);
  EXPECT_GT(mic.samples_delivered.load(), 320u);
  EXPECT_GT(loudest, 0.4f);
  EXPECT_LE(loudest, 0.5f);
  // The game stops converting: the device closes half a second later.
  mic.update(now + 0.45, conversions, false, false);
  EXPECT_TRUE(mic.open);
  mic.update(now + 0.55, conversions, false, false);
  EXPECT_FALSE(mic.open);
  ASSERT_FALSE(mic.history.empty());
  EXPECT_EQ(mic.history.back().closed_because, "the game stopped sampling");
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The same file recorded as a clip: the clip is the file's first samples, unchanged.
TEST(MicClipRecording, TheDiskDriverRecordsTheInputFileAsAClip) {
  // Six seconds are more than a clip can hold, so the comparison below cannot run past the end of
  // the sine.
  const std::vector<float> sine = tone(16000 * 6, 233, 0.5);
  record_from_disk(sine);
  MicCapture mic(make_sdl_mic());
  mic.start_clip_recording();
  for (int i = 0; i < 5000 && mic.samples_delivered.load() < 8000; ++i) {
    mic.update(static_cast<double>(i) * 0.002, 0, false, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::vector<float> clip = mic.stop_clip_recording();
  EXPECT_FALSE(mic.open);
  ASSERT_GE(clip.size(), 8000u);
  ASSERT_LE(clip.size(), 64000u);
  for (std::size_t i = 0; i < clip.size(); ++i) ASSERT_EQ(clip[i], sine[i]) << i;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
}  // namespace mvale
