// The reference catalogue: each refusal with its sentence, and the frames a script selects.
#include "diagnostics/reference_scenes.h"

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/file.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;

// The pieces are pasted in as raw JSON. `more` has to bring its own leading comma, while `ours`
// gets one put before it, and an empty `ours` leaves the member out altogether.
std::string scene(const std::string& id, const std::string& more = "",
                  const std::string& ours = R"("ours": {"search": [10, 12]})") {
  return R"({"id": ")" + id + R"(", "inputs": {"script": "title.txt"}, "reference": {"frame": 30, "directory": "d"})" +
         (ours.empty() ? "" : ", " + ours) + more + "}";
}

// Each call overwrites references.json in the folder, so a test has one catalogue at a time there.
std::filesystem::path catalogue(const std::filesystem::path& folder, const std::string& references) {
  const std::filesystem::path path = folder / "references.json";
  write_text_file(path, R"({"version": 1, "note": "ignored", "references": [)" + references + "]}");
  return path;
}

TEST(ReferenceScenes, EveryRefusalNamesItsCause) {
  const std::filesystem::path folder = fresh_folder();
  const std::string path = display_path(folder / "references.json");
  struct Case {
    std::string references;
    std::string message;
  };
  // Each case breaks one rule, mostly just past its limit: a mask at x 20 with width 237 ends at
  // 257 of 256 columns, and one at y 191 with height 2 ends at 193 of 192 lines. A missing frame
  // is reported as integer 0. In the case with x, y and x, the duplicate id is reported although y
  // has no window, so a missing window is only found later.
  const Case cases[] = {
      {scene(""), "invalid or duplicate reference id ''"},
      {scene("a/b"), "invalid or duplicate reference id 'a/b'"},
      {scene("c:d"), "invalid or duplicate reference id 'c:d'"},
      {scene("x") + "," + scene("y", "", "") + "," + scene("x"), "invalid or duplicate reference id 'x'"},
      {R"({"id": "r"})",
       path + ": reference 'r' has no \"reference\" (the frame and the directory of the melonDS images)"},
      {R"({"id": "r", "reference": {"frame": 1.5, "directory": "d"}})", "invalid integer 1.5 in reference catalogue"},
      {R"({"id": "r", "reference": {"directory": "d"}})", "invalid integer 0 in reference catalogue"},
      {R"({"id": "r", "reference": {"frame": 2147483648, "directory": "d"}})",
       "invalid integer 2147483648 in reference catalogue"},
      {R"({"id": "r", "reference": {"frame": 5}})",
       path + ": reference 'r': \"reference\" needs a frame and a directory"},
      {scene("r", "", R"("ours": {"search": [1]})"), "invalid search window for 'r'"},
      {scene("r", "", R"("ours": {"search": [10, 9]})"), "invalid integer 9 in reference catalogue"},
      {scene("r", "", R"("ours": {"search": [0, 9]})"), "invalid integer 0 in reference catalogue"},
      {scene("r", "", R"("ours": {"search": [1, 2], "sequence": -1})"), "invalid integer -1 in reference catalogue"},
      {scene("r", R"(, "tolerance": 256)"), "invalid integer 256 in reference catalogue"},
      {scene("r", R"(, "masks": [{"screen": "left", "x": 1, "y": 1, "w": 1, "h": 1}])"), "unknown mask screen for 'r'"},
      {scene("r", R"(, "masks": [{"screen": "top", "x": 20, "y": 0, "w": 237, "h": 1}])"),
       "invalid integer 237 in reference catalogue"},
      {scene("r", R"(, "masks": [{"screen": "bottom", "x": 0, "y": 191, "w": 1, "h": 2}])"),
       "invalid integer 2 in reference catalogue"},
      {scene("r", R"(, "masks": [{"screen": "top", "x": "3", "y": 0, "w": 1, "h": 1}, {"screen": "top"}])"),
       "invalid integer 0 in reference catalogue"},
      {scene("r", "", R"("ours": {})"), path + ": reference 'r' has no \"ours\": {\"search\": [first, last]} window"},
      {scene("r", "", R"("ours": {"search": []})"),
       path + ": reference 'r' has no \"ours\": {\"search\": [first, last]} window"},
  };
  // The empty script name selects every scene, so the window of each case is needed too.
  for (const Case& c : cases)
    EXPECT_EQ(failure_of([&] { load_reference_scenes(catalogue(folder, c.references), ""); }), c.message)
        << c.references;
  // A missing list and one of the wrong type both count as an empty list, so the refusal is about
  // the selection and not about the format.
  write_text_file(folder / "references.json", R"({"version": 1})");
  EXPECT_EQ(failure_of([&] { load_reference_scenes(folder / "references.json", ""); }), "no reference scenes selected");
  write_text_file(folder / "references.json", R"({"references": {}})");
  EXPECT_EQ(failure_of([&] { load_reference_scenes(folder / "references.json", ""); }), "no reference scenes selected");
}

TEST(ReferenceScenes, TheScriptSelectsScenesWhoseWindowsAreJoined) {
  const std::filesystem::path folder = fresh_folder();
  // The mask reaches exactly to the right edge, 20 + 236 = 256, and has the full height of 192, so
  // it is still accepted.
  const std::string a = R"({"id": "a", "inputs": {"script": "one.txt"}, "reference": {"frame": 1, "directory": "d"},
    "ours": {"search": [1, 100]}, "masks": [{"screen": "top", "x": 20, "y": 0, "w": 236, "h": 192, "why": "clock"}]})";
  // A negative offset, sequence 0 and tolerance 255 are all valid; 255 is the highest tolerance
  // accepted.
  const std::string b = R"({"id": "b", "inputs": {"script": "one.txt"}, "reference": {"frame": 1, "directory": "d"},
    "ours": {"search": [50, 150], "offset": -4, "sequence": 0}, "tolerance": 255})";
  const std::string c = R"({"id": "c", "inputs": {"script": "two.txt"}, "reference": {"frame": 1, "directory": "d"},
    "ours": {"search": [4896, 4896]}})";
  // A scene without a window does no harm until a script selects it, so the other scenes still
  // load.
  const std::string d = R"({"id": "d", "inputs": {"script": "three.txt"}, "reference": {"frame": 1, "directory": "d"},
    "ours": {"search": []}})";
  const std::filesystem::path path = catalogue(folder, a + "," + b + "," + c + "," + d);
  // The windows 1-100 and 50-150 share 51 frames, which count once: 100 + 101 - 51 = 150.
  const std::set<u64> one = load_reference_scenes(path, "one.txt");
  EXPECT_EQ(one.size(), 150u);
  EXPECT_EQ(*one.begin(), 1u);
  EXPECT_EQ(*one.rbegin(), 150u);
  // Both ends of a window belong to it, so equal ends select one frame.
  EXPECT_EQ(load_reference_scenes(path, "two.txt"), (std::set<u64>{4896}));
  EXPECT_EQ(failure_of([&] { load_reference_scenes(path, "none.txt"); }), "no reference scenes selected");
  // Every scene, and so the one without a window.
  EXPECT_NE(failure_of([&] { load_reference_scenes(path, ""); }).find("reference 'd' has no \"ours\""),
            std::string::npos);
  // Parsing alone accepts scene d, and its last frame of 0 marks the missing window.
  const std::vector<ReferenceScene> scenes = parse_reference_catalogue(path);
  ASSERT_EQ(scenes.size(), 4u);
  EXPECT_EQ(scenes[1].offset, -4);
  EXPECT_EQ(scenes[1].sequence, 0);
  EXPECT_EQ(scenes[1].tolerance, 255);
  // Scene a names no sequence, so this is the default.
  EXPECT_EQ(scenes[0].sequence, 4);
  ASSERT_EQ(scenes[0].masks.size(), 1u);
  EXPECT_EQ(scenes[0].masks[0].w, 236u);
  EXPECT_EQ(scenes[0].masks[0].why, "clock");
  EXPECT_EQ(scenes[3].last, 0);
}

TEST(ReferenceScenes, AWindowOfTwoBillionFramesIsRefusedBeforeItIsFilledIn) {
  const std::filesystem::path folder = fresh_folder();
  // The upper end is the largest 32-bit signed integer, which passes the check of a single number.
  // Only the total of selected frames refuses it, and that has to be counted from the ends of the
  // window: building the set first would take two billion nodes.
  const std::filesystem::path path = catalogue(folder, scene("wide", "", R"("ours": {"search": [1, 2147483647]})"));
  EXPECT_EQ(failure_of([&] { load_reference_scenes(path, ""); }),
            "the reference scenes select 2147483647 frames; a run captures at most 1048576 frames");
}

}  // namespace
}  // namespace mvale
