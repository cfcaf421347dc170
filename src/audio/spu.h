#pragma once
// The ARM7's sound chip: 16 channels (PCM8, PCM16, IMA-ADPCM, square wave, noise),
// two capture units, the master control and the bias, and the mixer that steps them
// once every 1024 virtual cycles. The chip reads samples and writes captures only
// through a SpuMemory, so it runs over guest memory, a test image or a recorded log.
#include <vector>

#include "common/types.h"
#include "cpu/io_addresses.h"

namespace mvale {

// Memory as the sound chip sees it.
class SpuMemory {
 public:
  virtual ~SpuMemory() = default;
  // A word for a channel's sample fetch (the address is word aligned).
  virtual u32 read(u32 address) = 0;
  // A capture unit's word store.
  virtual void write(u32 address, u32 value) = 0;
};

// Where mixed frames go: one frame per mixer step, two 10-bit samples (0-1023).
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void push_frame(u32 left, u32 right) = 0;
  // The same frame `count` times: the gap while the chip was idle.
  virtual void push_frames(u64 count, u32 left, u32 right) = 0;
  // A sink that plays in real time wants a frame at every step, also while idle.
  virtual bool paced() const = 0;
};

// A sink's conversion of a 10-bit mixer sample (0x200 is silence).
constexpr s16 sink_sample(u32 x) { return static_cast<s16>(static_cast<s32>(x) * 64 - 32768); }

// Collects every frame as 16-bit stereo for a WAV file.
class WavSink final : public AudioSink {
 public:
  void push_frame(u32 left, u32 right) override;
  void push_frames(u64 count, u32 left, u32 right) override;
  bool paced() const override { return false; }

  std::vector<s16> samples;  // left and right interleaved
};

// One record of the sound log: kind, step (virtual cycle / 1024), two values.
struct SoundLogRecord {
  u32 kind = 0;
  u32 step = 0;
  u32 a = 0;
  u32 b = 0;
  bool operator==(const SoundLogRecord&) const = default;
};

// Record kinds (the register kinds carry the width in bits 8-15).
inline constexpr u32 kLogRowWrite = 0;
inline constexpr u32 kLogRead = 1;
inline constexpr u32 kLogWrite = 2;
inline constexpr u32 kLogPower = 3;
inline constexpr u32 kLogFrame = 4;
inline constexpr u32 kLogGuestWrite = 5;

using SoundLog = std::vector<SoundLogRecord>;

struct SpuChannel {
  u32 control = 0;  // SOUNDxCNT as stored
  u32 source = 0;   // SOUNDxSAD, bytes
  u32 loop_start = 0;
  u32 length = 0;  // bytes
  u16 timer_reload = 0;
  u8 volume = 0;
  u8 shift = 0;
  u8 pan = 0;
  bool start_pending = false;
  bool running = false;
  bool holding = false;
  bool carry_held = false;
  u32 timer = 0;
  s64 position = 0;  // samples, ADPCM nibbles (8 of header), square-wave step
  s16 output = 0;
  s16 held = 0;
  u16 noise = 0;
  s32 predictor = 0;
  s32 step_index = 0;
  s32 loop_predictor = 0;
  s32 loop_step_index = 0;
  u8 adpcm_byte = 0;
  u8 fifo[32] = {};
  u32 fifo_read = 0;   // bytes
  u32 fifo_write = 0;  // words
  u32 fetch_offset = 0;
  u32 fifo_count = 0;
};

struct SpuCapture {
  u8 control = 0;  // bit 0 add, 1 source, 2 one-shot, 3 8-bit, 7 start
  u32 destination = 0;
  u16 length = 0;  // words
  u16 timer_reload = 0;
  u32 timer = 0;
  u32 captured = 0;
  u8 fifo[16] = {};
  u32 fifo_read = 0;   // words
  u32 fifo_write = 0;  // bytes
  u32 write_offset = 0;
  u32 fifo_count = 0;
};

struct SpuFrame {
  u16 left = 0x200;
  u16 right = 0x200;
  bool operator==(const SpuFrame&) const = default;
};

// The sound unit's register range, from the first channel to the second capture unit.
inline constexpr u32 kSpuBegin = io::kSound0cnt;
inline constexpr u32 kSpuEnd = io::kSndcap1len + 4;

struct Spu {
  SpuChannel channels[16];
  SpuCapture captures[2];
  u16 soundcnt = 0;
  u16 soundbias = 0;
  u8 master_volume = 0;
  u8 powered = 0;

  // The step state: what the machine's sound step keeps between steps.
  AudioSink* sink = nullptr;  // not owned
  bool step_scheduled = false;
  u64 scheduled_cycle = 0;
  u64 next_frame_step = 1;
  SoundLog* sound_log = nullptr;  // not owned
  u32 current_step = 0;
  u8 logged_power = 1;
  u16 held_left = 0x200;
  u16 held_right = 0x200;

  void init();
  u32 read_register(u32 address, u32 width) const;
  void write_register(u32 address, u32 width, u32 value);
  bool idle() const;
  SpuFrame idle_output() const;

  SpuFrame mix(SpuMemory& memory);
  s32 channel_output(u32 n, SpuMemory& memory);
  void capture_step(u32 unit, s32 value, SpuMemory& memory);
  void capture_push(u32 unit, u8 byte, SpuMemory& memory);

  void start_channel(u32 n, SpuMemory& memory);
  void advance_channel(u32 n, u32 kind, SpuMemory& memory);
  void end_channel(u32 n);

 private:
  void write_channel_control(SpuChannel& ch, u32 value);
  void write_capture_control(u32 unit, u8 value);
  void advance_pcm(u32 n, u32 kind, SpuMemory& memory);
  void advance_adpcm(u32 n, SpuMemory& memory);
  void fetch_block(SpuChannel& ch, SpuMemory& memory);
  // 1, 2 or 4 bytes from the channel's FIFO, little endian; 0 when it runs dry.
  u32 take(SpuChannel& ch, u32 bytes, SpuMemory& memory);
  s16 read_pcm8(SpuChannel& ch, SpuMemory& memory) {
    return static_cast<s16>(static_cast<s8>(take(ch, 1, memory)) * 256);
  }
  s16 read_pcm16(SpuChannel& ch, SpuMemory& memory) { return static_cast<s16>(take(ch, 2, memory)); }
  u32 read_adpcm_header(SpuChannel& ch, SpuMemory& memory) { return take(ch, 4, memory); }
  u8 read_adpcm_byte(SpuChannel& ch, SpuMemory& memory) { return static_cast<u8>(take(ch, 1, memory)); }
};

struct StateMix;
// The chip's global state, its 16 channels and its capture units, for the state hash.
void mix_sound_state(StateMix& h, const Spu& spu);

}  // namespace mvale
