#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

namespace mvale {

// Above scale 1 a polygon keeps its vertices' fraction bits, which the reference drops.
inline constexpr const char* kCompareAtScale1Only =
    "--compare compares at scale 1 only: above it the 3D image has detail the reference renderer does not draw";

class Machine;

// marrowvale-tool video-check: the video cases held against a renderer.
int run_video_check(const std::vector<std::string_view>& args);
// The last frame's 3D image, drawn again from its frame input, as a PNG; prints its hash.
void write_last_image_3d(Machine& m, const std::filesystem::path& path);

}  // namespace mvale
