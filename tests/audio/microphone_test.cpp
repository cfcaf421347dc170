/*
 * Checks how a microphone conversion gets its value: a source, scheduled clips and blows give a
 * level for a cycle, and the amplifier's gain turns that into a number around the middle value
 * 2048. Time is counted in cycles passed in by the caller, so results are repeatable. The last
 * test turns a recorded conversion trace into audio samples.
 */
#include "audio/microphone.h"

#include <gtest/gtest.h>

#include "common/clock_rate.h"
#include "common/failure.h"

namespace mvale {
namespace {

constexpr u64 kSecond = kClockRate;

struct Constant : MicSource {
  float value = 0;
  float sample_at(u64) override { return value; }
};

TEST(Microphone, TheAmplifierScalesAndClampsTheConversion) {
  Microphone mic;
  EXPECT_EQ(mic.sample(100, true, 0), 2048);
  EXPECT_EQ(mic.sample(200, false, 3), 2048);
  EXPECT_EQ(mic.conversions_amplifier_off.load(), 1u);
  Constant one;
  one.value = 1.0f;
  mic.source = &one;
  // The result is 2048 + value x (256 << gain), held to 4095: gain 1 gives 2048 + 512 = 2560,
  // while gain 3 would give 4096 and is clipped. Gain 7 gives the same as 3.
  const struct {
    u32 gain;
    u16 result;
  } cases[] = {{0, 2304}, {1, 2560}, {2, 3072}, {3, 4095}, {7, 4095}};
  for (const auto& c : cases) EXPECT_EQ(mic.sample(300, true, c.gain), c.result) << c.gain;
  EXPECT_EQ(mic.conversions_clipped.load(), 2u);
  EXPECT_EQ(mic.conversions.load(), 7u);
  EXPECT_EQ(mic.first_conversion_cycle, 100u);
  EXPECT_EQ(mic.last_conversion_cycle, 300u);
  one.value = -1.0f;
  EXPECT_EQ(mic.sample(400, true, 3), 0);
}

TEST(Microphone, AClipLastsItsSamplesAndEndsAtItsEndCycle) {
  Microphone mic;
  auto clip = std::make_shared<MicClip>();
  clip->samples.assign(16000, 0.5f);
  mic.play_clip(1000, clip, 2.0f);
  ASSERT_EQ(mic.scheduled.size(), 1u);
  // 16000 samples at the clip's default rate last one second. The end cycle itself is already
  // outside the clip, and asking for it removes the clip from the list.
  EXPECT_EQ(mic.scheduled[0].end, 1000 + kSecond);
  EXPECT_EQ(mic.value_at(999), 0.0f);  // not started
  EXPECT_FLOAT_EQ(mic.value_at(1000 + kSecond / 2), 1.0f);
  EXPECT_EQ(mic.value_at(1000 + kSecond), 0.0f);
  EXPECT_TRUE(mic.scheduled.empty());
  auto silent = std::make_shared<MicClip>();
  silent->rate = 0;
  EXPECT_THROW(mic.play_clip(0, silent, 1), Failure);
  EXPECT_THROW(mic.play_clip(0, nullptr, 1), Failure);
}

TEST(Microphone, AScriptedBlowRisesOver25Milliseconds) {
  Microphone mic;
  mic.blow(5000, kSecond, 1.0f);
  EXPECT_EQ(mic.value_at(5000), 0.0f);
  float loudest = 0;
  // A blow is noise, so a single value can be small at any level; the loudest of 200 is taken once
  // the rise is over.
  for (u64 t = 0; t < 200; ++t) loudest = std::max(loudest, std::abs(mic.value_at(5000 + kSecond / 40 + t * 1117)));
  EXPECT_GT(loudest, 0.3f);
  EXPECT_LE(loudest, 1.0f);
}

TEST(Microphone, BlowKeyPressesHaveTheirOwnNoiseAndLevelZeroIsSilent) {
  auto press = [](Microphone& mic, u64 at, float level) {
    mic.blow_level = level;
    mic.blow_key_held = true;
    std::vector<u16> values;
    for (u64 t = 0; t < 50; ++t) values.push_back(mic.sample(at + t * 3000 + kSecond / 20, true, 3));
    mic.blow_key_held = false;
    mic.sample(at + kSecond, true, 3);  // released long enough: ends
    return values;
  };
  Microphone mic;
  press(mic, 0, 1.0f);  // the press starts at its first conversion
  std::vector<u16> first = press(mic, 10 * kSecond, 1.0f);
  std::vector<u16> second = press(mic, 20 * kSecond, 1.0f);
  EXPECT_NE(first, second);
  EXPECT_EQ(mic.blow_presses, 3u);
  Microphone quiet;
  for (u16 v : press(quiet, 0, 0.0f)) EXPECT_EQ(v, 2048);
  // A new microphone given the same presses at the same cycles must repeat the values, so the
  // noise may not come from an outside random source.
  Microphone again;
  press(again, 0, 1.0f);
  EXPECT_EQ(press(again, 10 * kSecond, 1.0f), first);
}

TEST(Microphone, KeyClipsStartAtTheNextConversionAndUnknownIndicesAreCleared) {
  Microphone mic;
  auto clip = std::make_shared<MicClip>();
  clip->samples.assign(160, 0.25f);
  mic.set_key_clips({clip});
  mic.pending_clip = 3;
  EXPECT_EQ(mic.sample(10, true, 3), 2048);
  EXPECT_EQ(mic.pending_clip.load(), -1);
  EXPECT_TRUE(mic.scheduled.empty());
  mic.pending_clip = 0;
  // 0.25 at gain 3 is 0.25 x 2048 = 512 above the middle, and the clip is heard in the very
  // conversion that starts it.
  EXPECT_EQ(mic.sample(20, true, 3), 2048 + 512);
  EXPECT_EQ(mic.scheduled.size(), 1u);
}

TEST(Microphone, TheTraceKeepsEveryConversion) {
  Microphone mic;
  mic.trace_enabled = true;
  mic.sample(7, true, 0);
  mic.sample(9, false, 0);
  ASSERT_EQ(mic.trace.size(), 2u);
  EXPECT_EQ(mic.trace[1].cycle, 9u);
  EXPECT_EQ(mic.trace[1].value, 2048);
}

}  // namespace
}  // namespace mvale

namespace mvale {
namespace {

TEST(MicTrace, SamplesHoldTheLatestConversionForTwoMilliseconds) {
  const u64 tick = kClockRate / 8000;  // 4189 cycles, rounded down
  // Forty ticks of the rounded 4189 are 167560 cycles, yet the entry at 167569 must already count
  // at sample 40. Sample times therefore have to come from the unrounded clock rate; adding up the
  // rounded tick would fall 9 cycles short and miss it.
  const std::vector<MicTraceEntry> trace = {{1000, 2048}, {1000 + 2 * tick, 4095}, {1000 + 167'569, 0}};
  const std::vector<s16> out = mic_trace_samples(trace);
  ASSERT_EQ(out.size(), 41u);
  EXPECT_EQ(out[0], 0);                          // 2048 x 16 ^ 0x8000
  EXPECT_EQ(out[1], 0);                          // still the first, 1 tick old
  EXPECT_EQ(out[2], static_cast<s16>(0x7FF0));   // 4095 x 16 ^ 0x8000
  EXPECT_EQ(out[17], static_cast<s16>(0x7FF0));  // 15 ticks later: at most 67025 cycles old
  EXPECT_EQ(out[18], 0);                         // older: nothing
  EXPECT_EQ(out[40], static_cast<s16>(0x8000));  // 0 x 16 ^ 0x8000
  EXPECT_TRUE(mic_trace_samples({}).empty());
}

}  // namespace
}  // namespace mvale
