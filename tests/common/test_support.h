#pragma once
// A fresh folder per test under the build tree's test-tmp, removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json_reader.h"

namespace mvale::testing_support {

// The first member `name` of a JSON object, or null.
inline const JsonValue* find_member(const JsonValue& object, std::string_view name) {
  for (const JsonMember& m : object.members)
    if (m.key == name) return &m.value;
  return nullptr;
}

inline std::filesystem::path fresh_folder() {
  const char* root = std::getenv("MVALE_TEST_TMP");
  std::filesystem::path base = root ? root : std::filesystem::temp_directory_path() / "mvale-test";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path folder = base / (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Runs `body` and returns the Failure's message ("" when nothing was thrown).
template <typename Body>
std::string failure_of(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace mvale::testing_support
