// HarborSetup: unpacks Setup's own files from its own end into a fresh private
// folder, runs `marrowvale --install` there with the player's arguments, and
// returns its exit code. The folder goes away with it.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <format>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/sha256.h"
#include "host/file.h"
#include "launcher/payload.h"
#include "setup/install.h"

namespace fs = std::filesystem;
using namespace mvale;

extern char** environ;

namespace {

constexpr int kSetupFailed = 3;
constexpr const char kIncomplete[] = "This copy of HarborSetup is incomplete. Download it again.";

class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The cabinet at the end of this program, checked against its trailer.
Bytes read_payload() {
  host::FileDescriptor self = host::open_for_reading("/proc/self/exe");
  u64 size = 0;
  if (!self.valid() || !host::file_size(self.get(), size)) throw Failure(kIncomplete);
  Bytes tail(static_cast<std::size_t>(std::min<u64>(size, launcher::kTrailerSize)));
  if (host::read_at(self.get(), tail.data(), tail.size(), size - tail.size()) != static_cast<ssize_t>(tail.size()))
    throw Failure(kIncomplete);
  launcher::Trailer trailer;
  if (!launcher::decode_trailer(tail, size, trailer)) throw Failure(kIncomplete);
  Bytes cabinet(static_cast<std::size_t>(trailer.size));
  for (std::size_t filled = 0; filled < cabinet.size();) {
    const ssize_t got =
        host::read_at(self.get(), cabinet.data() + filled, cabinet.size() - filled, trailer.offset + filled);
    if (got <= 0) throw Failure(kIncomplete);
    filled += static_cast<std::size_t>(got);
  }
  if (sha256(cabinet) != trailer.digest) throw Failure(kIncomplete);
  return cabinet;
}

// A fresh folder, mode 0700, where programs may run: the first of the runtime
// folder, TMPDIR, /tmp and ~/.cache that allows execution.
fs::path make_temp_folder() {
  std::vector<fs::path> bases;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    if (const char* value = getenv(name); value && *value) bases.emplace_back(value);
  }
  bases.emplace_back("/tmp");
  if (const char* home = getenv("HOME"); home && *home) bases.push_back(fs::path(home) / ".cache");
  for (const fs::path& base : bases) {
    struct statvfs volume{};
    if (statvfs(base.c_str(), &volume) != 0 || (volume.f_flag & ST_NOEXEC) != 0) continue;
    std::string name = (base / "HarborSetup-XXXXXX").string();
    if (mkdtemp(name.data())) return name;
  }
  fail("Setup could not create its temporary folder.");
}

// Relative --rom and --to values name places of the player's working folder,
// not of Setup's temporary one.
std::vector<std::string> install_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  const fs::path here = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    out.emplace_back(arg);
    if ((arg == "--rom" || arg == "--to") && i + 1 < argc) {
      const fs::path value = argv[++i];
      out.push_back(value.is_absolute() || value.empty() ? value.string() : (here / value).lexically_normal().string());
    }
  }
  return out;
}

int run_install_mode(const fs::path& folder, const std::vector<std::string>& player_arguments) {
  const fs::path program = folder / setup::kProgramName;
  std::vector<std::string> args = {program.string(), "--install"};
  args.insert(args.end(), player_arguments.begin(), player_arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) fail("The system could not start Harbor Setup ({}).", std::strerror(result));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C reaches the game program too; Setup waits for it and then cleans up.
  signal(SIGINT, SIG_IGN);
  TempFolder temp;
  try {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
      fail("This PC's processor cannot run the game: it needs AVX2, which most processors made since 2015 have.");
    const Bytes cabinet = read_payload();
    const std::vector<std::string> arguments = install_arguments(argc, argv);
    temp.path = make_temp_folder();
    try {
      launcher::unpack_cabinet(cabinet, temp.path);
    } catch (const Failure& failure) {
      std::fprintf(stderr, "HarborSetup: %s\n", failure.what());
      fail("Setup could not unpack its files. Check the free space in your temporary folder (it needs about 1 GB).");
    }
    if (chmod((temp.path / setup::kProgramName).c_str(), 0700) != 0) throw Failure(kIncomplete);
    return run_install_mode(temp.path, arguments);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Harbor Setup: %s\n", e.what());
    return kSetupFailed;
  }
}
