/*
 * Drives the sound hardware through ARM7 register stores and checks what reaches the log, the
 * audio sink and the step counters. The sound chip moves in steps of 1024 cycles, and each step
 * gives one stereo frame. While the output cannot change, no events are queued and the missing
 * frames are handed over in bulk, so several tests call flush_audio_sink before they count. The
 * fixture clears the other events and run_to sets the clock itself.
 */
#include "system/sound.h"

#include <gtest/gtest.h>

#include <cstring>

#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

using testing_support::MachineTest;

class Sound : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    clear_events(*machine);  // only sound events
  }
  void run_to(u64 cycle) {
    while (next_event_time(*machine) <= cycle) advance(*machine);
    // With no event queued, advance is never called, so the clock is moved here. The max keeps it
    // from going back.
    machine->clock = std::max(machine->clock, cycle);
  }
  void store(u32 address, u32 width, u32 value) { write(arm7(), address, width, value); }
};

struct CountingSink : AudioSink {
  // Both ways of pushing end in push_frames, so single and bulk frames share one count.
  void push_frame(u32 l, u32 r) override { push_frames(1, l, r); }
  void push_frames(u64 count, u32 l, u32 r) override {
    frames += count;
    last = {static_cast<u16>(l), static_cast<u16>(r)};
  }
  bool paced() const override { return is_paced; }
  u64 frames = 0;
  SpuFrame last;
  bool is_paced = false;
};

TEST_F(Sound, GuestStoresAreLoggedAsTheGuestMadeThemThenPerRow) {
  SoundLog log;
  set_sound_log(*machine, &log);
  machine->clock = 5000;
  store(0x04000418, 2, 0x1234);
  store(0x04000428, 4, 0x00405678);
  // The kind is a code plus 256 times the width in bytes: 5 for the guest's own store, 0 for each
  // register row it touches. The second field is the step, 5 here because clock 5000 falls before
  // 5 x 1024 = 5120. The 4-byte store covers two 16-bit rows and so leaves three records.
  const SoundLog want = {{5 + 512, 5, 0x04000418, 0x1234},
                         {0 + 512, 5, 0x04000418, 0x1234},
                         {5 + 1024, 5, 0x04000428, 0x00405678},
                         {0 + 512, 5, 0x04000428, 0x5678},
                         {0 + 512, 5, 0x0400042A, 0x0040}};
  EXPECT_EQ(log, want);
  EXPECT_EQ(machine->spu.captures[0].timer_reload, 0x1234);
  // The loop start is kept in bytes but written in words: 0x40 x 4 = 0x100.
  EXPECT_EQ(machine->spu.channels[2].loop_start, 0x100u);
  log.clear();
  store(0x04000400, 1, 0x7F);  // a byte of a merged row: logged whole
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], (SoundLogRecord{0 + 1024, 5, 0x04000400, 0x7F}));
  EXPECT_EQ(read(arm7(), 0x04000400, 4), 0x7Fu);
}

TEST_F(Sound, AnIdleChipFeedsACollectingSinkOnlyAtTheFlush) {
  CountingSink sink;
  machine->clock = 10 * 1024 + 5;
  set_audio_sink(*machine, &sink);
  EXPECT_EQ(pending_events(*machine), 0u);
  run_to(1000 * 1024 + 7);
  EXPECT_EQ(sink.frames, 0u);
  flush_audio_sink(*machine);
  EXPECT_EQ(sink.frames, 990u);  // steps 11 to 1000
  EXPECT_EQ(sink.last, (SpuFrame{0x200, 0x200}));
  // The 990 frames were repeated from the idle output without mixing any of them.
  EXPECT_EQ(machine->sound_mixer_steps, 0u);
}

TEST_F(Sound, PowerOffChangesTheIdleOutputWithOneStep) {
  CountingSink sink;
  store(0x04000504, 4, 0x300);
  set_audio_sink(*machine, &sink);
  run_to(20 * 1024);
  flush_audio_sink(*machine);
  EXPECT_EQ(sink.last, (SpuFrame{0x300, 0x300}));  // the bias change took one step
  const u64 steps = machine->sound_mixer_steps;
  EXPECT_EQ(steps, 1u);
  store(0x04000304, 2, 0);
  run_to(40 * 1024);
  // Cutting the power changes the idle level from 0x300 to 0x200, which takes one mixed step. The
  // other frames are repeats, so two steps account for all 40.
  EXPECT_EQ(machine->sound_mixer_steps, steps + 1);
  EXPECT_EQ(sink.last, (SpuFrame{0x200, 0x200}));
  flush_audio_sink(*machine);
  EXPECT_EQ(sink.frames, 40u);
  EXPECT_EQ(machine->sound_steps_taken_with_the_master_disabled, 2u);
}

TEST_F(Sound, ALogNotesTheCircuitOffAtItsFirstStepOnly) {
  for (u16 power : {u16{1}, u16{0}}) {
    make({});
    // make gives a machine with its own queue, so SetUp's clearing has to be repeated.
    clear_events(*machine);
    machine->power.powcnt2 = power;
    SoundLog log;
    set_sound_log(*machine, &log);
    run_to(3 * 1024);
    u64 power_records = 0;
    for (const SoundLogRecord& r : log) power_records += r.kind == kLogPower ? 1 : 0;
    EXPECT_EQ(power_records, power == 0 ? 1u : 0u);
    if (power == 0) EXPECT_EQ(log[0], (SoundLogRecord{kLogPower, 1, 0, 0}));
    set_sound_log(*machine, nullptr);
  }
}

TEST_F(Sound, AChannelInMainRamPlaysThroughTheMachineAndItsReadsAreLogged) {
  std::vector<s16> samples(64, 20000);
  // Guest address 0x02001000 is offset 0x1000 in main RAM. The 64 samples take 128 bytes, which is
  // the length of 32 words stored below.
  std::memcpy(machine->ds_memory->host() + kDsMainRam + 0x1000, samples.data(), 128);
  SoundLog log;
  WavSink sink;
  set_sound_log(*machine, &log);
  set_audio_sink(*machine, &sink);
  store(0x04000500, 2, 0x807F);
  store(0x04000404, 4, 0x02001000);
  store(0x04000408, 2, 0xFE00);
  store(0x0400040C, 4, 32);
  // The start bit goes in last, once the source, timer and length are in place.
  store(0x04000400, 4, 0xA840007F);  // PCM16, looping, centre
  run_to(100 * 1024);
  flush_audio_sink(*machine);
  EXPECT_EQ(machine->sound_channel_starts, 1u);
  EXPECT_EQ(sink.samples.size(), 2 * 100u);
  // The product is 156.25, cut to 156. Both volumes of 127 count as 128, and the centre pan as 64
  // of 128.
  EXPECT_EQ(sink.samples.back(), sink_sample(0x200 + 156));  // 20000 x 16 x 128 x 64 / 1024 x 128 / 2^21
  bool read_logged = false;
  // 20000 is 0x4E20, and one 32-bit read fetches two samples.
  for (const SoundLogRecord& r : log) read_logged |= r.kind == kLogRead && r.a == 0x02001000 && r.b == 0x4E204E20;
  EXPECT_TRUE(read_logged);
  EXPECT_FALSE(sound_idle(*machine));
  // A looping channel never ends by itself, so the chip goes idle only after this store.
  store(0x04000400, 4, 0);
  run_to(102 * 1024);
  EXPECT_TRUE(sound_idle(*machine));
  set_audio_sink(*machine, nullptr);
  set_sound_log(*machine, nullptr);
}

}  // namespace
}  // namespace mvale
