#pragma once
// The sound log file ("NSLG" version 1: a 16-byte header, then 16-byte records),
// and the memories that run the mixer apart from a machine: a scenario's own RAM,
// and the replay of a recorded run's reads and writes.
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/spu.h"

namespace mvale {

// Fails with "too many sound log records"; OutputFile's errors pass through.
void write_sound_log(const std::filesystem::path& path, const SoundLog& log, u32 flags);
// The records of a log file; a file that is not one fails with a sentence naming it.
SoundLog read_sound_log(const std::filesystem::path& path);

// Main RAM replaced by an array of words (0x02000000 on, wrapping at the array's
// end); every access is logged with the step its driver sets.
class ScenarioMemory final : public SpuMemory {
 public:
  ScenarioMemory(std::vector<u32> words, SoundLog& log) : words(std::move(words)), log_(log) {}
  u32 read(u32 address) override;
  void write(u32 address, u32 value) override;

  std::vector<u32> words;
  u32 step = 0;

 private:
  u32* word(u32 address);
  SoundLog& log_;
};

// Answers the mixer from a recorded log's reads and checks its writes against the
// recorded ones, counting and describing the first mismatch.
class ReplayMemory final : public SpuMemory {
 public:
  explicit ReplayMemory(const SoundLog& log);
  u32 read(u32 address) override;
  void write(u32 address, u32 value) override;

  u32 step = 0;
  u64 read_mismatches = 0;
  u64 write_mismatches = 0;
  std::string first_message;

 private:
  std::vector<SoundLogRecord> reads_;
  std::vector<SoundLogRecord> writes_;
  std::size_t next_read_ = 0;
  std::size_t next_write_ = 0;
  std::unordered_map<u32, u32> known_;
};

struct SoundReplay {
  u64 steps = 0;
  u64 differing_frames = 0;
  u64 mismatches = 0;
  std::string first_message;
};

// A fresh chip over the log's own reads: its row and power records applied in order,
// each logged step mixed and its frame held against the recorded one.
SoundReplay replay_sound_log(const SoundLog& log);

}  // namespace mvale
