#include "host/signal_safe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mvale::host {
namespace {

// Creates the missing folders above a path.
void make_parent_folders(const char* path) noexcept {
  char folder[4096];
  std::size_t length = std::strlen(path);
  if (length >= sizeof(folder)) return;
  std::memcpy(folder, path, length + 1);
  for (std::size_t i = 1; i < length; ++i) {
    if (folder[i] != '/') continue;
    folder[i] = '\0';
    mkdir(folder, 0755);
    folder[i] = '/';
  }
}

}  // namespace

void write_all_to(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void replace_file_now(const char* path, const char* partial, std::string_view text) noexcept {
  int fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    make_parent_folders(partial);
    fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;
  write_all_to(fd, text);
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (synced) rename(partial, path);
}

void wait_forever() noexcept {
  for (;;) pause();
}

void exit_now(int code) noexcept { _exit(code); }

}  // namespace mvale::host
