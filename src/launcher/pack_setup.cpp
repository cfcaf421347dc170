// pack-setup: makes HarborSetup from its bare program and Setup's own files.
//   pack-setup OUT PROGRAM FOLDER        every file under FOLDER, named with `\` like the original payload
//   pack-setup OUT PROGRAM NAME=FILE...  members by name (tests of hostile payloads)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/sha256.h"
#include "launcher/payload.h"

namespace fs = std::filesystem;
using namespace mvale;

// Returns 2 for too few arguments, 1 for a failure and 0 once OUT is written. The whole result is
// built in memory first, so a failure while reading or packing leaves OUT as it was.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: pack-setup OUT PROGRAM FOLDER | NAME=FILE...\n", stderr);
    return 2;
  }
  try {
    std::vector<std::pair<std::string, fs::path>> members;
    // The folder form needs exactly one argument after PROGRAM, and it must be an existing
    // directory. Anything else is read as NAME=FILE, so a mistyped folder ends in the "member
    // without NAME=" error.
    if (argc == 4 && fs::is_directory(argv[3])) {
      const fs::path root = argv[3];
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::string name = e.path().lexically_relative(root).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        members.emplace_back(name, e.path());
      }
      // Directory iteration has no fixed order. Sorting by member name gives the same order for
      // the same tree.
      std::sort(members.begin(), members.end());
    } else {
      for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // The first = splits, so "a=b=c" is member "a" from file "b=c".
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) throw std::runtime_error("member without NAME=: " + arg);
        members.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
      }
    }
    const Bytes cabinet = launcher::pack_cabinet(members);
    Bytes out = read_file(argv[2], u64{1} << 31);
    // The offset is the program's length, so it must be taken before the cabinet is appended.
    launcher::Trailer trailer{out.size(), cabinet.size(), sha256(cabinet)};
    out.insert(out.end(), cabinet.begin(), cabinet.end());
    const Bytes tail = launcher::encode_trailer(trailer);
    out.insert(out.end(), tail.begin(), tail.end());
    write_file(argv[1], out);
    chmod(argv[1], 0755);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pack-setup: %s\n", e.what());
    return 1;
  }
}
