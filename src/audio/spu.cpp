/*
 * Models the sound chip: register access, 16 channels, two capture units and the final stereo mix.
 * A register write changes settings at once, but a channel start is just marked pending. Each mix
 * call then advances the chip by 512 timer units: channel_output starts pending channels and steps
 * them through their timers, the decoders draw bytes from a FIFO that fetch_block refills from
 * memory, and the captures record the result before the output selection and master volume apply.
 * init must run before the first mix.
 */
#include "audio/spu.h"

#include <algorithm>

#include "common/state_mix.h"
#include "cpu/io_addresses.h"
#include "cpu/io_fields.h"

namespace mvale {
namespace {

using ChannelCnt = io::SoundChannelCnt;
constexpr u32 kStart = ChannelCnt::kStart;
constexpr u32 kLoop = ChannelCnt::kLoop;
constexpr u32 kControlMask = 0xFF7F837F;

// The volume divider expressed as a left shift: undivided output is times 16, the strongest
// division times 1, so no fraction is lost before panning.
constexpr u8 kDividerShift[4] = {4, 3, 2, 0};

constexpr s16 kAdpcmSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr s32 kAdpcmIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Duty d: steps 0 to 6-d low, 7-d to 7 high; duty 7 is low throughout.
constexpr s16 square_step(u32 duty, u32 step) { return duty < 7 && step >= 7 - duty ? 32767 : -32767; }

// 127 counts as 128, so full scale is a power of two.
constexpr u8 factor(u32 bits) { return static_cast<u8>(bits == 127 ? 128 : bits); }

// Four bytes are a case apart because shifting a 32-bit value by 32 is undefined.
constexpr u32 byte_mask(u32 bytes) { return bytes >= 4 ? 0xFFFFFFFF : (1u << (8 * bytes)) - 1; }

ChannelCnt control_of(const SpuChannel& ch) { return ChannelCnt{ch.control}; }

// The floor of a channel value's share under a pan factor (the products need 64 bits).
s64 share(s64 value, u32 factor) { return (value * factor) >> 10; }

}  // namespace

void WavSink::push_frame(u32 left, u32 right) {
  samples.push_back(sink_sample(left));
  samples.push_back(sink_sample(right));
}

void WavSink::push_frames(u64 count, u32 left, u32 right) {
  samples.reserve(samples.size() + 2 * count);
  for (u64 i = 0; i < count; ++i) push_frame(left, right);
}

void Spu::init() {
  for (SpuChannel& ch : channels) {
    ch = SpuChannel{};
    // The noise register must not be 0: shifting 0 gives 0 again, and the output would stay high
    // for good.
    ch.noise = 0x7FFF;
    ch.shift = 4;
  }
  for (SpuCapture& cap : captures) cap = SpuCapture{};
  soundcnt = 0;
  soundbias = 0x200;
  master_volume = 0;
  powered = 1;
}

u32 Spu::read_register(u32 address, u32 width) const {
  if (address < kSpuBegin || address >= kSpuEnd || (width != 1 && width != 2 && width != 4) || address % width != 0)
    return 0;
  u32 reg = address & ~3u;
  u32 value = 0;
  if (reg < io::kSoundcnt) {
    // Of a channel's four registers just the control reads back; source, timer, loop start and
    // length give 0.
    if ((reg & 0xF) == 0) value = channels[(reg - io::kSound0cnt) / 16].control;
  } else if (reg == io::kSoundcnt) {
    value = soundcnt;
  } else if (reg == io::kSoundbias) {
    value = soundbias;
  } else if (reg == io::kSndcap0cnt) {
    value = captures[0].control | u32{captures[1].control} << 8;
  } else if (reg == io::kSndcap0dad || reg == io::kSndcap1dad) {
    value = captures[(reg - io::kSndcap0dad) / 8].destination;
  }
  return (value >> (8 * (address & 3))) & byte_mask(width);
}

void Spu::write_register(u32 address, u32 width, u32 value) {
  if (address < kSpuBegin || address >= kSpuEnd || (width != 1 && width != 2 && width != 4) || address % width != 0)
    return;
  const u32 reg = address & ~3u;
  const u32 shift = 8 * (address & 3);
  // A byte written at offset 3 gives shift 24 and the mask 0xFF000000, so merge keeps the other
  // three bytes of the register.
  const u32 written = byte_mask(width) << shift;  // the bytes of the 32-bit register written
  auto merge = [&](u32 old) { return (old & ~written) | ((value << shift) & written); };
  if (reg < io::kSoundcnt) {
    const u32 n = (reg - io::kSound0cnt) / 16;
    SpuChannel& ch = channels[n];
    switch (reg & 0xF) {
      case 0x0: write_channel_control(ch, merge(ch.control)); break;
      case 0x4: ch.source = merge(ch.source) & 0x07FFFFFC; break;
      case 0x8: {
        // Timer and loop start share this word. The loop start counts words in the register but
        // bytes in the channel, and each half is stored only when one of its bytes was written.
        u32 v = merge(ch.timer_reload | (ch.loop_start / 4) << 16);
        if ((written & 0xFFFF) != 0) ch.timer_reload = static_cast<u16>(v);
        if ((written >> 16) != 0) ch.loop_start = (v >> 16) * 4;
        // Capture units 0 and 1 run at the timer rate of channels 1 and 3. The new reload takes
        // effect at the next overflow or start, as the running timer is not touched.
        if (n == 1 || n == 3) captures[n / 2].timer_reload = ch.timer_reload;
        break;
      }
      default: ch.length = (merge(ch.length / 4) & 0x3FFFFF) * 4; break;  // 0xC, the length
    }
    return;
  }
  switch (reg) {
    case io::kSoundcnt:
      if ((written & 0xFFFF) == 0) return;
      soundcnt = static_cast<u16>(merge(soundcnt) & 0xBF7F);
      master_volume = factor(soundcnt & 0x7F);
      break;
    case io::kSoundbias: soundbias = static_cast<u16>(merge(soundbias) & 0x3FF); break;
    case io::kSndcap0cnt:
      // Both units share this register. Without the mask test, writing the byte 0x80 to unit 0
      // would hand unit 1 a 0 and stop it.
      for (u32 unit = 0; unit < 2; ++unit)
        if ((written >> (8 * unit)) & 0xFF) write_capture_control(unit, static_cast<u8>(value << shift >> (8 * unit)));
      break;
    case io::kSndcap0dad:
    case io::kSndcap1dad: {
      SpuCapture& cap = captures[(reg - io::kSndcap0dad) / 8];
      cap.destination = merge(cap.destination) & 0x07FFFFFC;
      break;
    }
    case io::kSndcap0len:
    case io::kSndcap1len: {
      SpuCapture& cap = captures[(reg - io::kSndcap0len) / 8];
      if ((written & 0xFFFF) != 0) cap.length = static_cast<u16>(merge(cap.length));
      break;
    }
    default: break;
  }
}

// Starting and stopping depend on the change of the start bit, so rewriting the control of a
// playing channel adjusts its volume, pan or loop mode without restarting it.
void Spu::write_channel_control(SpuChannel& ch, u32 value) {
  const ChannelCnt previous{ch.control};
  const ChannelCnt v{value & kControlMask};
  ch.control = v.raw;
  ch.volume = factor(v.volume());
  ch.shift = kDividerShift[v.divider()];
  ch.pan = factor(v.pan());
  if (!previous.started() && v.started()) {
    // A one-shot channel on its last sample still sounds: a hold keeps that sample.
    if (previous.hold() && ch.running) {
      ch.held = ch.output;
      ch.holding = true;
    }
    // The start waits for the next channel_output call, which has the memory to fill the FIFO
    // from.
    ch.start_pending = true;
  }
  if (previous.started() && !v.started()) {
    ch.output = 0;
    ch.start_pending = ch.running = ch.holding = ch.carry_held = false;
  }
  if (!v.hold()) {
    // Dropping the hold bit silences a held sample at once; a channel that is playing its own
    // samples keeps its output.
    if (ch.holding || ch.carry_held) ch.output = 0;
    ch.holding = ch.carry_held = false;
  }
}

void Spu::write_capture_control(u32 unit, u8 value) {
  SpuCapture& cap = captures[unit];
  // Only a change from stopped to running resets the unit. Writing the run bit again leaves its
  // timer, FIFO and position as they are.
  if ((cap.control & 0x80) == 0 && (value & 0x80) != 0) {
    cap.timer = cap.timer_reload;
    cap.captured = 0;
    cap.fifo_read = cap.fifo_write = cap.write_offset = cap.fifo_count = 0;
  }
  // The add bit only survives while the unit runs.
  cap.control = static_cast<u8>(value & ((value & 0x80) != 0 ? 0x8F : 0x0E));
}

bool Spu::idle() const {
  if ((soundcnt & 0x8000) == 0) return true;
  // A channel holding a sample of 0 adds nothing to the mix, so it counts as idle. In this state
  // mix would also give the bare bias that idle_output returns.
  for (const SpuChannel& ch : channels)
    if (ch.start_pending || ch.running || (ch.holding && ch.held != 0)) return false;
  return (captures[0].control & 0x80) == 0 && (captures[1].control & 0x80) == 0;
}

SpuFrame Spu::idle_output() const {
  if (powered == 0) return {};
  return {soundbias, soundbias};
}

// Reads the next 16 bytes into the 32-byte FIFO, so callers must have at least 16 bytes free.
// Outside repeat mode 0 a block is cut at the end of the sound and a loop resumes at its start:
// with loop_start 8 and length 12 the blocks cover bytes 0-15, 16-19 and then 8-19.
void Spu::fetch_block(SpuChannel& ch, SpuMemory& memory) {
  u32 bytes = 16;
  if (control_of(ch).repeat_mode() != 0) {
    const u32 end = ch.loop_start + ch.length;
    if (ch.fetch_offset >= end) {
      if (!control_of(ch).loops() || ch.length == 0) return;
      ch.fetch_offset = ch.loop_start;
    }
    bytes = std::min(end - ch.fetch_offset, 16u);
  }
  for (u32 i = 0; i < bytes; i += 4) {
    const u32 address = (ch.source + ch.fetch_offset) & 0x07FFFFFC;
    // The BIOS area holds no samples the chip may read.
    const u32 word = address < 0x4000 ? 0 : memory.read(address);
    for (u32 b = 0; b < 4; ++b) ch.fifo[ch.fifo_write * 4 + b] = static_cast<u8>(word >> (8 * b));
    ch.fifo_write = (ch.fifo_write + 1) % 8;
    ch.fetch_offset += 4;
  }
  ch.fifo_count += bytes;
}

u32 Spu::take(SpuChannel& ch, u32 bytes, SpuMemory& memory) {
  if (ch.fifo_count < bytes) {
    fetch_block(ch, memory);
    if (ch.fifo_count < bytes) return 0;
  }
  u32 value = 0;
  for (u32 b = 0; b < bytes; ++b) value |= u32{ch.fifo[(ch.fifo_read + b) % 32]} << (8 * b);
  ch.fifo_read = (ch.fifo_read + bytes) % 32;
  ch.fifo_count -= bytes;
  // Refilled as soon as half the FIFO is free, not when it runs dry. This decides in which step
  // memory is read, and so the order of reads in a log.
  if (ch.fifo_count <= 16) fetch_block(ch, memory);
  return value;
}

void Spu::start_channel(u32 n, SpuMemory& memory) {
  SpuChannel& ch = channels[n];
  const bool psg = control_of(ch).format() == io::SoundFormat::psg;
  // Tone and noise channels begin at -1 so that the first square step is 0. Sampled channels start
  // at -3 and count up to position 0.
  ch.position = psg ? -1 : -3;
  if (!psg && ch.holding) {
    // The held sample goes on sounding through the start delay, until the first timer overflow
    // clears it in advance_channel.
    ch.output = ch.held;
    ch.carry_held = true;
  } else {
    ch.output = 0;
    ch.carry_held = false;
  }
  ch.timer = ch.timer_reload;
  ch.noise = 0x7FFF;
  ch.predictor = ch.step_index = ch.loop_predictor = ch.loop_step_index = 0;
  ch.adpcm_byte = 0;
  ch.fifo_read = ch.fifo_write = ch.fetch_offset = ch.fifo_count = 0;
  ch.running = true;
  ch.holding = false;
  if (!psg) {
    // Two blocks fill the FIFO, unless the sound is a short one-shot.
    fetch_block(ch, memory);
    fetch_block(ch, memory);
  }
}

void Spu::end_channel(u32 n) {
  SpuChannel& ch = channels[n];
  ch.running = false;
  ch.control &= ~kStart;
  if (control_of(ch).hold()) {
    ch.holding = true;
    ch.held = ch.output;
  } else {
    ch.output = 0;
  }
}

namespace {

// One IMA-ADPCM step: the nibble moves the predictor and the step index.
void decode_adpcm_nibble(SpuChannel& ch, u32 nibble) {
  // A block header can carry an index up to 127. Above 88 the step is 0 for one nibble, after
  // which the clamp below brings the index into the table.
  const s32 step = ch.step_index > 88 ? 0 : kAdpcmSteps[ch.step_index];
  // With index 0 the step is 7, so nibble 7 gives 0 + 1 + 3 + 7 = 11: the predictor rises by 11
  // and the index goes to 8. Nibble 15 lowers it by 11 with the same index.
  s32 diff = step / 8;
  if ((nibble & 1) != 0) diff += step / 4;
  if ((nibble & 2) != 0) diff += step / 2;
  if ((nibble & 4) != 0) diff += step;
  ch.predictor = (nibble & 8) != 0 ? std::max(ch.predictor - diff, -32767) : std::min(ch.predictor + diff, 32767);
  ch.step_index = std::clamp(ch.step_index + kAdpcmIndex[nibble & 7], 0, 88);
}

// What a capture unit records: the mixer's side, or its channel (with the next one added).
s32 capture_source(u8 control, s32 a, s32 b, s64 mixed) {
  if ((control & 2) == 0) return static_cast<s32>(std::clamp<s64>(mixed, -8388608, 8388607));
  if ((control & 1) != 0) return static_cast<s32>(static_cast<u32>(a + b) << 5) >> 8;  // a 27-bit sum, divided by 8
  // Dividing by 8 brings a 27-bit channel value to the 24 bits capture_step expects. Without the
  // add bit, two negative channels record as the lowest value.
  return a < 0 && b < 0 ? -8388608 : a >> 3;
}

}  // namespace

void Spu::advance_channel(u32 n, u32 kind, SpuMemory& memory) {
  SpuChannel& ch = channels[n];
  if (kind <= 2) {
    ++ch.position;
    if (ch.carry_held) {
      ch.output = 0;
      ch.carry_held = false;
    }
    if (ch.position < 0) return;  // three timer periods pass before the first sample
  }
  if (kind <= 1) {
    advance_pcm(n, kind, memory);
  } else if (kind == 2) {
    advance_adpcm(n, memory);
  } else if (kind == 3) {
    ch.position = (ch.position + 1) & 7;
    ch.output = square_step(control_of(ch).duty(), static_cast<u32>(ch.position));
  } else if ((ch.noise & 1) != 0) {
    // A set low bit feeds back into the register and gives the low output: 0x7FFF becomes 0x3FFF ^
    // 0x6000 = 0x5FFF.
    ch.noise = static_cast<u16>((ch.noise >> 1) ^ 0x6000);
    ch.output = -32767;
  } else {
    ch.noise = static_cast<u16>(ch.noise >> 1);
    ch.output = 32767;
  }
}

void Spu::advance_pcm(u32 n, u32 kind, SpuMemory& memory) {
  SpuChannel& ch = channels[n];
  const u32 mode = control_of(ch).repeat_mode();
  const s64 unit = kind == 0 ? 1 : 2;
  // Positions count samples while the loop fields count bytes. A 16-bit sound with loop_start 4
  // and length 12 ends at 8 and loops to 2. The FIFO needs no seek, because fetch_block has
  // already wrapped at the same byte offsets.
  const s64 end = s64{ch.loop_start + ch.length} / unit;
  if (ch.position >= end) {
    if (control_of(ch).loops()) {
      ch.position = ch.loop_start / unit;
    } else if (mode == 2) {
      ch.control &= ~(kStart | kLoop);
      end_channel(n);
      return;
    }
  }
  ch.output = kind == 0 ? read_pcm8(ch, memory) : read_pcm16(ch, memory);
  // The start bit goes off with the last sample while running stays true, so the sample sounds for
  // its whole period. The next overflow in channel_output then ends the channel.
  if (mode == 2 && ch.position + 1 == end) ch.control &= ~kStart;
}

void Spu::advance_adpcm(u32 n, SpuMemory& memory) {
  SpuChannel& ch = channels[n];
  const u32 mode = control_of(ch).repeat_mode();
  // Positions count nibbles. The 4-byte header is read at 0, positions 1 to 7 pass without
  // decoding, and sound data begins at 8.
  if (ch.position == 0) {
    const u32 header = read_adpcm_header(ch, memory);
    ch.predictor = static_cast<s16>(header);
    ch.step_index = static_cast<s32>((header >> 16) & 0x7F);
    ch.loop_predictor = ch.predictor;
    ch.loop_step_index = ch.step_index;
    return;
  }
  if (ch.position < 8) return;
  const s64 end = s64{ch.loop_start} + ch.length;
  if (mode != 0 && ch.position / 2 >= end) {
    if (control_of(ch).loops()) {
      // The saved state already includes the low nibble at the loop start, so that nibble is not
      // decoded again. Its byte is still read, because the next position is odd and takes the high
      // nibble from it.
      ch.position = s64{ch.loop_start} * 2;
      ch.predictor = ch.loop_predictor;
      ch.step_index = ch.loop_step_index;
      ch.adpcm_byte = read_adpcm_byte(ch, memory);
      ch.output = static_cast<s16>(ch.predictor);
    } else if (mode == 2) {
      end_channel(n);
    }
    return;
  }
  u32 nibble;
  if ((ch.position & 1) == 0) {
    ch.adpcm_byte = read_adpcm_byte(ch, memory);
    nibble = ch.adpcm_byte & 0xF;
  } else {
    nibble = ch.adpcm_byte >> 4;
  }
  decode_adpcm_nibble(ch, nibble);
  // Saved after decoding, to match the loop branch above. A loop start inside the header never
  // gets here and keeps the header's values.
  if (ch.position == s64{ch.loop_start} * 2) {
    ch.loop_predictor = ch.predictor;
    ch.loop_step_index = ch.step_index;
  }
  ch.output = static_cast<s16>(ch.predictor);
  // With loop_start 4 and length 12 the end is byte 16 and the last nibble is 31.
  if (mode == 2 && ch.position == 2 * end - 1) ch.control &= ~kStart;
}

s32 Spu::channel_output(u32 n, SpuMemory& memory) {
  SpuChannel& ch = channels[n];
  const bool started = control_of(ch).started();
  // A stopped channel with the hold bit keeps contributing its last sample, under the current
  // volume and divider.
  if (!started && !ch.running) return ch.holding ? ch.held * (1 << ch.shift) * ch.volume : 0;
  const io::SoundFormat format = control_of(ch).format();
  u32 kind = static_cast<u32>(format);  // 0-2 the formats, 3 a square wave, 4 noise
  if (started && format == io::SoundFormat::psg) {
    if (n < 8) return 0;  // channels 0-7 have no tone generator
    kind = n >= 14 ? 4 : 3;
  } else if (started && control_of(ch).repeat_mode() != 0 && ch.loop_start + ch.length < 16) {
    return 0;  // too short to fill the FIFO: stays pending and silent
  }
  if (ch.start_pending) {
    start_channel(n, memory);
    ch.start_pending = false;
  }
  if (!ch.running) return 0;
  // The reload sets the rate: 0xFC00 is 1024 units short of overflow, so the channel advances
  // every second step, while 0xFF00 advances it twice a step.
  ch.timer += 512;
  while (ch.timer >= 0x10000) {
    // Keeps what ran past the overflow, so rates that do not divide 512 stay exact on average. The
    // reload is at most 0xFFFF, so the timer falls on each pass and the loop ends.
    ch.timer = ch.timer + ch.timer_reload - 0x10000;
    if (control_of(ch).started())
      advance_channel(n, kind, memory);
    else
      end_channel(n);  // the start bit was cleared on the last sample
    if (!ch.running) break;
  }
  return ch.output * (1 << ch.shift) * ch.volume;
}

void Spu::capture_push(u32 unit, u8 byte, SpuMemory& memory) {
  SpuCapture& cap = captures[unit];
  cap.fifo[cap.fifo_write] = byte;
  cap.fifo_write = (cap.fifo_write + 1) % 16;
  ++cap.fifo_count;
  ++cap.captured;
  // The length counts words, and 0 counts as one word.
  const u32 total = cap.length != 0 ? u32{cap.length} * 4 : 4;
  // Bytes gather until the FIFO is full or the buffer's last byte has arrived, then go to memory
  // as whole words.
  if (cap.fifo_count >= 4 && (cap.fifo_count == 16 || cap.captured >= total)) {
    while (cap.fifo_count >= 4) {
      if (cap.write_offset >= total) cap.write_offset = 0;
      const u8* w = cap.fifo + std::size_t{4} * cap.fifo_read;
      memory.write((cap.destination + cap.write_offset) & 0x07FFFFFC,
                   u32{w[0]} | u32{w[1]} << 8 | u32{w[2]} << 16 | u32{w[3]} << 24);
      cap.fifo_read = (cap.fifo_read + 1) % 4;
      cap.write_offset += 4;
      cap.fifo_count -= 4;
    }
  }
  // A one-shot unit clears its run bit here, and its add bit with it. Otherwise the count restarts
  // and the buffer is filled again from its beginning.
  if (cap.captured >= total) {
    if ((cap.control & 4) != 0)
      cap.control &= 0x7E;
    else
      cap.captured = 0;
    cap.write_offset = 0;
  }
}

void Spu::capture_step(u32 unit, s32 value, SpuMemory& memory) {
  SpuCapture& cap = captures[unit];
  cap.timer += 512;
  if (cap.timer < 0x10000) return;
  const bool eight_bit = (cap.control & 8) != 0;
  // Negative values round to the nearest step, halves upward; the rest truncate.
  const s32 sample = eight_bit ? (value >> 16) + (value < 0 && (value & 0x8000) != 0 ? 1 : 0)
                               : (value >> 8) + (value < 0 && (value & 0x80) != 0 ? 1 : 0);
  // Several overflows in one step store the same sample repeatedly. For 16 bits, -384 is -1.5
  // steps and becomes -1, while 384 becomes 1.
  while (cap.timer >= 0x10000) {
    cap.timer = cap.timer + cap.timer_reload - 0x10000;
    capture_push(unit, static_cast<u8>(sample), memory);
    if (!eight_bit && (cap.control & 0x80) != 0) capture_push(unit, static_cast<u8>(sample >> 8), memory);
    if ((cap.control & 0x80) == 0) break;
  }
}

SpuFrame Spu::mix(SpuMemory& memory) {
  s64 left = 0, right = 0;
  s64 c[4] = {};
  if ((soundcnt & 0x8000) != 0) {
    // The first four outputs are kept because the captures and the direct outputs need them apart
    // from the mix. Calling channel_output again would advance the channels twice.
    for (u32 n = 0; n < 4; ++n) c[n] = channel_output(n, memory);
    auto pan = [&](s64 value, u32 p) {
      right += share(value, p);
      left += share(value, 128 - p);
    };
    // Channels 0/1 and 2/3, each pair once with its capture unit's add mode.
    for (std::size_t pair = 0; pair < 2; ++pair) {
      const SpuChannel& first = channels[2 * pair];
      // The mute bits take channel 1 or 3 out of the mix alone: it still runs, and its capture
      // unit and direct output still get its value.
      const bool second_muted = (soundcnt & (0x1000u << pair)) != 0;
      if ((captures[pair].control & 0x81) == 0x81) {
        // In add mode the second channel joins the first under the first's pan; its own pan is not
        // used.
        s64 value = c[2 * pair];
        if (!second_muted && (control_of(first).started() || first.running || first.holding)) value += c[2 * pair + 1];
        pan(value, first.pan);
      } else {
        pan(c[2 * pair], first.pan);
        if (!second_muted) pan(c[2 * pair + 1], channels[2 * pair + 1].pan);
      }
    }
    for (u32 n = 4; n < 16; ++n) pan(channel_output(n, memory), channels[n].pan);
    // Captures run once all channels are in, so a unit that records the mixer gets the complete
    // left or right side.
    for (u32 unit = 0; unit < 2; ++unit) {
      const u8 control = captures[unit].control;
      if ((control & 0x80) == 0) continue;
      const std::size_t pair = std::size_t{2} * unit;
      const s32 a = static_cast<s32>(c[pair]), b = static_cast<s32>(c[pair + 1]);
      capture_step(unit, capture_source(control, a, b, unit == 0 ? left : right), memory);
    }
    const s64 c1l = share(c[1], 128 - channels[1].pan), c1r = share(c[1], channels[1].pan);
    const s64 c3l = share(c[3], 128 - channels[3].pan), c3r = share(c[3], channels[3].pan);
    const s64 lefts[4] = {left, c1l, c3l, c1l + c3l};
    const s64 rights[4] = {right, c1r, c3r, c1r + c3r};
    // Two bits per side choose the mixer, channel 1, channel 3 or both channels. This comes after
    // the captures, which therefore record the mixer whatever is selected.
    left = lefts[(soundcnt >> 8) & 3];
    right = rights[(soundcnt >> 10) & 3];
  }
  // Tested last, so channels, timers and captures advance even while the output is off.
  if (powered != 1) return {};
  auto out = [&](s64 side) {
    // One channel at full volume and full pan reaches 32767 x 16 x 128 / 8 = 8388352. Master
    // volume 128 and the shift by 21 make that 511, which a bias of 512 lifts to 1023; anything
    // louder is clamped.
    return static_cast<u16>(std::clamp<s64>(((side * master_volume) >> 21) + soundbias, 0, 1023));
  };
  return {out(left), out(right)};
}

// Feeds the fields one by one in a fixed order, with signed ones widened through s64 to keep their
// sign. Reordering or adding a value changes the result for the same chip state.
void mix_sound_state(StateMix& h, const Spu& spu) {
  for (u64 v :
       {u64{spu.soundcnt}, u64{spu.soundbias}, u64{spu.master_volume}, u64{spu.powered}, u64{spu.step_scheduled},
        spu.scheduled_cycle, spu.next_frame_step, u64{spu.current_step}, u64{spu.held_left}, u64{spu.held_right}})
    h.value(v);
  for (const SpuChannel& c : spu.channels) {
    for (u64 v : {u64{c.control},
                  u64{c.source},
                  u64{c.loop_start},
                  u64{c.length},
                  u64{c.timer_reload},
                  u64{c.volume},
                  u64{c.shift},
                  u64{c.pan},
                  u64{c.start_pending},
                  u64{c.running},
                  u64{c.holding},
                  u64{c.carry_held},
                  u64{c.timer},
                  static_cast<u64>(c.position),
                  static_cast<u64>(s64{c.output}),
                  static_cast<u64>(s64{c.held}),
                  u64{c.noise},
                  static_cast<u64>(s64{c.predictor}),
                  static_cast<u64>(s64{c.step_index}),
                  static_cast<u64>(s64{c.loop_predictor}),
                  static_cast<u64>(s64{c.loop_step_index}),
                  u64{c.adpcm_byte}})
      h.value(v);
    h.span(c.fifo, sizeof(c.fifo));
    for (u64 v : {u64{c.fifo_read}, u64{c.fifo_write}, u64{c.fetch_offset}, u64{c.fifo_count}}) h.value(v);
  }
  for (const SpuCapture& c : spu.captures) {
    for (u64 v :
         {u64{c.control}, u64{c.destination}, u64{c.length}, u64{c.timer_reload}, u64{c.timer}, u64{c.captured}})
      h.value(v);
    h.span(c.fifo, sizeof(c.fifo));
    for (u64 v : {u64{c.fifo_read}, u64{c.fifo_write}, u64{c.write_offset}, u64{c.fifo_count}}) h.value(v);
  }
}

}  // namespace mvale
