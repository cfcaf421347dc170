#pragma once
// The folder a fuzz target writes its inputs into, one per fuzzing process: under
// MVALE_TEST_TMP when the suite runs the target (the test's own folder), else in
// memory (/dev/shm) where the machine has it. It goes when the process ends as
// libFuzzer ends it (exit); a process that crashed or was killed leaves its folder,
// which the next process of the same target removes once that pid is gone.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <string>
#include <string_view>
#include <system_error>

namespace mvale::fuzzing {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix) {
    const char* root = std::getenv("MVALE_TEST_TMP");
    base_ = root && *root                               ? std::filesystem::path(root)
            : std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path();
    const std::string start = std::format("{}-", prefix);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base_, error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(start)) continue;
      const int pid = std::atoi(name.c_str() + start.size());
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), error);
    }
    path_ = base_ / std::format("{}{}", start, ::getpid());
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path base_;
  std::filesystem::path path_;
};

}  // namespace mvale::fuzzing
