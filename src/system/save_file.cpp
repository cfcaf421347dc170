/*
 * Reads, replaces and imports the save file, and runs the thread that writes it during play. A
 * write goes to a .tmp file that is flushed and then renamed over the save, under a lock on the
 * folder. SaveWriter keeps two buffers: request copies the newest image into the pending one under
 * the mutex, and the thread swaps it into its own and writes with the mutex released. A failed
 * image is held and tried again after growing delays until it is written, a newer one takes its
 * place, or the writer is stopped. queue_backup_save feeds the writer from the emulated flash.
 */
#include "system/save_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <format>
#include <utility>

#include "common/failure.h"
#include "common/file.h"
#include "host/error_text.h"
#include "host/file.h"
#include "system/machine.h"

namespace mvale {
namespace {

enum class PathStatus { exists, missing, error };

// ENOENT and ENOTDIR: the file or a folder on its path is not there.
PathStatus status_of(const std::filesystem::path& path, int& error) {
  // `error` is set only when stat fails; callers read it for PathStatus::error.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return PathStatus::exists;
  error = errno;
  return error == ENOENT || error == ENOTDIR ? PathStatus::missing : PathStatus::error;
}

// Appends to the full name instead of replacing the extension: game.sav gives game.sav.tmp, in the
// same folder, so the later rename stays within it.
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

// A bare file name has an empty parent path, which cannot be opened as a folder; "." stands in for
// it.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

void create_save_folder(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) fail("cannot create the save folder for {}: {}", display_path(path), error.message());
}

// The file a save path names: the path itself, or the file its symbolic link (or
// chain of links) leads to, so that a write replaces that file and leaves the link
// alone. A link that leads nowhere is refused: the save it meant is not there.
std::filesystem::path save_target(const std::filesystem::path& path) {
  if (!host::link_status(path).is_symlink) return path;
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  if (!error) return target;
  // A second error code, so that reading the link for the message does not overwrite the reason
  // being reported.
  std::error_code ignored;
  fail("the save {} is a symbolic link to {}, which cannot be reached ({})", display_path(path),
       display_path(std::filesystem::read_symlink(path, ignored)), error.message());
}

host::FileDescriptor lock_save_folder(const std::filesystem::path& path) {
  host::FileDescriptor lock = host::lock_folder(folder_of(path));
  if (!lock.valid()) fail("cannot lock the save folder for {}: {}", display_path(path), host::errno_text(errno));
  return lock;
}

// The write itself, with the folder's lock held by the caller.
void write_locked(const std::filesystem::path& path, ByteSpan image) {
  const std::filesystem::path temporary = with_suffix(path, ".tmp");
  host::FileDescriptor file = host::create_or_truncate_file(temporary);
  if (!file.valid()) {
    // errno is copied before the message is built, since the calls made for that could change it.
    const int error = errno;
    fail("cannot write {} ({})", display_path(temporary), host::errno_text(error));
  }
  auto remove_temporary = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  };
  // The data must be on the disk before the rename; otherwise a power loss could leave the new
  // name on an incomplete file.
  bool written = host::write_all(file.get(), image.data(), image.size()) && host::sync_file(file.get());
  // close_file stands first so that it runs even after a failed write; its own failure counts as a
  // failed write too.
  written = host::close_file(file) && written;
  if (!written) {
    remove_temporary();
    fail("cannot write and flush {}", display_path(temporary));
  }
  if (!host::rename_path(temporary, path)) {
    int error = errno;
    remove_temporary();
    fail("cannot replace {}: {}", display_path(path), host::errno_text(error));
  }
  // The rename is an entry in the folder, so the folder is flushed as well. A failure here is
  // reported although the new file is already in place.
  if (!host::sync_folder(folder_of(path)))
    fail("cannot flush the save folder of {}: {}", display_path(path), host::errno_text(errno));
}

}  // namespace

Bytes read_save_file(const std::filesystem::path& given, bool must_exist) {
  const std::filesystem::path path = save_target(given);
  int error = 0;
  switch (status_of(path, error)) {
    case PathStatus::missing:
      if (must_exist) fail("the save {} does not exist", display_path(path));
      // 0xFF is what erased flash reads as, so the game finds an empty backup chip.
      return Bytes(kSaveFileSize, 0xFF);
    case PathStatus::error: fail("cannot check the save {}: {}", display_path(path), host::errno_text(error));
    case PathStatus::exists: break;
  }
  InputFile file(path);
  if (file.size() != kSaveFileSize)
    fail(
        "{} is {} bytes: this game's backup chip is a 2 Mbit flash, a raw .sav of exactly {} bytes (flash cart "
        "and emulator .sav files are that; a file with a header or footer, as some emulators' own formats have, "
        "is not)",
        display_path(path), file.size(), kSaveFileSize);
  Bytes image(kSaveFileSize);
  file.read_at(0, image);
  return image;
}

void write_save_file(const std::filesystem::path& given, ByteSpan image) {
  if (image.size() != kSaveFileSize) fail("cannot replace {} with a {}-byte save", display_path(given), image.size());
  const std::filesystem::path path = save_target(given);
  // The folder has to exist before it can be locked, and the lock comes before the .tmp file is
  // touched.
  create_save_folder(path);
  host::FileDescriptor lock = lock_save_folder(path);
  write_locked(path, image);
}

void import_save(const std::filesystem::path& source, const std::filesystem::path& given) {
  // The source is read and its size checked before anything is changed, so a bad import leaves
  // both the save and its .bak alone.
  Bytes image = read_save_file(source, true);
  const std::filesystem::path current = save_target(given);
  create_save_folder(current);
  // One lock spans the backup and the replacement, so no other process using it can write in
  // between. That is why write_locked is called below and not write_save_file, which takes the
  // lock itself.
  host::FileDescriptor lock = lock_save_folder(current);
  int error = 0;
  switch (status_of(current, error)) {
    case PathStatus::exists:
      // The current save is copied whatever its size, up to 1 GiB, so even one that read_save_file
      // would refuse is kept.
      try {
        // Flushed to the disk before the save it keeps is replaced.
        replace_file(with_suffix(current, ".bak"), read_file(current, u64{1} << 30));
      } catch (const Failure& failure) {
        fail("the save in use ({}) could not be kept as .bak: {}", display_path(current), failure.what());
      }
      break;
    case PathStatus::missing: break;
    case PathStatus::error:
      fail("cannot check the current save {}: {}", display_path(current), host::errno_text(error));
  }
  write_locked(current, image);
}

SaveWriter::SaveWriter(const std::filesystem::path& path, u32 first_retry_ms, u32 longest_retry_ms)
    : path_(save_target(path)),
      first_retry_ms_(first_retry_ms),
      longest_retry_ms_(longest_retry_ms),
      delay_ms_(first_retry_ms) {
  // Reserving both buffers up front means a request with a full-size image allocates nothing while
  // it holds the mutex. The thread starts last, when the members it uses are ready.
  pending_image_.reserve(kSaveFileSize);
  write_image_.reserve(kSaveFileSize);
  thread_ = std::thread(&SaveWriter::run, this);
}

SaveWriter::~SaveWriter() { end_thread(); }

void SaveWriter::request(ByteSpan image) {
  {
    std::lock_guard lock(mutex_);
    pending_image_.assign(image.begin(), image.end());
    pending_ = true;
    ++stats_.requests;
  }
  wakeup_.notify_all();
}

SaveStats SaveWriter::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::string SaveWriter::warning_text() const {
  std::lock_guard lock(mutex_);
  if (!stats_.failing) return {};
  return std::format("THE SAVE IS NOT WRITTEN: {} (trying again)", stats_.last_error);
}

// Joining first makes the returned counts final.
SaveStats SaveWriter::stop() {
  end_thread();
  return stats();
}

// May run more than once: after a join or a detach the thread is no longer joinable, so the
// destructor can follow stop or stop_within.
void SaveWriter::end_thread() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  wakeup_.notify_all();
  if (thread_.joinable()) thread_.join();
}

SaveStats SaveWriter::stop_within(u32 limit_ms) {
  std::unique_lock lock(mutex_);
  stop_requested_ = true;
  wakeup_.notify_all();
  // The wait releases the mutex, which the writer thread needs to finish its attempts and set
  // `finished_`.
  bool done = wakeup_.wait_for(lock, std::chrono::milliseconds(limit_ms), [this] { return finished_; });
  SaveStats result = stats_;
  lock.unlock();
  if (!thread_.joinable()) return result;
  if (done)
    thread_.join();
  else
    thread_.detach();  // the process ends; the write goes on or dies with it
  return result;
}

// Entered and left with the mutex held. It is released for the disk write, which can use
// `write_image_` without it because only the writer thread touches that buffer.
bool SaveWriter::attempt(std::unique_lock<std::mutex>& lock, bool final) {
  lock.unlock();
  std::string error;
  try {
    write_save_file(path_, write_image_);
  } catch (const std::exception& failure) {
    error = failure.what();
    if (error.empty()) error = "an unknown error";
  }
  lock.lock();
  if (error.empty()) {
    ++stats_.writes;
    bool was_failing = stats_.failing;
    stats_.failing = false;
    stats_.last_error.clear();
    held_ = false;
    delay_ms_ = first_retry_ms_;
    if (was_failing) {
      // Messages are printed with the mutex released, so a slow stderr does not block request or
      // stats.
      lock.unlock();
      std::fprintf(stderr, "save: written to %s after the earlier failures\n", display_path(path_).c_str());
      lock.lock();
    }
    return true;
  }
  ++stats_.failures;
  stats_.failing = true;
  stats_.last_error = error;
  // An image that fails after a stop was asked for is not held, so the thread can end instead of
  // trying again.
  held_ = !final && !stop_requested_;
  u32 announced = delay_ms_;
  bool held = held_;
  lock.unlock();
  if (held)
    std::fprintf(stderr, "save: NOT written: %s (trying again in %u ms)\n", error.c_str(), announced);
  else
    std::fprintf(stderr, "save: NOT written: %s\n", error.c_str());
  lock.lock();
  return false;
}

void SaveWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bool take = false;
    bool final = false;
    if (held_) {
      // With an image held, the thread wakes for a newer image, a stop or the end of the delay,
      // and only the last counts as a retry.
      if (!pending_ && !stop_requested_) {
        bool woken = wakeup_.wait_for(lock, std::chrono::milliseconds(delay_ms_),
                                      [this] { return pending_ || stop_requested_; });
        if (!woken) {
          ++stats_.retries;
          // The wait that follows this attempt, should it fail too.
          delay_ms_ = std::min(delay_ms_ * 2, longest_retry_ms_);
          attempt(lock, false);
          continue;
        }
      }
      // A newer image replaces the held one, even during a stop. The delay is not reset, as the
      // disk may still be failing.
      if (pending_) {
        take = true;
      } else {
        final = true;
      }
    } else {
      wakeup_.wait(lock, [this] { return pending_ || stop_requested_; });
      // A stop is obeyed only once no image is pending, so a last request still gets its attempt.
      if (!pending_) break;
      take = true;
    }
    if (take) {
      std::swap(pending_image_, write_image_);
      pending_ = false;
      held_ = false;
      attempt(lock, false);
      continue;
    }
    if (final) {
      attempt(lock, true);
      break;
    }
  }
  // Set under the mutex so that stop_within cannot miss it between its check and its wait.
  finished_ = true;
  lock.unlock();
  wakeup_.notify_all();
}

void queue_backup_save(SaveWriter& writer, Machine& m, bool force) {
  CardSlot& card = m.card;
  if (!card.flash_changed) return;
  // In the middle of a flash command the image is not offered; `flash_changed` stays set, so a
  // later call offers it.
  if (!force && card.spi_state != FlashSpiState::command) return;
  writer.request(card.flash);
  // Cleared after request has copied the flash, so later changes to it mark a new image.
  card.flash_changed = false;
}

}  // namespace mvale
