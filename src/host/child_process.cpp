#include "host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <format>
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_setpgroup(&attributes, 0);
  // The children start with default signal handling, whatever this process set.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    error = std::format("could not start {} ({})", program.filename().string(), errno_text(result));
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
  exit_code = 1;  // a lost child, or a status that is neither an exit nor a signal
  if (done > 0 && WIFEXITED(status))
    exit_code = WEXITSTATUS(status);
  else if (done > 0 && WIFSIGNALED(status))
    exit_code = 128 + WTERMSIG(status);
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
