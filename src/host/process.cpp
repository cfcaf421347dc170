#include "host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace mvale::host {
namespace {

// Finds "Name:   1234 kB" and returns the byte count; false when absent or malformed.
bool status_field_kib(std::string_view text, std::string_view name, std::uint64_t& bytes) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    std::size_t i = name.size() + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
      if (value > (UINT64_MAX - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    if (digits == 0 || line.substr(i) != " kB") return false;
    if (value > UINT64_MAX / 1024) return false;
    bytes = value * 1024;
    return true;
  }
  return false;
}

}  // namespace

MemoryCounters parse_memory_counters(std::string_view text) {
  MemoryCounters counters;
  std::uint64_t anon = 0, swap = 0, hwm = 0;
  if (!status_field_kib(text, "RssAnon", anon) || !status_field_kib(text, "VmHWM", hwm)) return counters;
  status_field_kib(text, "VmSwap", swap);  // absent when the kernel has no swap accounting
  counters.ok = true;
  counters.private_bytes = anon + swap;
  counters.peak_bytes = hwm;
  return counters;
}

MemoryCounters read_memory_counters() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[8192];
  std::size_t used = 0;
  while (used < sizeof buffer) {
    ssize_t got = ::read(fd, buffer + used, sizeof buffer - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return parse_memory_counters(std::string_view(buffer, used));
}

int fork_child(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid != 0) return static_cast<int>(pid);
  int code = 0;
  try {
    body();
  } catch (...) {
    code = 1;
  }
  _exit(code);
}

bool kill_child(int pid) {
  if (::kill(pid, SIGKILL) != 0) return false;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid;
}

ChildNotes::ChildNotes() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = ends[0];
  write_end_ = ends[1];
}

ChildNotes::~ChildNotes() {
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

void ChildNotes::send(char note) const {
  while (::write(write_end_, &note, 1) < 0 && errno == EINTR) {
  }
}

void ChildNotes::close_sending() {
  if (write_end_ >= 0) ::close(write_end_);
  write_end_ = -1;
}

bool ChildNotes::wait(char& note) const {
  for (;;) {
    pollfd ready{.fd = read_end_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const ssize_t got = ::read(read_end_, &note, 1);
    if (got == 1) return true;
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) return false;
  }
}

std::string ChildNotes::waiting() const {
  std::string notes;
  char buffer[64];
  for (;;) {
    const ssize_t got = ::read(read_end_, buffer, sizeof buffer);
    if (got > 0) {
      notes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return notes;
    }
  }
}

bool process_exists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace mvale::host
