#pragma once
// A folder of one benchmark run's own under the temporary folder, made fresh, so that
// two runs at once never write the same file.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/failure.h"

namespace mvale::bench {

inline std::filesystem::path own_folder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a folder {}", pattern);
  return pattern;
}

}  // namespace mvale::bench
