#pragma once
// Every GPU test runs on lavapipe with the validation layer on, headless; a test that
// leaves any validation message behind fails.
#include <gtest/gtest.h>

#include <string>

#include "../common/json_member.h"
#include "common/json_reader.h"
#include "gpu/vulkan_context.h"

namespace mvale::testing_support {

inline std::string validation_report(const ValidationStats& stats) {
  std::string text;
  for (const auto& [key, count] : stats.by_id) text += "\n  " + key + " x" + std::to_string(count);
  for (const std::string& message : stats.first_errors_and_warnings) text += "\n  " + message;
  return text;
}

// Errors, warnings and infos of the layer, except the two kinds of info that every
// start brings: the loader's own messages and the layer's note that it is active.
inline u64 validation_findings(const ValidationStats& stats) {
  u64 infos = 0;
  for (const auto& [key, count] : stats.by_id)
    if (key.rfind("info ", 0) == 0 && key != "info Loader Message" &&
        key != "info UNASSIGNED-khronos-validation-createinstance-status-message")
      infos += count;
  return stats.errors + stats.warnings + infos;
}

inline void expect_no_validation_messages() {
  const ValidationStats stats = validation_stats();
  EXPECT_EQ(validation_findings(stats), 0u) << validation_report(stats);
}

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override { init_vulkan({.validation = true}); }
  void TearDown() override {
    shutdown_vulkan();
    expect_no_validation_messages();
  }
};

}  // namespace mvale::testing_support
