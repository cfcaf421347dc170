/*
 * Reads the JSON catalogue into validated scene records and reduces the scenes of one input script
 * to the set of frame numbers to capture. Small lookup helpers turn absent or wrongly typed
 * members into defaults, and the range checks after them decide whether such a default is
 * acceptable. Any failure ends the whole load. Frame selection parses everything first, then
 * filters, merges the windows, checks the total and only then expands them into single frames.
 */
#include "diagnostics/reference_scenes.h"

#include <algorithm>
#include <cmath>
#include <format>
#include <string_view>

#include "common/failure.h"
#include "common/file.h"
#include "common/json_reader.h"

namespace mvale {
namespace {

constexpr u64 kCatalogueLimit = 0x40000000;
// Limits are doubles because JSON numbers are checked as doubles before they are cast; this one is
// exactly representable.
constexpr double kIntMax = 2147483647.0;

// Returns a pointer into the object, valid only while the parsed tree lives. A value that is not
// an object gives null, and of duplicate keys the first wins.
const JsonValue* find_member(const JsonValue& object, std::string_view name) {
  if (object.kind != JsonKind::object) return nullptr;
  for (const JsonMember& member : object.members)
    if (member.key == name) return &member.value;
  return nullptr;
}

// Absent, wrongly typed and empty text all come back as an empty string, so callers test only for
// empty.
std::string text_member(const JsonValue& object, std::string_view name) {
  const JsonValue* v = find_member(object, name);
  return v != nullptr && v->kind == JsonKind::string ? v->string : std::string();
}

// A number member, or the fallback when it is absent or of another type.
double number_member(const JsonValue& object, std::string_view name, double fallback) {
  const JsonValue* v = find_member(object, name);
  return v != nullptr && v->kind == JsonKind::number ? v->number : fallback;
}

double number_or_zero(const JsonValue& v) { return v.kind == JsonKind::number ? v.number : 0; }

// A whole number in [low, high]; else the catalogue's invalid-integer failure.
s64 whole(double value, double low, double high) {
  // The range test must come before the cast, since converting a double that does not fit the
  // integer type is undefined. 2.5 fails the trunc test; infinities and NaN fail the first.
  if (!std::isfinite(value) || value != std::trunc(value) || value < low || value > high)
    fail("invalid integer {} in reference catalogue", value);
  return static_cast<s64>(value);
}

// Compares with the scenes accepted so far, so it has to run before the new scene is appended, or
// the scene would collide with itself.
bool valid_id(const std::string& id, const std::vector<ReferenceScene>& scenes) {
  if (id.empty() || id.find_first_of("/\\:") != std::string::npos) return false;
  return std::none_of(scenes.begin(), scenes.end(), [&](const ReferenceScene& s) { return s.id == id; });
}

ReferenceMask read_mask(const JsonValue& object, const std::string& id) {
  ReferenceMask mask;
  const std::string screen = text_member(object, "screen");
  if (screen != "top" && screen != "bottom") fail("unknown mask screen for '{}'", id);
  mask.bottom = screen == "bottom";
  // A missing or non-numeric coordinate counts as 0. That is accepted for x and y but refused for
  // w and h, whose minimum is 1.
  auto coordinate = [&](std::string_view name) {
    const JsonValue* v = find_member(object, name);
    return v != nullptr ? number_or_zero(*v) : 0.0;
  };
  mask.x = static_cast<u32>(whole(coordinate("x"), 0, 255));
  mask.y = static_cast<u32>(whole(coordinate("y"), 0, 191));
  // The size limits depend on x and y, which must be read first: x = 250 allows a width of at most
  // 6, so the mask stays inside the 256 by 192 screen.
  mask.w = static_cast<u32>(whole(coordinate("w"), 1, 256.0 - mask.x));
  mask.h = static_cast<u32>(whole(coordinate("h"), 1, 192.0 - mask.y));
  mask.why = text_member(object, "why");
  return mask;
}

}  // namespace

std::vector<ReferenceScene> parse_reference_catalogue(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path, kCatalogueLimit);
  const JsonValue root = parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::vector<ReferenceScene> scenes;
  const JsonValue* references = find_member(root, "references");
  // A catalogue without a "references" array gives an empty list here; load_reference_scenes turns
  // that into a failure.
  if (references == nullptr || references->kind != JsonKind::array) return scenes;
  for (const JsonValue& element : references->array) {
    ReferenceScene scene;
    scene.id = text_member(element, "id");
    scene.scene = text_member(element, "scene");
    if (!valid_id(scene.id, scenes)) fail("invalid or duplicate reference id '{}'", scene.id);
    if (const JsonValue* inputs = find_member(element, "inputs")) scene.script = text_member(*inputs, "script");
    const JsonValue* reference = find_member(element, "reference");
    if (reference == nullptr)
      fail("{}: reference '{}' has no \"reference\" (the frame and the directory of the melonDS images)",
           display_path(path), scene.id);
    // The fallback 0 lies below the minimum of 1, so an absent frame number is refused as an
    // invalid integer.
    scene.reference_frame = whole(number_member(*reference, "frame", 0), 1, kIntMax);
    scene.directory = text_member(*reference, "directory");
    if (scene.directory.empty())
      fail("{}: reference '{}': \"reference\" needs a frame and a directory", display_path(path), scene.id);
    if (const JsonValue* ours = find_member(element, "ours")) {
      const JsonValue* search = find_member(*ours, "search");
      // A missing or empty "search" leaves last at 0, which marks a scene without a window.
      if (search != nullptr && search->kind == JsonKind::array && !search->array.empty()) {
        if (search->array.size() != 2) fail("invalid search window for '{}'", scene.id);
        scene.first = whole(number_or_zero(search->array[0]), 1, kIntMax);
        // The lower bound is the window's own first frame, so a reversed pair such as [120, 100]
        // is refused and last - first cannot go negative later.
        scene.last = whole(number_or_zero(search->array[1]), static_cast<double>(scene.first), kIntMax);
      }
      scene.offset = static_cast<s32>(whole(number_member(*ours, "offset", 0), -2147483648.0, kIntMax));
      scene.sequence = static_cast<s32>(whole(number_member(*ours, "sequence", 4), 0, 1073741823.0));
    }
    scene.tolerance = static_cast<s32>(whole(number_member(element, "tolerance", 0), 0, 255));
    const JsonValue* masks = find_member(element, "masks");
    if (masks != nullptr && masks->kind == JsonKind::array)
      for (const JsonValue& mask : masks->array) scene.masks.push_back(read_mask(mask, scene.id));
    scenes.push_back(std::move(scene));
  }
  return scenes;
}

std::set<u64> load_reference_scenes(const std::filesystem::path& path, const std::string& script) {
  const std::vector<ReferenceScene> scenes = parse_reference_catalogue(path);
  // The windows merged as ranges first: a wide window must not fill memory frame by frame.
  std::vector<std::pair<u64, u64>> windows;
  for (const ReferenceScene& scene : scenes) {
    if (!script.empty() && script != scene.script) continue;
    // Only selected scenes need a window; one recorded with another script may lack it.
    if (scene.last == 0)
      fail("{}: reference '{}' has no \"ours\": {{\"search\": [first, last]}} window", display_path(path), scene.id);
    windows.emplace_back(static_cast<u64>(scene.first), static_cast<u64>(scene.last));
  }
  // Sorting by first frame lets the merge compare each window with the last merged range alone.
  std::sort(windows.begin(), windows.end());
  std::vector<std::pair<u64, u64>> merged;
  u64 count = 0;
  for (const auto& window : windows) {
    // The + 1 also joins windows that merely touch: [10, 20] and [21, 30] become [10, 30]. The max
    // keeps the outer end when a window lies inside the previous one.
    if (!merged.empty() && window.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, window.second);
    } else {
      merged.push_back(window);
    }
  }
  // The merged ranges are disjoint and inclusive, so the sum counts each frame once, before any
  // set node is allocated.
  for (const auto& [first, last] : merged) count += last - first + 1;
  if (count > kReferenceFrameLimit)
    fail("the reference scenes select {} frames; a run captures at most {} frames", count, kReferenceFrameLimit);
  std::set<u64> frames;
  // Frames come out in ascending order, so the end() hint makes each insertion amortized constant
  // time.
  for (const auto& [first, last] : merged)
    for (u64 frame = first; frame <= last; ++frame) frames.insert(frames.end(), frame);
  if (frames.empty()) fail("no reference scenes selected");
  return frames;
}

}  // namespace mvale
