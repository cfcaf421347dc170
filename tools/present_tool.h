#pragma once
#include <string_view>
#include <vector>

namespace mvale {

// marrowvale-tool present: the presenter with its three threads over built-in frames.
int run_present(const std::vector<std::string_view>& args);

}  // namespace mvale
