// The main of every GoogleTest program here. ctest runs each test in a process of
// its own; before the first test, this process takes a scratch folder of its own
// under MVALE_TEST_TMP and points MVALE_TEST_TMP and XDG_CACHE_HOME into it, so
// that tests running at once (in one suite or in two suites on one machine) share
// no scratch file and no cache; only Mesa's shader cache is the build's.
// The folder is removed when every test passed and kept for a look when one failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <format>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// The folder's name: the test ctest asked for, or the program and its pid when a
// person runs a whole program (several may run at once).
std::string scratch_name(const char* program) {
  std::string filter = GTEST_FLAG_GET(filter);
  const bool one_test = filter.find_first_of("*?:") == std::string::npos && !filter.empty();
  std::string name =
      one_test ? filter : std::format("{}-{}", std::filesystem::path(program).filename().string(), ::getpid());
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  // Within a file name's length, still one per test.
  if (name.size() > 160) name = std::format("{}-{:016x}", name.substr(0, 140), std::hash<std::string>{}(name));
  return name;
}

// Adds `item` to the comma-separated list in the environment variable `name`.
void add_to_list(const char* name, std::string_view item) {
  const char* now = std::getenv(name);
  std::string list = now != nullptr ? now : "";
  if (list.find(item) != std::string::npos) return;
  if (!list.empty()) list += ',';
  list += item;
  ::setenv(name, list.c_str(), 1);
}

// Makes this process's scratch folder and points the environment into it; the
// folder, or empty when this process runs inside another's (a death test's child).
std::filesystem::path take_scratch_folder(const char* program) {
  // A death test's child runs this main again inside the test's folder: it keeps
  // the folder (the parent reads what the child wrote there).
  const char* root = std::getenv("MVALE_TEST_TMP");
  const char* owned = std::getenv("MVALE_TEST_SCRATCH");
  if (root != nullptr && owned != nullptr && std::string_view(root) == owned) return {};

  const std::filesystem::path base =
      root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path() / "mvale-test";
  const std::filesystem::path folder = base / "tests" / scratch_name(program);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "cache");
  ::setenv("MVALE_TEST_TMP", folder.c_str(), 1);
  ::setenv("MVALE_TEST_SCRATCH", folder.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
  // The compiled shaders are kept for the whole build's suite (Mesa's cache is made
  // for processes that share it): compiling every shader again in every test made
  // the GPU tests of a loaded suite miss their GPU time limit.
  ::setenv("MESA_SHADER_CACHE_DIR", (base / "shader-cache").c_str(), 0);
  // A fresh cache has no validation cache file, and the layer would say so at every
  // start (an info the GPU tests count): the tests do without that cache.
  add_to_list("VK_LAYER_DISABLES", "VK_VALIDATION_FEATURE_DISABLE_SHADER_VALIDATION_CACHE_EXT");
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::filesystem::path folder;
  try {
    folder = take_scratch_folder(argv[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot make the test's scratch folder: %s\n", e.what());
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  std::error_code error;
  if (result == 0 && !folder.empty()) std::filesystem::remove_all(folder, error);
  return result;
}
