#include "host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <format>
#include <initializer_list>
#include <string_view>

#include "host/error_text.h"
#include "host/file.h"

extern char** environ;

namespace mvale::host {
namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Spawn {
  const char* program = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* folder = nullptr;
  int log = -1;            // standard output and error; -1 keeps this process's streams
  bool own_group = false;  // a process group of its own
  int parent_death = 0;    // the signal it gets when the thread that started it ends
};

[[noreturn]] void child_failed(int report, int error) {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Between fork and exec only async-signal-safe calls: another thread of this
// process may hold any lock at the moment of the fork.
[[noreturn]] void become_child(const Spawn& spawn, pid_t parent, int report) {
  // Dies with its parent, also when the parent is killed outright; a parent that
  // has already gone is seen in the changed parent id.
  if (::prctl(PR_SET_PDEATHSIG, spawn.parent_death) != 0) child_failed(report, errno);
  if (::getppid() != parent) ::_exit(127);
  if (spawn.own_group && ::setpgid(0, 0) != 0) child_failed(report, errno);
  // Default handling and an empty mask, whatever this process set. A signal sent to
  // the parent's group before the child left it waits, blocked: ignoring it first
  // drops it, as it was never meant for the child.
  struct sigaction fallback{};
  sigemptyset(&fallback.sa_mask);
  fallback.sa_handler = SIG_IGN;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &fallback, nullptr);
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &fallback, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (spawn.log >= 0) {
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(spawn.log, STDOUT_FILENO) < 0 ||
        ::dup2(spawn.log, STDERR_FILENO) < 0)
      child_failed(report, errno);
  }
  if (::chdir(spawn.folder) != 0) child_failed(report, errno);
  ::execve(spawn.program, spawn.argv, spawn.envp);
  child_failed(report, errno);
}

// The child's pid, or -1 with `error` set to the errno of what failed.
pid_t spawn_child(const Spawn& spawn, int& error) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    become_child(spawn, parent, report[1]);
  }
  ::close(report[1]);
  if (pid < 0) {
    error = errno;
    ::close(report[0]);
    return -1;
  }
  // The report pipe closes at the exec: nothing read means the program runs.
  int child_error = 0;
  ssize_t got;
  do got = ::read(report[0], &child_error, sizeof child_error);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got <= 0) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  error = child_error;
  return -1;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;  // neither an exit nor a signal
}

}  // namespace

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const std::filesystem::path& folder,
                         const std::filesystem::path& log, std::string& error) {
  FileDescriptor out = create_or_truncate_file(log);
  if (!out.valid()) {
    error = std::format("cannot create {} ({})", log.string(), errno_text(errno));
    return false;
  }
  std::vector<std::string> args = arguments;
  args.insert(args.begin(), program.string());
  std::vector<std::string> env = environment;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const std::string program_text = program.string();
  const std::string folder_text = folder.string();
  // A compiler never outlives the install that started it, however the install ends.
  const Spawn spawn{program_text.c_str(), argv.data(), envp.data(), folder_text.c_str(), out.get(), true, SIGKILL};
  int failure = 0;
  const pid_t pid = spawn_child(spawn, failure);
  if (pid < 0) {
    error = std::format("could not start {} ({})", program.filename().string(), errno_text(failure));
    return false;
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::poll(int& exit_code) {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done = 0;
  do done = waitpid(pid_, &status, WNOHANG);
  while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  pid_ = -1;
  exit_code = done > 0 ? exit_code_of(status) : 1;  // 1 for a lost child
  return true;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

int start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder, std::string& error) {
  std::vector<std::string> args = arguments;
  args.insert(args.begin(), program.string());
  std::vector<char*> argv = pointers(args);
  const std::string program_text = program.string();
  const std::string folder_text = folder.string();
  // SIGTERM, not SIGKILL: the program ends as it would on a stop request, cleaning up after itself.
  const Spawn spawn{program_text.c_str(), argv.data(), environ, folder_text.c_str(), -1, false, SIGTERM};
  int failure = 0;
  const pid_t pid = spawn_child(spawn, failure);
  if (pid < 0) error = errno_text(failure);
  return pid;
}

int wait_for_program(int pid, StopSignals& signals) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return exit_code_of(status);
    if (done < 0 && errno != EINTR) return 1;
    if (const int signal = signals.wait(kForwardLookMs)) ::kill(pid, signal);
  }
}

namespace {

// A program left running on its own: a new session, default signals, an empty mask;
// with `folder` it starts there with its streams on /dev/null.
bool spawn_on_its_own(const char* program, const std::vector<std::string>& arguments, const char* folder,
                      std::string& error) {
  if (arguments.empty()) {
    error = "no arguments";
    return false;
  }
  std::vector<std::string> args = arguments;
  std::vector<char*> argv = pointers(args);
  posix_spawnattr_t attributes;
  if (const int failure = posix_spawnattr_init(&attributes); failure != 0) {
    error = errno_text(failure);
    return false;
  }
  posix_spawn_file_actions_t actions;
  if (const int failure = posix_spawn_file_actions_init(&actions); failure != 0) {
    posix_spawnattr_destroy(&attributes);
    error = errno_text(failure);
    return false;
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int failure = 0;
  if (folder != nullptr) {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (failure == 0)
        failure = posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                                   stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    if (failure == 0) failure = posix_spawn_file_actions_addchdir_np(&actions, folder);
  }
  pid_t pid = -1;
  if (failure == 0) failure = posix_spawn(&pid, program, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) {
    error = errno_text(failure);
    return false;
  }
  return true;
}

}  // namespace

bool spawn_detached(const std::vector<std::string>& arguments, std::string& error) {
  return spawn_on_its_own("/proc/self/exe", arguments, nullptr, error);
}

bool spawn_detached_quietly(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& folder, std::string& error) {
  return spawn_on_its_own(program.c_str(), arguments, folder.c_str(), error);
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> out;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> environment_without(const std::vector<std::string>& removed) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(removed.begin(), removed.end(), name) == removed.end()) out.emplace_back(entry);
  }
  return out;
}

}  // namespace mvale::host
