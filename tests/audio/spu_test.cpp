/*
 * Drives the sound unit through register writes and single mixing steps, then checks the mixed
 * frames, the channel state and the words that captures store. The fixture gives a test an
 * initialised unit and 4096 zero bytes of RAM; the test fills in samples, writes registers and
 * calls mix, which gets the samples through SpuMemory. The capture arithmetic is checked without
 * the mixer, by passing values straight to capture_step. Timings count steps: a timer reload of
 * 0xFE00 overflows once a step, so a sampled channel gives sample n on step n + 3.
 */
#include "audio/spu.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mvale {
namespace {

// Main RAM from 0x02000000 as a byte image the test fills.
class TestMemory : public SpuMemory {
 public:
  u32 read(u32 address) override {
    ++reads;
    // The subtraction wraps in 32 bits, so an address below RAM becomes a huge offset. Held in 64
    // bits, offset + 4 cannot wrap back to a small number: 0x01FFFFFC gives 0xFFFFFFFC, then
    // 0x100000000, which fails the bounds test.
    const u64 offset = static_cast<u32>(address - 0x02000000);
    if (offset + 4 > bytes.size()) return 0;
    u32 value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  }
  void write(u32 address, u32 value) override {
    const u64 offset = static_cast<u32>(address - 0x02000000);
    if (offset + 4 > bytes.size()) return;
    std::memcpy(bytes.data() + offset, &value, 4);
  }

  std::vector<u8> bytes;
  u32 reads = 0;
};

constexpr u32 kCnt = 0x04000400, kSad = 0x04000404, kTmr = 0x04000408, kPnt = 0x0400040A, kLen = 0x0400040C;
constexpr u32 kSoundcnt = 0x04000500, kCapcnt = 0x04000508, kCap0Dad = 0x04000510, kCap0Len = 0x04000514;

constexpr u32 kStart = 1u << 31;
constexpr u32 pan(u32 p) { return p << 16; }
// The tests use 1 for a channel that loops and 2 for one that plays once.
constexpr u32 repeat(u32 r) { return r << 27; }
// 0 is 8-bit PCM, 1 is 16-bit PCM, 2 is ADPCM, and 3 is a square wave or noise, depending on the
// channel.
constexpr u32 format(u32 f) { return f << 29; }

class SpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spu.init();
    memory.bytes.assign(0x1000, 0);
  }
  void write(u32 address, u32 width, u32 value) { spu.write_register(address, width, value); }
  u32 read(u32 address, u32 width) { return spu.read_register(address, width); }
  // The offset is not checked: it must leave two bytes inside memory.bytes, so 0xFFE is the last
  // one that fits.
  void put16(u32 offset, s16 v) { std::memcpy(memory.bytes.data() + offset, &v, 2); }
  s16 get16(u32 offset) {
    s16 v;
    std::memcpy(&v, memory.bytes.data() + offset, 2);
    return v;
  }
  // Channel n playing what lies at `offset` of main RAM.
  void channel(u32 n, u32 control, u32 offset, u16 timer, u16 loop_words, u32 length_words) {
    write(kSad + 16 * n, 4, 0x02000000 + offset);
    write(kTmr + 16 * n, 2, timer);
    write(kPnt + 16 * n, 2, loop_words);
    write(kLen + 16 * n, 4, length_words);
    // The control goes last because its rising start bit sets the channel off. If the bit is still
    // set from before, this starts nothing anew.
    write(kCnt + 16 * n, 4, control | kStart);
  }
  // Returns the frame of the last step only; the earlier ones are dropped.
  SpuFrame mix(int steps) {
    SpuFrame f;
    for (int i = 0; i < steps; ++i) f = spu.mix(memory);
    return f;
  }

  Spu spu;
  TestMemory memory;
};

TEST_F(SpuTest, AFullScaleChannelAtCentrePanGives767OnBothSides) {
  for (u32 i = 0; i < 32; ++i) put16(2 * i, 32767);
  write(kSoundcnt, 4, 0x807F);
  channel(0, 127 | pan(64) | repeat(1) | format(1), 0, 0xFE00, 0, 16);
  EXPECT_EQ(mix(2), (SpuFrame{0x200, 0x200}));  // three timer periods before the first sample
  EXPECT_EQ(mix(1), (SpuFrame{767, 767}));
  // 16 words are 64 bytes, or 32 samples, so 40 more steps run past the loop's end.
  EXPECT_EQ(mix(40), (SpuFrame{767, 767}));  // still so after looping
}

TEST_F(SpuTest, MasterDisabledGivesTheBiasAndPowerOffGivesSilence) {
  for (u32 i = 0; i < 32; ++i) put16(2 * i, 32767);
  write(0x04000504, 4, 0x123);
  channel(0, 127 | pan(64) | repeat(1) | format(1), 0, 0xFE00, 0, 16);
  EXPECT_EQ(mix(10), (SpuFrame{0x123, 0x123}));
  EXPECT_EQ(spu.channels[0].timer, 0u);  // not even started
  EXPECT_TRUE(spu.idle());
  // The master enable is now on and the bias still 0x123, so the 0x200 below comes from the power
  // being off, not from the bias register.
  write(kSoundcnt, 4, 0x807F);
  spu.powered = 0;
  EXPECT_EQ(mix(10), (SpuFrame{0x200, 0x200}));
  EXPECT_EQ(spu.idle_output(), (SpuFrame{0x200, 0x200}));
}

TEST_F(SpuTest, TwoOverflowsInAStepLeaveOnlyTheSecondSample) {
  for (u32 i = 0; i < 64; ++i) put16(2 * i, static_cast<s16>(100 * i));
  write(kSoundcnt, 4, 0x807F);
  // A reload of 0xFF00 leaves 256 counts to the overflow, half of what 0xFE00 leaves, hence two
  // overflows a step.
  channel(0, 127 | repeat(1) | format(1), 0, 0xFF00, 0, 32);
  mix(1);
  for (int k = 2; k < 12; ++k) {
    mix(1);
    // After k steps the timer has overflowed 2k times, and the third overflow plays sample 0. For
    // k = 2 the fourth overflow plays sample 1, which holds 100.
    EXPECT_EQ(spu.channels[0].output, 100 * (2 * k - 3)) << k;
  }
  Spu once;
  once.init();
  once.write_register(kSoundcnt, 4, 0x807F);
  once.write_register(kSad, 4, 0x02000000);
  once.write_register(kTmr, 2, 0xFE00);
  once.write_register(kLen, 4, 32);
  once.write_register(kCnt, 4, 127 | repeat(1) | format(1) | kStart);
  for (int k = 1; k < 8; ++k) once.mix(memory);
  // The same samples at one overflow a step: the seventh overflow plays sample 4.
  EXPECT_EQ(once.channels[0].output, 100 * 4);
}

TEST_F(SpuTest, SixteenBitCaptureRoundsNegativeValuesToTheNearestStep) {
  const struct {
    s32 value;
    // The value counts 1/256ths of a stored step. Negative ones round to the nearest, with halves
    // going up: -448 is -1.75 and gives -2, -384 is -1.5 and gives -1. Positive ones lose their
    // fraction, so 255 gives 0.
    s16 stored;
  } cases[] = {{-384, -1}, {-448, -2}, {384, 1}, {-256, -1}, {-128, 0}, {255, 0}};
  for (const auto& c : cases) {
    // Starting over puts the capture back at its destination. The RAM is not cleared, so the 0
    // expected for -128 must overwrite the -1 left by -256.
    spu.init();
    write(kCap0Dad, 4, 0x02000100);
    write(kCap0Len, 4, 1);
    spu.captures[0].timer_reload = 0xFE00;
    write(kCapcnt, 1, 0x80);
    spu.capture_step(0, c.value, memory);
    spu.capture_step(0, c.value, memory);
    EXPECT_EQ(get16(0x100), c.stored) << c.value;
    EXPECT_EQ(get16(0x102), c.stored) << c.value;
  }
}

TEST_F(SpuTest, ACaptureOfLengthZeroWritesEveryWordAtItsDestination) {
  write(kCap0Dad, 4, 0x02000200);
  spu.captures[0].timer_reload = 0xFE00;
  write(kCapcnt, 1, 0x88);  // 8-bit, repeating
  const s32 values[] = {0x010000, 0x020000, 0x030000, 0x040000, 0x050000, 0x060000, 0x070000, 0x080000};
  for (s32 v : values) spu.capture_step(0, v, memory);
  u32 word;
  std::memcpy(&word, memory.bytes.data() + 0x200, 4);
  // In 8-bit mode bits 16-23 of a value are stored. The first four bytes, 1 to 4, fill the word,
  // and the next four replace them at the same address: length 0 behaves as a loop of one word.
  EXPECT_EQ(word, 0x08070605u);
  std::memcpy(&word, memory.bytes.data() + 0x204, 4);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(spu.captures[0].control, 0x88);
}

TEST_F(SpuTest, AOneShotCaptureStopsAndClearsItsAddBit) {
  write(kCap0Dad, 4, 0x02000300);
  write(kCap0Len, 4, 1);
  spu.captures[0].timer_reload = 0xFE00;
  write(kCapcnt, 1, 0x8D);  // start, one-shot, 8-bit, add
  // Four bytes fill the one-word buffer. The two further steps would show up at 0x304 if the
  // capture had not stopped.
  for (int i = 0; i < 6; ++i) spu.capture_step(0, 0x7F0000, memory);
  // The start bit (0x80) and the add bit (0x01) are gone; the one-shot and 8-bit bits stay.
  EXPECT_EQ(spu.captures[0].control, 0x0C);
  u32 word;
  std::memcpy(&word, memory.bytes.data() + 0x300, 4);
  EXPECT_EQ(word, 0x7F7F7F7Fu);
  std::memcpy(&word, memory.bytes.data() + 0x304, 4);
  EXPECT_EQ(word, 0u);
}

TEST_F(SpuTest, InAddModeAStoppedChannelZeroKeepsChannelOneOutOfTheSums) {
  for (u32 i = 0; i < 32; ++i) put16(2 * i, 16384);
  write(kSoundcnt, 4, 0x807F);
  write(kCapcnt, 1, 0x81);
  spu.captures[0].timer_reload = 0xFE00;
  write(kCap0Dad, 4, 0x02000800);
  channel(1, 127 | pan(0) | repeat(1) | format(1), 0, 0xFE00, 0, 16);
  // Five steps are past the start delay, so channel 1 is playing and would be heard on the left if
  // it reached the mixer.
  EXPECT_EQ(mix(5), (SpuFrame{0x200, 0x200}));
  write(kSoundcnt, 4, 0x807F | 1 << 8);  // left side: channel 1 alone
  EXPECT_GT(mix(1).left, 0x200);
  EXPECT_EQ(spu.mix(memory).right, 0x200);
}

TEST_F(SpuTest, RegistersStoreAndReadAsTheChipDoes) {
  write(kLen, 4, 0xFFFFFFFF);
  // The register keeps 22 bits of words, while the field holds bytes.
  EXPECT_EQ(spu.channels[0].length, 0x3FFFFFu * 4);
  write(kSad, 4, 0xFFFFFFFF);
  EXPECT_EQ(spu.channels[0].source, 0x07FFFFFCu);
  write(kTmr, 4, 0x00101234);  // timer and loop start in one store
  EXPECT_EQ(spu.channels[0].timer_reload, 0x1234);
  // The upper half, 0x0010, is 16 words, or 0x40 bytes.
  EXPECT_EQ(spu.channels[0].loop_start, 0x40u);
  for (u32 a : {kSad, kTmr, kLen, kCap0Len}) EXPECT_EQ(read(a, 4), 0u) << std::hex << a;
  write(kCapcnt, 1, 0x01);
  // The add bit does not stick when written without the start bit.
  EXPECT_EQ(read(kCapcnt, 1), 0u);
  write(kSoundcnt, 4, 0xFFFFFFFF);
  // Bits 7 and 14 and the upper half read as 0.
  EXPECT_EQ(read(kSoundcnt, 4), 0xBF7Fu);
  EXPECT_EQ(read(kSoundcnt + 1, 1), 0xBFu);
  // The volume field of 127 is held as 128.
  EXPECT_EQ(spu.master_volume, 128);
  write(0x04000504, 2, 0xFFFF);
  EXPECT_EQ(read(0x04000504, 4), 0x3FFu);
  write(0x0400041B, 1, 0x12);  // channel 1's loop start, high byte
  EXPECT_EQ(spu.captures[0].timer_reload, spu.channels[1].timer_reload);
  write(kCnt + 1, 2, 0);  // misaligned: ignored
  write(0x04000600, 4, 1);
  EXPECT_EQ(read(kCnt + 1, 2), 0u);
}

TEST_F(SpuTest, AStartNeedsTheBitToRiseAndShortLoopsOrToneChannelsBelowEightStayPending) {
  for (u32 i = 0; i < 32; ++i) put16(2 * i, 1000);
  write(kSoundcnt, 4, 0x807F);
  channel(0, 127 | repeat(1) | format(1), 0, 0xFE00, 0, 16);
  mix(10);
  const s64 position = spu.channels[0].position;
  write(kCnt, 4, 127 | repeat(1) | format(1) | kStart);
  EXPECT_FALSE(spu.channels[0].start_pending);
  mix(1);
  // 32 samples make the loop, so the position just moves on by one; a restart would have put it
  // back.
  EXPECT_EQ(spu.channels[0].position, (position + 1) % 32);

  channel(2, 127 | format(3), 0, 0xFE00, 0, 0);              // a square wave on channel 2
  channel(3, 127 | repeat(1) | format(0), 0, 0xFE00, 1, 2);  // 12 bytes of loop
  mix(5);
  for (u32 n : {2u, 3u}) {
    EXPECT_TRUE(spu.channels[n].start_pending) << n;
    EXPECT_FALSE(spu.channels[n].running) << n;
  }
}

TEST_F(SpuTest, AOneShotShowsItsStartBitClearOnItsLastSample) {
  for (u32 i = 0; i < 8; ++i) put16(2 * i, 5000);
  write(kSoundcnt, 4, 0x807F);
  channel(0, 127 | repeat(2) | format(1), 0, 0xFE00, 0, 4);  // 8 samples
  // The start delay takes two steps before sample 0, so this ends on the seventh of the eight
  // samples.
  mix(2 + 7);
  EXPECT_EQ(read(kCnt, 4) >> 31, 1u);
  mix(1);  // the last sample
  EXPECT_EQ(read(kCnt, 4) >> 31, 0u);
  // The start bit is already clear while the channel still sounds, so the register and the running
  // flag disagree for this one step.
  EXPECT_TRUE(spu.channels[0].running);
  EXPECT_EQ(spu.channels[0].output, 5000);
  mix(1);
  EXPECT_FALSE(spu.channels[0].running);
  EXPECT_EQ(spu.channels[0].output, 0);
  EXPECT_TRUE(spu.idle());
}

TEST_F(SpuTest, AnAdpcmHeaderStepIndexAbove88DecodesWithStepZeroThenClamps) {
  const u32 header = 1000 | 100u << 16;
  std::memcpy(memory.bytes.data(), &header, 4);
  memory.bytes[4] = 0x77;  // two nibbles of 7: +step
  write(kSoundcnt, 4, 0x807F);
  channel(0, 127 | repeat(1) | format(2), 0, 0xFE00, 0, 8);
  mix(3);  // the start delay, then position 0: the header
  EXPECT_EQ(spu.channels[0].predictor, 1000);
  EXPECT_EQ(spu.channels[0].step_index, 100);
  // The 4-byte header takes up eight nibble positions, so data begins at position 8.
  mix(8);                                      // positions 1-7, then the first nibble
  EXPECT_EQ(spu.channels[0].predictor, 1000);  // step 0: no change
  // A nibble of 7 raises the index by 8; 108 is then clamped to 88, the last entry of the step
  // table.
  EXPECT_EQ(spu.channels[0].step_index, 88);
  mix(1);
  EXPECT_EQ(spu.channels[0].predictor, 32767);  // the largest step, clamped
}

TEST_F(SpuTest, SquareWavesFollowTheirDutyAndNoiseItsRegister) {
  write(kSoundcnt, 4, 0x807F);
  write(kTmr + 16 * 8, 2, 0xFE00);
  write(kCnt + 16 * 8, 4, 127 | 3u << 24 | format(3) | kStart);  // duty 3: steps 4-7 high
  write(kTmr + 16 * 14, 2, 0xFE00);
  write(kCnt + 16 * 14, 4, 127 | format(3) | kStart);
  s16 square[8], noise[3];
  for (int i = 0; i < 8; ++i) {
    // Tone channels sound from the first step, without the delay of sampled ones.
    spu.mix(memory);
    square[i] = spu.channels[8].output;
    if (i < 3) noise[i] = spu.channels[14].output;
  }
  const s16 want[8] = {-32767, -32767, -32767, -32767, 32767, 32767, 32767, 32767};
  EXPECT_TRUE(std::equal(square, square + 8, want));
  // A model of the noise register: a set low bit gives the low level and feeds back 0x6000, so
  // 0x7FFF becomes 0x5FFF. It runs eight times to match the eight mixes; three outputs and the
  // final register are compared.
  u32 lfsr = 0x7FFF;
  for (int i = 0; i < 8; ++i) {
    const bool low = (lfsr & 1) != 0;
    lfsr = low ? (lfsr >> 1) ^ 0x6000 : lfsr >> 1;
    if (i < 3) EXPECT_EQ(noise[i], low ? -32767 : 32767) << i;
  }
  EXPECT_EQ(spu.channels[14].noise, lfsr);
}

TEST(TestMemoryDouble, ReadsOnlyWholeWordsInsideItsBytes) {
  TestMemory memory;
  memory.bytes = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(memory.read(0x02000004), 0x07060504u);
  EXPECT_EQ(memory.read(0x02000005), 0u);
  EXPECT_EQ(memory.read(0x01FFFFFC), 0u);  // wraps far beyond the end
  // Reads outside the bytes are counted too.
  EXPECT_EQ(memory.reads, 3u);
  memory.write(0x02000006, 0xFFFFFFFF);
  // The word would cover bytes 6 to 9, so none of it is written, not even the two that fit.
  EXPECT_EQ(memory.bytes[7], 7);
  memory.write(0x02000004, 0xAABBCCDD);
  EXPECT_EQ(memory.bytes[4], 0xDD);
  TestMemory small;
  small.bytes = {1, 2, 3};
  EXPECT_EQ(small.read(0x02000000), 0u);
  small.write(0x02000000, 0);
  EXPECT_EQ(small.bytes[0], 1);
}

}  // namespace
}  // namespace mvale
