#pragma once
// Child programs of the install: started by absolute path with an argument
// array (no shell), a fixed environment, standard input from /dev/null and both
// output streams into one log file, in a process group of their own so that a
// cancel ends everything they started.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mvale::host {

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

 private:
  pid_t pid_ = -1;
};

// The environment of this process without the variables that would steer a
// compiler or linker child: `removed` by name.
std::vector<std::string> environment_without(const std::vector<std::string>& removed);

}  // namespace mvale::host
