#pragma once
// Child programs of the install: started by absolute path with an argument
// array (no shell), a fixed environment, standard input from /dev/null and both
// output streams into one log file, in a process group of their own so that a
// cancel ends everything they started. Every child starts with default signal
// handling and an empty mask, and is killed when the thread that started it ends.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/stop_signals.h"

namespace mvale::host {

// How often wait_for_program looks for the child's end between signals.
inline constexpr int kForwardLookMs = 50;

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills a child that still runs (its whole group) and waits for it.
  ~ChildProcess();

  // Starts `program` (argv[0] is its path) in `folder`. False with `error` set
  // to a sentence when the log cannot be created or the start fails.
  bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::filesystem::path& folder,
             const std::filesystem::path& log, std::string& error);

  // True once the child has ended; its exit code, or 128 + the signal that ended it.
  bool poll(int& exit_code);

  // Ends the child's process group at once and waits for the child.
  void kill();

  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Starts `program` (argv[0] is its path) in `folder` with this process's streams
// and environment, in this process's group; it gets SIGTERM should the calling
// thread end first. Its pid, or -1 with `error` set to the system's reason.
int start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder, std::string& error);

// Waits for a child started by start_program, passing on to it every stop signal
// that `signals` takes meanwhile: its exit code, or 128 + the signal that ended it;
// 1 when it cannot be waited for.
int wait_for_program(int pid, StopSignals& signals);

// Starts this program again (/proc/self/exe) with `arguments` as its whole argv, the
// same environment and working folder, in a session of its own with default signal
// handling, and leaves it running: it is never waited for, and no ChildProcess group
// or parent-death signal takes it down. False with `error` set to the system's reason.
bool spawn_detached(const std::vector<std::string>& arguments, std::string& error);

// Starts `program` with `arguments` as its whole argv in `folder`, in a session of its
// own with default signal handling, its standard streams on /dev/null, and leaves it
// running as spawn_detached does. False with `error` set to the system's reason.
bool spawn_detached_quietly(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& folder, std::string& error);

// This process's own argv as the kernel keeps it (/proc/self/cmdline); empty when it
// cannot be read.
std::vector<std::string> own_arguments();

// The environment of this process without the variables that would steer a
// compiler or linker child: `removed` by name.
std::vector<std::string> environment_without(const std::vector<std::string>& removed);

}  // namespace mvale::host
