#pragma once
#include <filesystem>

#include "common/types.h"

namespace mvale {

// Kills a child writing the save `runs` times; 0 when no save was torn or lost.
int save_crash_test(const std::filesystem::path& folder, u64 runs, u64 seed);

}  // namespace mvale
