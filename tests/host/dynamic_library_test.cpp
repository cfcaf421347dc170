/*
 * Checks small host helpers: opening libraries by absolute path, finding a function's start from
 * an address in it, and wording errno values.
 */
#include "host/dynamic_library.h"

#include <gtest/gtest.h>

#include "host/code_index.h"
#include "host/error_text.h"

namespace mvale::host {
namespace {

TEST(DynamicLibrary, RefusesRelativePathsAndNamesTheLoadersError) {
  std::string error;
  EXPECT_EQ(open_library("libc.so.6", error), nullptr);
  EXPECT_EQ(error, "not an absolute path");
  EXPECT_EQ(open_library("/nonexistent/folder/lib.so", error), nullptr);
  EXPECT_NE(error.find("/nonexistent/folder/lib.so"), std::string::npos) << error;
}

// Not inlined, so that it keeps a body of its own whose address can be looked up.
__attribute__((noinline)) int probe(int x) { return x * 7 + 3; }

TEST(CodeIndex, FindsTheStartOfTheFunctionHoldingAnAddress) {
  auto start = reinterpret_cast<std::uint64_t>(&probe);
  EXPECT_EQ(function_start(start), start);
  // An address inside the body leads back to its start, while one in no known function gives 0.
  EXPECT_EQ(function_start(start + 2), start);
  EXPECT_EQ(function_start(0x1000), 0u);
  EXPECT_EQ(probe(1), 10);
}

TEST(ErrorText, NamesTheNumberAndItsText) { EXPECT_EQ(errno_text(17), "errno 17: File exists"); }

}  // namespace
}  // namespace mvale::host
