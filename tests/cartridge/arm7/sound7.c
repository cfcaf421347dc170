// The ARM7's sound: a jingle as a small game plays it (its own PCM8, PCM16 and ADPCM samples on
// channels 0-7, squares on 8-13, noise on 14-15, the mixer and channel 2 captured into main RAM),
// then a 1 kHz tone alone for half a second; and each frame the microphone, with the amplifier
// and its gain set through the power management chip.
#include "sound.h"

// Drives a scripted sound test from one entry point, sound_arm7_frame, whose calls advance the
// static frame counter that picks the step. The first call builds the sample buffers and starts
// the channels and both captures; frames 2 to 29 change single channels, and frame 30 silences
// everything and closes the captures. A lone tone runs from frame 32 to 62, and frame 64 sums the
// capture buffers and raises the done flag. Microphone readings are taken on every call, whatever
// the step, and results go out through SOUND.
#define SOUNDCNT_(n) REG32(0x04000400 + 16 * (n))
#define SOUNDSAD(n) REG32(0x04000404 + 16 * (n))
#define SOUNDTMR(n) REG16(0x04000408 + 16 * (n))
#define SOUNDPNT(n) REG16(0x0400040A + 16 * (n))
#define SOUNDLEN(n) REG32(0x0400040C + 16 * (n))
#define SOUNDCNT REG16(0x04000500)
#define SOUNDBIAS REG16(0x04000504)
#define SNDCAP0CNT REG8(0x04000508)
#define SNDCAP1CNT REG8(0x04000509)
#define SNDCAP0DAD REG32(0x04000510)
#define SNDCAP0LEN REG16(0x04000514)
#define SNDCAP1DAD REG32(0x04000518)
#define SNDCAP1LEN REG16(0x0400051C)
#define REG8(a) (*(volatile u8*)(a))
#define SPICNT REG16(0x040001C0)
#define SPIDATA REG16(0x040001C2)

#define START (1u << 31)
#define PAN(p) ((u32)(p) << 16)
#define DUTY(d) ((u32)(d) << 24)
#define LOOP (1u << 27)
#define ONE_SHOT (2u << 27)
#define PCM8 (0u << 29)
#define PCM16 (1u << 29)
#define ADPCM (2u << 29)
#define TONE (3u << 29)

#define TIMER_HZ 16756991u
#define TONE_START 32
#define TONE_END 62

typedef signed short s16;
typedef signed char s8;

static s8 pcm8[64] __attribute__((aligned(4)));
static s16 pcm16[128] __attribute__((aligned(4)));
static u8 adpcm[4 + 64] __attribute__((aligned(4)));
static u32 capture0[SOUND_CAPTURE0_WORDS] __attribute__((section(".bss.mainsound")));
static u32 capture1[SOUND_CAPTURE1_WORDS] __attribute__((section(".bss.mainsound")));
static u32 frame;

static const u16 adpcm_steps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static const s8 adpcm_index[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// A sine-like wave from parabolas, one period every 64 samples.
static s32 wave(u32 phase) {
  s32 x = (s32)(phase & 31) - 16;
  // Phase 0 gives x = -16 and y = 0, phase 16 gives the peak of 30720, and phase 48 gives -30720,
  // so the result fits an s16.
  s32 y = (256 - x * x) * 120;
  return (phase & 32) ? -y : y;
}

// Follows the decoder's own arithmetic, so each difference is taken from the value the decoder
// will have reached and errors do not pile up. The four header bytes hold the first sample and
// step index 0.
static void encode_adpcm(const s16* in, u32 count, u8* out) {
  s32 predictor = in[0], index = 0;
  out[0] = (u8)predictor;
  out[1] = (u8)(predictor >> 8);
  out[2] = 0;
  out[3] = 0;
  for (u32 i = 0; i < count; i++) {
    s32 diff = in[i] - predictor;
    u32 nibble = 0;
    if (diff < 0) {
      nibble = 8;
      diff = -diff;
    }
    s32 step = adpcm_steps[index], delta = step >> 3;
    if (diff >= step) nibble |= 4, diff -= step, delta += step;
    step >>= 1;
    if (diff >= step) nibble |= 2, diff -= step, delta += step;
    step >>= 1;
    // From predictor 0 and step 7, a sample of 3720 sets all three bits: delta is 0 + 7 + 3 + 1 =
    // 11, and the index jumps to 8 for a larger next step.
    if (diff >= step) nibble |= 1, delta += step;
    predictor += (nibble & 8) ? -delta : delta;
    if (predictor > 32767) predictor = 32767;
    if (predictor < -32767) predictor = -32767;
    index += adpcm_index[nibble & 7];
    if (index < 0) index = 0;
    if (index > 88) index = 88;
    // Even samples assign the low nibble and so clear the old byte; odd ones then OR in the high
    // nibble.
    if (i & 1)
      out[4 + i / 2] |= (u8)(nibble << 4);
    else
      out[4 + i / 2] = (u8)nibble;
  }
}

static u16 timer_for(u32 hz) {
  // 32000 Hz gives 523 ticks and a reload of 0xFDF5. A rate of 0 would never leave the loop, and
  // one below 256 gives more ticks than 16 bits hold.
  u32 ticks = 0;
  // TIMER_HZ / hz without a divide instruction.
  for (u32 left = TIMER_HZ; left >= hz; left -= hz) ticks++;
  return (u16)(0x10000 - ticks);
}

// Lengths are in 32-bit words. The channel is stopped first and its start bit written last, so it
// starts afresh with all its settings in place.
static void play(u32 n, const void* data, u32 control, u32 hz, u32 loop_words, u32 words) {
  SOUNDCNT_(n) = 0;
  SOUNDSAD(n) = (u32)data;
  SOUNDTMR(n) = timer_for(hz);
  SOUNDPNT(n) = (u16)loop_words;
  SOUNDLEN(n) = words;
  SOUNDCNT_(n) = control | START;
}

static void stop_all(void) {
  for (u32 n = 0; n < 16; n++) SOUNDCNT_(n) = 0;
}

static void make_samples(void) {
  // A triangle at half scale, rising from -64 to 60 and falling from 63 to -61.
  for (u32 i = 0; i < 64; i++) pcm8[i] = (s8)((i < 32 ? (s32)i * 8 - 128 : 383 - (s32)i * 8) >> 1);
  for (u32 i = 0; i < 128; i++) pcm16[i] = (s16)wave(i);
  encode_adpcm(pcm16, 128, adpcm);
}

static void start_jingle(void) {
  SOUNDBIAS = 0x200;
  SOUNDCNT = 0x8000 | 127;
  // The capture units' timers are channels 1 and 3's.
  play(1, pcm16, 8 | PAN(40) | PCM16 | LOOP, 32000, 0, 64);
  play(3, pcm16, 8 | PAN(88) | PCM16 | ONE_SHOT, 24000, 0, 64);
  SNDCAP0DAD = (u32)capture0;
  SNDCAP0LEN = SOUND_CAPTURE0_WORDS;
  SNDCAP1DAD = (u32)capture1;
  SNDCAP1LEN = SOUND_CAPTURE1_WORDS;
  SNDCAP0CNT = 0x80;         // the mixer's left side, 16-bit, looping
  SNDCAP1CNT = 0x80 | 0x0E;  // channel 2, 8-bit, one-shot
  play(0, pcm8, 10 | PAN(64) | PCM8 | LOOP, 22050, 0, 16);
  // The loop starts at word 1, past the ADPCM header, so 1 + 16 words cover the 68 bytes; the
  // one-shot on channel 4 passes all 17 as its length.
  play(2, adpcm, 12 | PAN(64) | ADPCM | LOOP, 16000, 1, 16);
  play(4, adpcm, 8 | PAN(20) | ADPCM | ONE_SHOT, 22050, 0, 17);
  play(5, pcm8, 8 | PAN(100) | PCM8 | ONE_SHOT, 11025, 0, 16);
  play(6, pcm16, 6 | (1u << 8) | PAN(64) | PCM16 | LOOP, 44100, 0, 64);
  play(7, pcm8, 6 | PAN(120) | PCM8 | LOOP, 33075, 4, 12);
  // A square's period takes eight timer steps, so channel 8 sounds at 2093 / 8, about 262 Hz.
  for (u32 n = 8; n < 14; n++) play(n, 0, 4 | PAN(16 * (n - 6)) | DUTY(n - 8) | TONE, 2093 + 440 * (n - 8), 0, 0);
  play(14, 0, 3 | PAN(32) | TONE, 8000, 0, 0);
}

static void jingle_frame(u32 f) {
  if (f == 6) SOUNDCNT_(14) = 0;
  if (f == 10) {
    play(3, pcm16, 8 | PAN(88) | (1u << 15) | PCM16 | ONE_SHOT, 30000, 0, 64);  // held at its end
    play(15, 0, 2 | PAN(96) | TONE, 4000, 0, 0);
    // Only the timer is written, so channel 0 changes pitch without restarting.
    SOUNDTMR(0) = timer_for(26000);
  }
  // The 128 samples restarted in frame 10 last about 4 ms, so this records how the control
  // register reads long after their end.
  if (f == 16) SOUND->oneshot_cnt[0] = SOUNDCNT_(3);
  if (f == 18) play(5, pcm8, 8 | PAN(100) | PCM8 | ONE_SHOT, 16000, 0, 16);
  if (f == 20) SOUNDCNT_(15) = 0;
  if (f == 24) SOUND->capture1_cnt[0] = SNDCAP1CNT;
}

static u8 spi_byte(u16 control, u8 byte) {
  SPICNT = control;
  SPIDATA = byte;
  while (SPICNT & 0x80) {
  }
  return (u8)SPIDATA;
}

static void power_write(u8 reg, u8 value) {
  // Bit 11 keeps the chip selected between the register number and its value; the second transfer
  // leaves it clear to end the exchange.
  spi_byte(0x8800, reg);
  spi_byte(0x8000, value);
}

static u32 microphone(void) {
  spi_byte(0x8A00, 0xE0);  // channel 6, 12 bits
  u32 high = spi_byte(0x8A00, 0);
  u32 low = spi_byte(0x8200, 0);
  // The 12 bits straddle two replies: seven from the first, five from the top of the second.
  u32 value = (high << 5) | (low >> 3);
  volatile struct SoundResults* r = SOUND;
  // The first conversion always sets the minimum, since a starting value of 0 could never be
  // undercut.
  if (r->mic_conversions[0] == 0 || value < r->mic_min[0]) r->mic_min[0] = value;
  if (value > r->mic_max[0]) r->mic_max[0] = value;
  r->mic_sum[0] += value;
  r->mic_conversions[0]++;
  return value;
}

static void listen(u32 f) {
  power_write(2, 1);
  power_write(3, (u8)(f & 3));
  for (int i = 0; i < 3; i++) microphone();
  power_write(2, 0);
  // This reading also enters the minimum, maximum and sum, making four conversions a frame.
  SOUND->mic_amplifier_off[0] = microphone();
  power_write(2, 1);
}

static void sum_buffer(const u32* words, u32 count, volatile u32* sum, volatile u32* nonzero) {
  u32 s = 0, n = 0;
  for (u32 i = 0; i < count; i++) {
    // The rotation makes order count: words 1, 2 give 34, but 2, 1 give 65.
    s = ((s << 5) | (s >> 27)) ^ words[i];
    if (words[i] != 0) n++;
  }
  *sum = s;
  *nonzero = n;
}

void sound_arm7_frame(void) {
  u32 f = ++frame;
  SOUND->frames[0] = f;
  listen(f);
  if (f == 1) {
    make_samples();
    start_jingle();
  } else if (f < TONE_START - 2) {
    jingle_frame(f);
  } else if (f == TONE_START - 2) {
    stop_all();
    // Capture 0 loops, so it must be stopped before its buffer is summed.
    SNDCAP0CNT = 0;
    SNDCAP1CNT = 0;
  } else if (f == TONE_START) {
    play(8, 0, 127 | PAN(64) | DUTY(3) | TONE, 8000, 0, 0);  // 8 steps a period: 1 kHz
  } else if (f == TONE_END) {
    stop_all();
  } else if (f == TONE_END + 2) {
    sum_buffer(capture0, SOUND_CAPTURE0_WORDS, &SOUND->capture0_sum[0], &SOUND->capture0_nonzero[0]);
    sum_buffer(capture1, SOUND_CAPTURE1_WORDS, &SOUND->capture1_sum[0], &SOUND->capture1_nonzero[0]);
    // Written last, so the sums are already stored when the flag is set.
    SOUND->done[0] = 1;
  }
}
