#include "host/program_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mvale::host {

std::filesystem::path executable_directory() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buffer).parent_path();
}

StreamKind stream_kind(int fd) {
  if (::fcntl(fd, F_GETFD) < 0) return StreamKind::closed;
  struct stat status{};
  if (::fstat(fd, &status) != 0) return StreamKind::closed;
  if (::isatty(fd)) return StreamKind::terminal;
  if (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode)) return StreamKind::captured;
  return StreamKind::other;
}

bool reopen_stream(int fd, const std::filesystem::path& file, bool for_writing) {
  const int flags = for_writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
  const int opened = ::open(file.c_str(), flags | O_CLOEXEC, 0666);
  if (opened < 0) return false;
  if (opened == fd) {
    // It took the closed slot itself; it must survive exec like any standard stream.
    ::fcntl(fd, F_SETFD, 0);
    return true;
  }
  int result;
  do {
    result = ::dup2(opened, fd);
  } while (result < 0 && errno == EINTR);
  ::close(opened);
  return result == fd;
}

}  // namespace mvale::host
