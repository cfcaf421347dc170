#pragma once
#include <string_view>
#include <vector>

namespace mvale {

// marrowvale-tool video-check: the video cases held against a renderer.
int run_video_check(const std::vector<std::string_view>& args);

}  // namespace mvale
