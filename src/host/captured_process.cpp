/*
 * Runs a helper program with posix_spawn and collects what it prints through two pipes. start()
 * leaves the read ends and the pid in the object; finish() drains both pipes, then reaps the
 * child; the destructor kills and reaps whatever is left. The mutex guards the changes of pid_ in
 * start() and finish() against kill() on another thread.
 */
#include "host/captured_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <format>
#include <string_view>

#include "host/error_text.h"

extern char** environ;

namespace mvale::host {
namespace {

// Resets the descriptor to -1, so closing twice does nothing and finish() sees the stream as
// ended.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// posix_spawn's attributes and file actions, released however the start ends.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::filesystem::path find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  // Takes one element per round: "/usr/bin::bin:/opt/bin" tries /usr/bin and /opt/bin and skips
  // the empty and the relative one.
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty element would mean the working folder: never searched.
    if (folder.empty() || folder.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    // Folders can pass the X_OK test too, hence the regular file check; its error argument keeps
    // an unreadable element from throwing.
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

CapturedProcess::~CapturedProcess() {
  // Must come before the wait below, which would otherwise last as long as the program runs.
  kill();
  close_fd(out_);
  close_fd(err_);
  if (pid_ <= 0) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool CapturedProcess::start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            std::string& error) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the program; the dup2 copies on 1 and 2
  // lose the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = std::format("cannot make a pipe ({})", errno_text(errno));
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    error = std::format("cannot make a pipe ({})", errno_text(errno));
    ::close(out[0]), ::close(out[1]);
    return false;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
  // Default handling of every signal and an empty mask, whatever this process set
  // (the stop signals may be blocked on this thread).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  // Group 0 makes the child's pid its group id, which kill() relies on when it signals -pid_.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> args = arguments;
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failure = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (failure != 0) {
    ::close(out[0]);
    ::close(err[0]);
    error = std::format("could not start {} ({})", program.filename().string(), errno_text(failure));
    return false;
  }
  const std::lock_guard lock(mutex_);
  pid_ = pid;
  out_ = out[0];
  err_ = err[0];
  return true;
}

int CapturedProcess::finish(std::string& out, std::string& err) {
  out.clear();
  err.clear();
  struct Stream {
    int& fd;
    std::string& text;
  } streams[] = {{out_, out}, {err_, err}};
  char buffer[4096];
  // Both pipes are drained together, as a program blocked on one full pipe would never finish the
  // other. End of file comes only once every write end is closed, this process's copies included.
  while (out_ >= 0 || err_ >= 0) {
    // poll skips a negative descriptor, so a stream that has ended leaves the other one waiting
    // alone.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close_fd(streams[i].fd);
        continue;
      }
      // With 1048000 bytes kept, room is 576, so a read of 4096 adds 576; later reads add nothing
      // but still empty the pipe.
      const std::size_t room = kStreamLimit - std::min(kStreamLimit, streams[i].text.size());
      streams[i].text.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
  }
  close_fd(out_);
  close_fd(err_);
  if (pid_ <= 0) return 1;
  // Waits for the end without reaping, so that the pid stays this program's while
  // kill() may still name it; then reaps under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  const std::lock_guard lock(mutex_);
  int status = 0;
  pid_t done;
  do done = ::waitpid(pid_, &status, 0);
  while (done < 0 && errno == EINTR);
  pid_ = -1;
  if (done <= 0) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by kill() gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void CapturedProcess::kill() {
  const std::lock_guard lock(mutex_);
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

}  // namespace mvale::host
