#include "audio/mic_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "common/file.h"
#include "common/json_reader.h"

namespace mvale {
namespace {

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

constexpr u64 kCyclesPerSample = 33'513'982 / 16000;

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
  mic.update(0.1, 5, false, false);
  ASSERT_TRUE(mic.open);
  EXPECT_EQ(mic.opened_device, "fake microphone");
  std::vector<float> ramp(160);
  u64 delivered = 0;
  auto deliver = [&](u32 blocks) {
    for (u32 b = 0; b < blocks; ++b) {
      for (u32 i = 0; i < 160; ++i) ramp[i] = static_cast<float>((delivered + i) % 1000) / 1000.0f;
      fake.on_samples(ramp.data(), 160);
      delivered += 160;
    }
  };
  deliver(1);
  EXPECT_EQ(mic.sample_at(1000), 0.0f);  // fewer than 320 samples so far
  deliver(2);
  u64 cycle = 5'000'000;
  EXPECT_FLOAT_EQ(mic.sample_at(cycle), 160.0f / 1000);  // 480 delivered: sample 160
  deliver(1);
  cycle += 160 * kCyclesPerSample;
  EXPECT_NEAR(mic.sample_at(cycle), 320.0f / 1000, 0.002);
  EXPECT_EQ(mic.resynchronisations.load(), 0u);
  // The game stops converting: closed half a second later.
  mic.update(0.5, 9, false, false);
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
  quiet[0] = std::nanf("");
  fake.on_samples(loud.data(), 160);
  EXPECT_EQ(mic.input_samples_clipped.load(), 160u);
  for (int i = 0; i < 10; ++i) fake.on_samples(quiet.data(), 160);
  EXPECT_EQ(mic.blocks_gated_to_silence.load(), 0u);
  fake.on_samples(quiet.data(), 160);
  EXPECT_EQ(mic.blocks_gated_to_silence.load(), 1u);
}

// SDL's disk driver records from a file: a 16 kHz float sine reaches the game 20 ms behind.
TEST(MicCapture, TheDiskDriverRecordsASineFromItsInputFile) {
  const std::filesystem::path file = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "mic-in.raw";
  std::filesystem::create_directories(file.parent_path());
  std::vector<float> sine(16000 * 4);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 233 * static_cast<double>(i) / 16000));
  write_file(file, ByteSpan(reinterpret_cast<const u8*>(sine.data()), sine.size() * 4));
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);
  MicCapture mic(make_sdl_mic());
  u64 conversions = 0, cycle = 0;
  float loudest = 0;
  for (int i = 0; i < 3000 && loudest < 0.4f; ++i) {
    mic.update(static_cast<double>(i) * 0.002, ++conversions, false, false);
    cycle += 33'513'982 / 500;
    loudest = std::max(loudest, std::abs(mic.sample_at(cycle)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(mic.opens.load(), 1u);
  EXPECT_GT(mic.samples_delivered.load(), 320u);
  EXPECT_GT(loudest, 0.4f);
  EXPECT_LE(loudest, 0.5f);
  mic.close_at_run_end(10);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
}  // namespace mvale
