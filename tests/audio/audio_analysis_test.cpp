/*
 * Feeds sample buffers to the audio analysis and checks the report it writes as JSON. One test
 * uses hand-made buffers for silence, empty input, clipping and refusals. The other sends a tone
 * from scenario RAM through the mixer into a sink, writes it as a WAV file and measures the same
 * samples, so both pitch and file size are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../common/test_support.h"
#include "audio/sound_log.h"
#include "audio/wav.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/json_reader.h"

namespace mvale {
namespace {

using testing_support::find_member;
using testing_support::member;

JsonValue analysis(std::span<const s16> samples, double rate, bool sink_levels) {
  JsonWriter w;
  analyse_audio(samples, w, rate, sink_levels);
  return parse_json(w.text());
}

TEST(AudioAnalysis, SilenceHasNoSoundAndShortRecordingsNoSpectrum) {
  // Samples are interleaved left and right, so this is 8191 frames, and a recording of that length
  // must leave the spectrum out of the report.
  std::vector<s16> silent(2 * 8191, 0);
  JsonValue a = analysis(silent, 8000, false);
  EXPECT_EQ(member(a, "silent_fraction").number, 1.0);
  EXPECT_EQ(member(a, "peak").number, 0.0);
  EXPECT_EQ(find_member(a, "first_sound_at_seconds"), nullptr);
  EXPECT_EQ(find_member(a, "dominant_frequencies_hz_at_the_loudest_moment"), nullptr);
  const JsonValue& rows = member(a, "per_second");
  ASSERT_EQ(rows.array.size(), 2u);  // 8000 frames, then 191
  for (const JsonValue& row : rows.array) EXPECT_EQ(member(row, "rms_dbfs").number, -120.0);
  JsonValue none = analysis({}, 8000, false);
  EXPECT_EQ(member(none, "silent_fraction").number, 1.0);
  EXPECT_TRUE(member(none, "per_second").array.empty());
  std::vector<s16> loud = {32704, -32768, 32767, 5};
  JsonValue clips = analysis(loud, 8000, true);
  EXPECT_EQ(member(clips, "clipped_samples").number, 2.0);
  // The peak is a magnitude: -32768 gives 32768, which does not fit in an s16, so it has to be
  // taken in a wider type.
  EXPECT_EQ(member(clips, "peak").number, 32768.0);
  EXPECT_EQ(member(analysis(loud, 8000, false), "clipped_samples").number, 2.0);
  JsonWriter w;
  // One sample is half a stereo frame and is refused, as is a rate of 0.5 frames a second.
  EXPECT_THROW(analyse_audio(std::vector<s16>{1}, w, 8000, false), Failure);
  EXPECT_THROW(analyse_audio(loud, w, 0.5, false), Failure);
}

// One second of a 1 kHz PCM16 tone from scenario RAM, collected, written and measured.
TEST(AudioAnalysis, AOneKilohertzScenarioPeaksAtOneKilohertz) {
  std::vector<u32> words(16);
  for (u32 i = 0; i < 32; i += 2) {
    auto sample = [](u32 n) {
      return static_cast<u16>(static_cast<s16>(std::lround(20000 * std::sin(2 * std::numbers::pi * n / 32))));
    };
    // The earlier sample goes in the low half of the word; 32 samples, one whole sine period, fill
    // the 16 words that are given as the length below.
    words[i / 2] = sample(i) | u32{sample(i + 1)} << 16;
  }
  SoundLog log;
  ScenarioMemory memory(words, log);
  Spu spu;
  spu.init();
  spu.write_register(0x04000500, 4, 0x807F);
  spu.write_register(0x04000404, 4, 0x02000000);
  spu.write_register(0x04000408, 2, 0x10000 - 524);  // 31979 samples a second: 999.3 Hz
  spu.write_register(0x0400040C, 4, 16);
  spu.write_register(0x04000400, 4, 0xA840007F);
  WavSink sink;
  for (u32 step = 1; step <= 32728; ++step) {
    memory.step = step;
    SpuFrame f = spu.mix(memory);
    sink.push_frame(f.left, f.right);
  }
  const std::filesystem::path path = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "tone.wav";
  write_wav(path, sink.samples, 2, 32728);
  // 44 bytes of header, then two 16-bit samples a frame.
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 4 * 32728u);
  JsonValue a = analysis(sink.samples, 32728.498046875, true);
  const JsonValue* spectrum = find_member(a, "dominant_frequencies_hz_at_the_loudest_moment");
  ASSERT_NE(spectrum, nullptr);
  const JsonValue& peaks = member(*spectrum, "peaks");
  ASSERT_FALSE(peaks.array.empty());
  EXPECT_NEAR(member(peaks.array[0], "hz").number, 1000, 4);
  EXPECT_EQ(member(a, "frames").number, 32728.0);
}

}  // namespace
}  // namespace mvale
