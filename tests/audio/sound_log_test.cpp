/*
 * Records a small mixer run as a sound log and checks that replaying it finds no difference, that
 * a changed record is reported with its address, and that files are read back whole or refused.
 * The log holds register writes, memory reads, capture writes and output frames in the order of
 * the run, and a replay runs the mixer again and compares it with the records.
 */
#include "audio/sound_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/failure.h"
#include "common/file.h"
#include "common/text.h"

namespace mvale {
namespace {

std::filesystem::path temp(const char* name) {
  std::filesystem::path dir = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "sound_log";
  std::filesystem::create_directories(dir);
  return dir / name;
}

// Returns the failure's text, or an empty string when the file is accepted, so a check for a
// phrase in it also fails if nothing was refused.
std::string failure_of(const std::filesystem::path& path) {
  try {
    read_sound_log(path);
  } catch (const Failure& f) {
    return f.what();
  }
  return "";
}

// A scenario's log: a looping PCM16 channel over scenario RAM, captured by unit 0.
SoundLog scenario_log() {
  SoundLog log;
  std::vector<u32> words(64);
  for (u32 i = 0; i < words.size(); ++i) words[i] = (i * 0x1111u) | (i * 0x2222u) << 16;
  ScenarioMemory memory(std::move(words), log);
  Spu spu;
  spu.init();
  auto row = [&](u32 address, u32 width, u32 value) {
    // The upper part of kind carries the write's width, 4 giving kLogRowWrite + 1024, and the
    // record is dated with the step about to be mixed.
    log.push_back({kLogRowWrite + 256 * width, memory.step + 1, address, value});
    spu.write_register(address, width, value);
  };
  row(0x04000500, 4, 0x807F);
  row(0x04000404, 4, 0x02000000);
  row(0x04000408, 2, 0xFC00);
  row(0x0400040C, 4, 32);
  row(0x04000510, 4, 0x02000080);
  row(0x04000514, 4, 8);
  row(0x04000418, 2, 0xFC00);  // channel 1's timer, copied to capture unit 0
  row(0x04000508, 4, 0x80);
  row(0x04000400, 4, 0xA840007F);
  for (u32 step = 1; step <= 200; ++step) {
    // memory appends its own reads and capture writes to the same log, so the step is set before
    // the mix, and the frame is added after it, behind the accesses that made it.
    memory.step = step;
    SpuFrame f = spu.mix(memory);
    log.push_back({kLogFrame, step, f.left, f.right});
  }
  return log;
}

TEST(SoundLog, AScenarioReplaysWithoutDifferenceAndAChangedReadIsNamed) {
  SoundLog log = scenario_log();
  SoundReplay same = replay_sound_log(log);
  EXPECT_EQ(same.steps, 200u);
  EXPECT_EQ(same.differing_frames, 0u);
  EXPECT_EQ(same.mismatches, 0u);
  EXPECT_EQ(same.first_message, "");
  u64 writes = 0;
  for (const SoundLogRecord& r : log) writes += r.kind == kLogWrite ? 1 : 0;
  EXPECT_GT(writes, 10u);

  for (SoundLogRecord& r : log)
    if (r.kind == kLogRead && r.a == 0x02000010) {
      r.a = 0x02000014;
      break;
    }
  SoundReplay changed = replay_sound_log(log);
  EXPECT_GT(changed.mismatches, 0u);
  EXPECT_TRUE(changed.first_message.starts_with("step ")) << changed.first_message;
  EXPECT_NE(changed.first_message.find(": the mixer read 0x02000010, the recorded run read 0x02000014"),
            std::string::npos)
      << changed.first_message;
}

TEST(SoundLog, FilesRoundTripAndOthersAreRefusedByName) {
  SoundLog log = scenario_log();
  const std::filesystem::path path = temp("run.nslg");
  write_sound_log(path, log, 0);
  // A 16-byte header, then 16 bytes a record.
  EXPECT_EQ(std::filesystem::file_size(path), 16 + 16 * log.size());
  EXPECT_EQ(read_sound_log(path), log);

  Bytes bytes = read_file(path, 1 << 30);
  Bytes short_one(bytes.begin(), bytes.end() - 1);
  write_file(temp("short.nslg"), short_one);
  EXPECT_NE(failure_of(temp("short.nslg")).find("short.nslg is "), std::string::npos);
  Bytes other = bytes;
  other[4] = 2;
  write_file(temp("v2.nslg"), other);
  EXPECT_NE(failure_of(temp("v2.nslg")).find("v2.nslg is not a sound log"), std::string::npos);
  write_file(temp("tiny.nslg"), Bytes{'N', 'S'});
  EXPECT_NE(failure_of(temp("tiny.nslg")).find("tiny.nslg is not a sound log"), std::string::npos);
}

TEST(SoundLog, ReplayMemoryReportsAWrongCaptureWrite) {
  SoundLog log = {{kLogWrite, 7, 0x02000100, 5}, {kLogRead, 7, 0x02000000, 9}};
  ReplayMemory memory(log);
  memory.step = 7;
  EXPECT_EQ(memory.read(0x02000004), 0u);  // nothing known there yet
  // The wrong read above does not use up the recorded one, so this read still matches and the
  // count stays at 1.
  EXPECT_EQ(memory.read(0x02000000), 9u);
  memory.write(0x02000100, 6);
  EXPECT_EQ(memory.read_mismatches, 1u);
  EXPECT_EQ(memory.write_mismatches, 1u);
  // The later write mismatch leaves this message alone: the first one is kept.
  EXPECT_EQ(memory.first_message, "step 7: the mixer read 0x02000004, the recorded run read 0x02000000");
  ReplayMemory writes(log);
  writes.write(0x02000104, 5);
  EXPECT_EQ(writes.first_message,
            "step 0: a capture unit wrote 0x00000005 to 0x02000104, not what the recorded run wrote");
  EXPECT_EQ(writes.read(0x02000104), 5u);  // what was written is remembered
  // Remembering the value does not excuse the read: the recorded run never read this address, so
  // it still counts as a mismatch.
  EXPECT_EQ(writes.read_mismatches, 1u);
}

}  // namespace
}  // namespace mvale
