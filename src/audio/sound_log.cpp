/*
 * Stores sound logs as little-endian files and runs the mixer against memories that log or replay
 * its accesses. ScenarioMemory appends every access to a log; ReplayMemory takes such records back
 * as two queues, one of reads and one of writes. replay_sound_log walks a log in order, applies
 * its register and power records to a new Spu and mixes once per frame record, with ReplayMemory
 * answering the mixer.
 */
#include "audio/sound_log.h"

#include <cstring>
#include <format>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"

namespace mvale {
namespace {

constexpr u32 kHeaderBytes = 16;
constexpr u32 kRecordBytes = 16;
constexpr u32 kVersion = 1;

}  // namespace

void write_sound_log(const std::filesystem::path& path, const SoundLog& log, u32 flags) {
  if (log.size() > 0xFFFFFFFF) fail("too many sound log records");
  OutputFile out(path);
  u8 header[kHeaderBytes];
  put_tag(header, "NSLG");
  put_le32(header + 4, kVersion);
  put_le32(header + 8, static_cast<u32>(log.size()));
  put_le32(header + 12, flags);
  out.write(header);
  // In pieces, so a long log needs no second copy.
  u8 block[kRecordBytes * 4096];
  for (std::size_t i = 0; i < log.size();) {
    std::size_t n = std::min<std::size_t>(log.size() - i, 4096);
    for (std::size_t k = 0; k < n; ++k) {
      const SoundLogRecord& r = log[i + k];
      u8* p = block + kRecordBytes * k;
      put_le32(p, r.kind);
      put_le32(p + 4, r.step);
      put_le32(p + 8, r.a);
      put_le32(p + 12, r.b);
    }
    out.write(ByteSpan(block, kRecordBytes * n));
    i += n;
  }
  out.close();
}

SoundLog read_sound_log(const std::filesystem::path& path) {
  InputFile in(path);
  u8 header[kHeaderBytes];
  if (in.size() < kHeaderBytes) fail("{} is not a sound log: it is shorter than its header", path.string());
  in.read_at(0, header);
  if (std::memcmp(header, "NSLG", 4) != 0 || le32(header + 4) != kVersion)
    fail("{} is not a sound log of version 1 (\"NSLG\", 1)", path.string());
  const u64 count = le32(header + 8);
  // The count comes from the file, so it is held against the real size before the log is
  // allocated: 2 records need exactly 16 + 2 x 16 = 48 bytes.
  if (in.size() != kHeaderBytes + count * kRecordBytes)
    fail("{} is {} bytes long, but a sound log of {} records is {}", path.string(), in.size(), count,
         kHeaderBytes + count * kRecordBytes);
  SoundLog log(count);
  Bytes block;
  for (u64 i = 0; i < count;) {
    u64 n = std::min<u64>(count - i, 4096);
    block.resize(n * kRecordBytes);
    in.read_at(kHeaderBytes + i * kRecordBytes, block);
    for (u64 k = 0; k < n; ++k) {
      const u8* p = block.data() + kRecordBytes * k;
      log[i + k] = {le32(p), le32(p + 4), le32(p + 8), le32(p + 12)};
    }
    i += n;
  }
  return log;
}

u32* ScenarioMemory::word(u32 address) {
  // The subtraction is unsigned, so an address below 0x02000000 wraps to a huge value and one
  // comparison covers both ends. With 4 words, 0x02000014 is word 5 % 4 = 1.
  if (address - 0x02000000 >= 0x01000000 || words.empty()) return nullptr;
  return &words[((address - 0x02000000) / 4) % words.size()];
}

u32 ScenarioMemory::read(u32 address) {
  const u32* w = word(address);
  const u32 value = w != nullptr ? *w : 0;
  // Logged even when the address lies outside the array and reads as 0.
  log_.push_back({kLogRead, step, address, value});
  return value;
}

void ScenarioMemory::write(u32 address, u32 value) {
  log_.push_back({kLogWrite, step, address, value});
  if (u32* w = word(address)) *w = value;
}

ReplayMemory::ReplayMemory(const SoundLog& log) {
  for (const SoundLogRecord& r : log) {
    if (r.kind == kLogRead) reads_.push_back(r);
    if (r.kind == kLogWrite) writes_.push_back(r);
  }
}

u32 ReplayMemory::read(u32 address) {
  if (next_read_ < reads_.size() && reads_[next_read_].a == address) {
    // The queue moves on only when the address matches. An extra read by the mixer therefore costs
    // one mismatch, while a read it leaves out holds up the queue until that address is asked for.
    const u32 value = reads_[next_read_++].b;
    known_[address] = value;
    return value;
  }
  ++read_mismatches;
  if (first_message.empty())
    first_message = std::format(
        "step {}: the mixer read 0x{:08x}, the recorded run read {}", step, address,
        next_read_ < reads_.size() ? std::format("0x{:08x}", reads_[next_read_].a) : std::string("nothing more"));
  // Without a match the best answer is the value last read or written at this address, or 0 if
  // there was none.
  auto known = known_.find(address);
  return known != known_.end() ? known->second : 0;
}

void ReplayMemory::write(u32 address, u32 value) {
  if (next_write_ >= writes_.size() || writes_[next_write_].a != address || writes_[next_write_].b != value) {
    ++write_mismatches;
    if (first_message.empty())
      first_message = std::format("step {}: a capture unit wrote 0x{:08x} to 0x{:08x}, not what the recorded run wrote",
                                  step, value, address);
  }
  // Unlike the reads, the write queue advances after a mismatch too, so one wrong value does not
  // shift the comparison of later writes.
  if (next_write_ < writes_.size()) ++next_write_;
  known_[address] = value;
}

SoundReplay replay_sound_log(const SoundLog& log) {
  SoundReplay result;
  Spu spu;
  spu.init();
  ReplayMemory memory(log);
  std::string frame_message;
  for (const SoundLogRecord& r : log) {
    switch (r.kind & 0xFF) {
      // A row record's kind holds the access width in bytes above its low byte, hence the mask in
      // the switch.
      case kLogRowWrite: spu.write_register(r.a, r.kind >> 8, r.b); break;
      case kLogPower: spu.powered = static_cast<u8>(r.b & 1); break;
      case kLogFrame: {
        // Set before mixing so that a mismatch message names the step being mixed.
        memory.step = r.step;
        spu.current_step = r.step;
        const SpuFrame frame = spu.mix(memory);
        ++result.steps;
        if (frame.left != r.a || frame.right != r.b) {
          ++result.differing_frames;
          if (frame_message.empty())
            frame_message = std::format("step {}: the mixer gave ({}, {}), the recorded run ({}, {})", r.step,
                                        frame.left, frame.right, r.a, r.b);
        }
        break;
      }
      default: break;  // the guest's own stores are in the row records; reads and writes are the memory's
    }
  }
  result.mismatches = memory.read_mismatches + memory.write_mismatches;
  // A memory mismatch is reported ahead of a differing frame, whichever came first; differing
  // frames are counted apart from mismatches.
  result.first_message = !memory.first_message.empty() ? memory.first_message : frame_message;
  return result;
}

}  // namespace mvale
