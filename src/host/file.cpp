#include "host/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace mvale::host {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { reset(); }

int FileDescriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileDescriptor open_for_reading(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

std::size_t longest_name(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 0;
}

bool kind_of_file(int fd, const char*& kind) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode))
    kind = "";
  else if (S_ISFIFO(st.st_mode))
    kind = "a named pipe";
  else if (S_ISSOCK(st.st_mode))
    kind = "a socket";
  else if (S_ISCHR(st.st_mode))
    kind = "a character device";
  else if (S_ISBLK(st.st_mode))
    kind = "a block device";
  else if (S_ISDIR(st.st_mode))
    kind = "a folder";
  else
    kind = "not a regular file";
  return true;
}

FileDescriptor create_new_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

FileDescriptor create_or_truncate_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

bool close_file(FileDescriptor& file) {
  // close is not retried on EINTR: the descriptor is gone either way on Linux.
  return ::close(file.release()) == 0;
}

FileDescriptor lock_folder(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  FileDescriptor owned(fd);
  if (!owned.valid()) return owned;
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    owned.reset();
    errno = error;
  }
  return owned;
}

bool write_all(int fd, const void* data, std::size_t count) {
  const char* at = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t done = ::write(fd, at, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    at += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

bool sync_file(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool sync_folder(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  FileDescriptor owned(fd);
  return sync_file(fd);
}

bool sync_file_system(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  FileDescriptor owned(fd);
  return ::syncfs(fd) == 0;
}

bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool volume_of(const std::filesystem::path& path, Volume& volume) {
  struct statvfs status{};
  if (::statvfs(path.c_str(), &status) != 0) return false;
  volume.available_bytes = std::uint64_t{status.f_bavail} * status.f_frsize;
  volume.runs_programs = (status.f_flag & ST_NOEXEC) == 0;
  return true;
}

int process_id() { return static_cast<int>(::getpid()); }

bool file_size(int fd, std::uint64_t& size) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    // Pipes and directories have no meaningful size to read up to.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

ssize_t read_at(int fd, void* out, std::size_t count, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, out, count, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

LinkStatus link_status(const std::filesystem::path& path) {
  LinkStatus status;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return status;
  status.exists = true;
  status.is_symlink = S_ISLNK(st.st_mode);
  status.is_regular = S_ISREG(st.st_mode);
  status.is_directory = S_ISDIR(st.st_mode);
  status.hard_links = static_cast<std::uint64_t>(st.st_nlink);
  return status;
}

}  // namespace mvale::host
