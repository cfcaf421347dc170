#pragma once
// Frame lists of options such as --screenshot-at: "5", "1-3", "1-10/4", "0x10", comma-separated.
#include <set>
#include <string>

#include "common/types.h"

namespace mvale {

constexpr u64 kFrameListBudget = 0x400000;

std::set<u64> parse_frame_list(const char* option, const std::string& value);

}  // namespace mvale
