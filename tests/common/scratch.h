#pragma once
// The running test's scratch folder: the test main makes one per test and points
// MVALE_TEST_TMP at it.
#include <cstdlib>
#include <filesystem>

namespace mvale::testing_support {

inline std::filesystem::path scratch_root() {
  const char* root = std::getenv("MVALE_TEST_TMP");
  return root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path() / "mvale-test";
}

}  // namespace mvale::testing_support
