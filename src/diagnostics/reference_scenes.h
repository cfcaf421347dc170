#pragma once
// The catalogue of reference scenes (knowledge/references.json): frames of the game
// rendered elsewhere from the same input scripts, each with the window of this
// system's frame numbers in which it may appear. A run whose screenshot list is
// "refs" captures every frame of the windows its input script selects; comparing the
// pictures happens outside the system.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

struct ReferenceMask {
  bool bottom = false;
  u32 x = 0, y = 0, w = 0, h = 0;
  std::string why;
};

struct ReferenceScene {
  std::string id;
  std::string scene;
  std::string directory;
  std::string script;
  s64 reference_frame = 0;
  s64 first = 1;
  s64 last = 0;  // 0: no window
  s32 tolerance = 0;
  s32 sequence = 4;
  s32 offset = 0;
  std::vector<ReferenceMask> masks;
};

// A run captures at most this many frames for its reference scenes.
inline constexpr u64 kReferenceFrameLimit = 1048576;

// Reads and validates the whole catalogue; throws Failure at the first error.
std::vector<ReferenceScene> parse_reference_catalogue(const std::filesystem::path& path);
// The frames to capture: the union of the windows of the scenes recorded with `script`
// (every scene when it is empty); throws Failure.
std::set<u64> load_reference_scenes(const std::filesystem::path& path, const std::string& script);

}  // namespace mvale
