#pragma once
// Helpers of the tests: their scratch folders, JSON members, failure messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json_member.h"
#include "scratch.h"

namespace mvale::testing_support {

// A fresh folder named after the running test inside its scratch folder.
inline std::filesystem::path fresh_folder() {
  const std::filesystem::path base = scratch_root();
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
