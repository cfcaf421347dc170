#pragma once
// A helper program whose answer is what it prints: started by path with an
// argument array (no shell) and this process's environment, standard input from
// /dev/null, its standard output and standard error read apart (a dialog program
// prints the choice on one and its toolkit's warnings on the other), in a process
// group of its own. Another thread may end it at any time.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace mvale::host {

// The first executable file named `name` in the folders of PATH; empty when none.
std::filesystem::path find_on_path(const std::string& name);

class CapturedProcess {
 public:
  // Each stream keeps at most this much; the rest is read and dropped.
  static constexpr std::size_t kStreamLimit = 1u << 20;

  CapturedProcess() = default;
  CapturedProcess(const CapturedProcess&) = delete;
  CapturedProcess& operator=(const CapturedProcess&) = delete;
  // Ends a program that still runs and reaps it.
  ~CapturedProcess();

  // Starts `program` (argv[0] is its path). False with `error` set to a sentence.
  bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments, std::string& error);

  // Reads both streams until the program ends; its exit code, or 128 + the signal
  // that ended it. Called once, by the thread that started it.
  int finish(std::string& out, std::string& err);

  // Ends the program's process group (any thread, any time; nothing once it was reaped).
  void kill();

 private:
  std::mutex mutex_;  // pid_ against kill() from another thread
  pid_t pid_ = -1;    // until reaped: a zombie keeps its pid, so kill() never hits another process
  int out_ = -1;
  int err_ = -1;
};

}  // namespace mvale::host
