/*
 * Formats numbers and writes files with system calls and stack buffers, for use where the heap or
 * a lock may be unusable. Number text is returned by value; both file functions open through
 * create_with_folders, push the bytes through write_all_to and close. A failed open ends the work
 * without a report.
 */
#include "host/signal_safe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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
  // Cuts the path at each slash after its first character, so /a/b/c makes /a, then /a/b. The
  // result of mkdir is not looked at, since it also fails for a folder that exists.
  for (std::size_t i = 1; i < length; ++i) {
    if (folder[i] != '/') continue;
    folder[i] = '\0';
    mkdir(folder, 0755);
    folder[i] = '/';
  }
}

// Creates or truncates a file for writing, with its missing parent folders; -1 on failure.
int create_with_folders(const char* path) noexcept {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    make_parent_folders(path);
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  return fd;
}

}  // namespace

NumberText decimal_text(std::int64_t value) noexcept {
  NumberText out;
  out.length = static_cast<std::size_t>(std::to_chars(out.text, out.text + sizeof(out.text), value).ptr - out.text);
  return out;
}

NumberText decimal_text(std::uint64_t value) noexcept {
  NumberText out;
  out.length = static_cast<std::size_t>(std::to_chars(out.text, out.text + sizeof(out.text), value).ptr - out.text);
  return out;
}

NumberText hex_text(std::uint64_t value, std::size_t digits, bool prefix) noexcept {
  char hex[16];
  const std::size_t n = static_cast<std::size_t>(std::to_chars(hex, hex + sizeof(hex), value, 16).ptr - hex);
  NumberText out;
  if (prefix) {
    out.text[out.length++] = '0';
    out.text[out.length++] = 'x';
  }
  // The value 0x1f with 4 digits has n = 2, so two zeros go first and the text is 001f. Sixteen
  // digits and the prefix make 18 characters, which fit the buffer of 24.
  for (std::size_t i = n; i < digits && i < sizeof(hex); ++i) out.text[out.length++] = '0';
  for (std::size_t i = 0; i < n; ++i) out.text[out.length++] = hex[i];
  return out;
}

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

void write_file_now(const char* path, std::string_view text) noexcept {
  const int fd = create_with_folders(path);
  if (fd < 0) return;
  write_all_to(fd, text);
  close(fd);
}

void replace_file_now(const char* path, const char* partial, std::string_view text) noexcept {
  const int fd = create_with_folders(partial);
  if (fd < 0) return;
  write_all_to(fd, text);
  // Renaming before the data is on disk could leave path naming an incomplete file after a power
  // loss.
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (synced) rename(partial, path);
}

void wait_forever() noexcept {
  for (;;) pause();
}

void exit_now(int code) noexcept { _exit(code); }

std::uint64_t thread_id() noexcept { return static_cast<std::uint64_t>(::gettid()); }

}  // namespace mvale::host
