#include "setup/setup_main.h"

#include <cstdio>
#include <format>
#include <string_view>

#include "common/file.h"

namespace mvale {

int setup_main(const std::filesystem::path& setup_folder, int argc, char** argv, int first) {
  [[maybe_unused]] std::filesystem::path rom;
  [[maybe_unused]] std::filesystem::path destination;
  for (int i = first; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if ((option != "--rom" && option != "--to") || i + 1 >= argc) {
      std::fputs(std::format("--install takes --rom FILE and --to FOLDER, not {}\n", option).c_str(), stderr);
      return 2;
    }
    (option == "--rom" ? rom : destination) = path_from_utf8(argv[i + 1]);
  }
  // The install pipeline and the installer window are not part of this build yet.
  std::fputs("marrowvale: the install pipeline is not built yet; nothing was installed.\n", stderr);
  return 3;
}

}  // namespace mvale
