// HarborSetup: unpacks Setup's own files from its own end into a fresh private
// folder, runs `marrowvale --install` there with the player's arguments, and
// returns its exit code. The folder goes away with it. On a display a splash shows
// while it unpacks, and its own failures come in a box as well.
#include <stdlib.h>
#include <sys/stat.h>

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
#include "host/child_process.h"
#include "host/file.h"
#include "host_ui/message_box.h"
#include "launcher/payload.h"
#include "launcher/splash.h"
#include "setup/install.h"

namespace fs = std::filesystem;
using namespace mvale;

namespace {

constexpr int kSetupFailed = 3;
constexpr const char kIncomplete[] = "This copy of HarborSetup is incomplete. Download it again.";

class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove(); }
  // Errors are ignored: what cannot be deleted stays behind.
  void remove() {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
    path.clear();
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
    host::Volume volume;
    if (!host::volume_of(base, volume) || !volume.runs_programs) continue;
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

int run_install_mode(const fs::path& folder, const std::vector<std::string>& player_arguments,
                     host::StopSignals& signals) {
  const fs::path program = folder / setup::kProgramName;
  std::vector<std::string> arguments = {"--install"};
  arguments.insert(arguments.end(), player_arguments.begin(), player_arguments.end());
  std::string error;
  const int pid = host::start_program(program, arguments, folder, error);
  if (pid < 0) fail("The system could not start Harbor Setup ({}).", error);
  return host::wait_for_program(pid, signals);
}

// Nothing of Setup stays behind while the box waits for the player; what cannot
// be shown is on standard error all the same.
void report_failure(const char* text, TempFolder& temp, launcher::Splash& splash) noexcept {
  try {
    temp.remove();
    splash.close();
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): only memory can fail here; the line follows
  }
  std::fprintf(stderr, "HarborSetup: %s\n", text);
  try {
    show_error_box("Harbor Setup", text);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the line above says it already
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A stop request (Ctrl-C, a closed terminal, a shutdown) goes on to the install,
  // which cancels; Setup waits for it and then removes its folder.
  host::StopSignals signals;
  TempFolder temp;
  launcher::Splash splash;
  try {
    splash.open();
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
      fail("This PC's processor cannot run the game: it needs AVX2, which most processors made since 2015 have.");
    const Bytes cabinet = read_payload();
    const std::vector<std::string> arguments = install_arguments(argc, argv);
    temp.path = make_temp_folder();
    try {
      launcher::unpack_cabinet(cabinet, temp.path, [&] { splash.pump(); });
    } catch (const Failure& failure) {
      // What was refused first, then the advice that fits most failures.
      fail(
          "Setup could not unpack its files ({}). Check the free space in your temporary folder (it needs about 1 GB).",
          failure.what());
    }
    splash.close();
    if (chmod((temp.path / setup::kProgramName).c_str(), 0700) != 0) throw Failure(kIncomplete);
    return run_install_mode(temp.path, arguments, signals);
  } catch (const std::exception& e) {
    report_failure(e.what(), temp, splash);
    return kSetupFailed;
  }
}
