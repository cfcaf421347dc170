#include "host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

bool file_size(int fd, std::uint64_t& size) {
  struct stat st {};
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
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return status;
  status.exists = true;
  status.is_symlink = S_ISLNK(st.st_mode);
  status.is_regular = S_ISREG(st.st_mode);
  status.is_directory = S_ISDIR(st.st_mode);
  status.hard_links = static_cast<std::uint64_t>(st.st_nlink);
  return status;
}

}  // namespace mvale::host
