#pragma once
// The save: the backup flash as a raw 256 KiB file on the host, read before the run
// and written back during it by a thread of its own, safely and with retries, so
// that the emulation never waits for the disk.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "common/types.h"

namespace mvale {

class Machine;

inline constexpr u32 kSaveFileSize = 0x40000;

// The image at `path`; a missing file is an erased flash unless it must exist.
Bytes read_save_file(const std::filesystem::path& path, bool must_exist);
// Replaces the save whole through `path`.tmp, or fails and leaves the old one. Holds
// an exclusive lock on the folder throughout, so two processes never share the .tmp.
void write_save_file(const std::filesystem::path& path, ByteSpan image);
// Replaces the current save with `source`, keeping the current one as .bak first.
void import_save(const std::filesystem::path& source, const std::filesystem::path& current);

struct SaveStats {
  u64 requests = 0;
  u64 writes = 0;
  u64 failures = 0;
  u64 retries = 0;
  bool failing = false;
  std::string last_error;
};

class SaveWriter {
 public:
  SaveWriter(const std::filesystem::path& path, u32 first_retry_ms, u32 longest_retry_ms);
  ~SaveWriter();
  SaveWriter(const SaveWriter&) = delete;
  SaveWriter& operator=(const SaveWriter&) = delete;

  // The newest image wins over one not yet taken.
  void request(ByteSpan image);
  SaveStats stats() const;
  // While the latest attempt failed: what the player is shown.
  std::string warning_text() const;
  // A pending image gets its attempt, a held one its final attempt; then the thread
  // ends. Not from the writer thread.
  SaveStats stop();
  // The same for a process about to end: waits at most `limit_ms` for those attempts
  // and leaves the thread behind when they take longer.
  SaveStats stop_within(u32 limit_ms);
  const std::filesystem::path& path() const { return path_; }

 private:
  void run();
  void end_thread();
  // Writes `write_image_` unlocked; true on success.
  bool attempt(std::unique_lock<std::mutex>& lock, bool final);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  Bytes pending_image_;
  Bytes write_image_;
  bool pending_ = false;
  bool stop_requested_ = false;
  bool held_ = false;
  bool finished_ = false;
  u32 first_retry_ms_;
  u32 longest_retry_ms_;
  u32 delay_ms_;
  SaveStats stats_;
  std::thread thread_;
};

// Requests the backup flash image when the game programmed or erased it since the
// last offer, and no flash command is in progress unless `force` is set.
void queue_backup_save(SaveWriter& writer, Machine& m, bool force);

}  // namespace mvale
