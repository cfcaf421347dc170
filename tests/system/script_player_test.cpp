/*
 * Plays small input scripts on a machine and checks at which cycle the keys, pen and microphone
 * change. The fixture parses a script body, installs it, and then advances event by event, with
 * the machine's own display events driving the script from line to line. Script frames count from
 * 1, so "at 10" means clock 9 x kCyclesPerFrame. Clips are loaded at installation, where a bad one
 * throws a Failure.
 */
#include "system/script_player.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/failure.h"
#include "common/file.h"
#include "machine_support.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

class Player : public testing_support::MachineTest {
 protected:
  void install(const std::string& body) {
    set_input_script(*machine, parse_input_script("mvale-input-script 1\n" + body, "t.txt"));
  }
  // Runs the clock event by event until `cycle`, the line-0 work done first as the run loop does.
  void run_to(u64 cycle) {
    if (machine->clock == 0 && !started_) play_script_events(*machine, 0);
    started_ = true;
    while (next_event_time(*machine) <= cycle) advance(*machine);
  }
  // The first cycle (on a line start) at which KEYINPUT reads `keys`.
  u64 when_keys(u16 keys, u64 limit) {
    for (u64 line = 0; line * kCyclesPerLine <= limit; ++line) {
      run_to(line * kCyclesPerLine);
      if (machine->keypad.keyinput == keys) return line * kCyclesPerLine;
    }
    return ~u64{0};
  }
  bool started_ = false;
};

TEST_F(Player, StatesTakeEffectAtTheirScanline) {
  install("press a 3\n");
  EXPECT_EQ(when_keys(0x03FE, 0), 0u);  // (1, 0): before any instruction runs
  make({});
  install("line 200\nkey a down\nat 2\nline 0\nkey b down\n");
  // The new machine is back at clock 0 and needs its line-0 work done again.
  started_ = false;
  EXPECT_EQ(when_keys(0x03FE, kCyclesPerFrame), 200 * kCyclesPerLine);
  EXPECT_EQ(machine->frames, 1u);  // after the first VBlank
  // KEYINPUT bits are 0 while a key is held: A clears bit 0 of 0x03FF, then B clears bit 1,
  // leaving 0x03FC.
  EXPECT_EQ(when_keys(0x03FC, 2 * kCyclesPerFrame), kCyclesPerFrame);
  EXPECT_EQ(machine->script.events_applied, 2u);
}

TEST_F(Player, APressHoldsItsFrames) {
  install("at 10\npress a 3\n");
  EXPECT_EQ(when_keys(0x03FE, 20 * kCyclesPerFrame), 9 * kCyclesPerFrame);
  // Held for frames 10, 11 and 12, the key is up again when frame 13 starts, at 12 x
  // kCyclesPerFrame.
  EXPECT_EQ(when_keys(0x03FF, 20 * kCyclesPerFrame), 12 * kCyclesPerFrame);
}

TEST_F(Player, MicrophoneEventsComeFirstAndMarksChangeNothing) {
  install("at 5\nblow 30\ntap 10 20\nmark here\n");
  run_to(4 * kCyclesPerFrame);
  const auto& sounds = machine->microphone.scheduled;
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].start, 4 * kCyclesPerFrame);
  EXPECT_EQ(sounds[0].end - sounds[0].start, 30 * kCyclesPerFrame);
  EXPECT_TRUE(machine->spi.touch.pen_down);
  // The pen position is in sixteenths of a pixel: 10 x 16 = 160.
  EXPECT_EQ(machine->spi.touch.pen_x, 160);
  // EXTKEYIN bit 6 reads 0 while the pen is down.
  EXPECT_EQ(machine->keypad.extkeyin & 0x40, 0);
  EXPECT_EQ(machine->script.next_mic_event, 1u);
}

TEST_F(Player, ClipsAreReadWhenTheScriptIsInstalled) {
  std::filesystem::path dir = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "script_player";
  std::filesystem::create_directories(dir);
  // A clip named with capitals is opened as written.
  Bytes wav = {'R', 'I', 'F', 'F', 40,  0,   0,   0,   'W',  'A',  'V', 'E', 'f', 'm',  't', ' ',
               16,  0,   0,   0,   1,   0,   1,   0,   0x80, 0x3E, 0,   0,   0,   0x7D, 0,   0,
               2,   0,   16,  0,   'd', 'a', 't', 'a', 4,    0,    0,   0,   0,   0x40, 0,   0xC0};
  // The 48 bytes are a mono 16-bit file at 0x3E80 = 16,000 Hz whose four data bytes make two
  // samples.
  write_file(dir / "Voice.wav", wav);
  write_text_file(dir / "noise.wav", "not a wave file");
  std::string voice = (dir / "Voice.wav").string();
  install("clip " + voice + " 2\n");
  ASSERT_NE(machine->script.clips[0], nullptr);
  EXPECT_EQ(machine->script.clips[0]->rate, 16000u);
  EXPECT_EQ(machine->script.clips[0]->samples.size(), 2u);
  run_to(0);
  ASSERT_EQ(machine->microphone.scheduled.size(), 1u);
  EXPECT_EQ(machine->microphone.scheduled[0].end, 4190u);  // ceil(2 x 33,513,982 / 16,000)
  std::string noise = (dir / "noise.wav").string();
  try {
    install("clip " + noise + "\n");
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "t.txt:2: the clip '" + noise + "' cannot be played: not a RIFF WAVE file");
  }
  EXPECT_EQ(machine->script.script->mic_events[0].file, voice);  // the installed script stays
  const std::string missing = (dir / "missing.wav").string();
  try {
    install("clip " + missing + "\n");
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "t.txt:2: the clip '" + missing + "' cannot be played: cannot open " +
                                               missing + " (errno 2: No such file or directory)");
  }
  // The microphone refuses a clip it could not time.
  auto silent = std::make_shared<MicClip>();
  // A clip's end is found by dividing by its rate, as in the 4190 above, so a rate of 0 gives no
  // end time.
  silent->rate = 0;
  try {
    machine->microphone.play_clip(0, silent, 1.0f);
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "microphone clip has no sample rate");
  }
}

}  // namespace
}  // namespace mvale
