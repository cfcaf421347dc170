// The App's run report and its end-of-run tables, from plain snapshots.
#include "app/app_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../common/json_member.h"
#include "app/frame_hashes.h"
#include "common/json_reader.h"
#include "system/frame_road.h"

namespace mvale {
namespace {

using testing_support::has_member;
using testing_support::member;

// The parsed object keeps its members in a list, so comparing this result with a literal list
// checks their order as well as their presence. A missing, extra or swapped key fails the
// comparison.
std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> keys;
  for (const JsonMember& m : v.members) keys.push_back(m.key);
  return keys;
}

// Fills the snapshot by hand, writes it as text and parses that text again, so the checks see what
// a reader of the report gets. The expected list holds no "error" key, because this run ends
// without one.
TEST(AppReport, AScriptRunWithVulkanHasEveryMemberInOrder) {
  AppReport r;
  r.mode = "script";
  r.paced = false;
  r.pacing.vblanks = 3;
  // Three VBlanks are measured, but just two of the worst slots are filled. The report has to stop
  // after these two and not write the empty slots as zeros.
  r.pacing.worst[0] = {7, 12.5};
  r.pacing.worst[1] = {2, 3.0};
  // Four passes in 2.0 ms give the mean of 0.5 checked below. With presented at 0, the other mean
  // must come out as 0.
  r.presenter = PresenterReport{.passes = 4, .presented = 0, .pass_ms_total = 2.0, .pass_ms_max = 1.5};
  r.ring = PresentRingStats{120, 0, 120};
  r.save_file = "data/local/play_scratch.sav";
  r.save.writes = 1;
  r.vblanks = 120;
  // One callback writes two members straight into the report's open object. It must therefore
  // write its own keys and close each object it begins, or the text around it no longer parses.
  r.vulkan_and_queue_lock = [](JsonWriter& w) {
    w.key("vulkan").begin_object().end_object();
    w.key("queue_lock").begin_object().end_object();
  };
  r.audio = [](JsonWriter& w) { w.key("audio").begin_object().end_object(); };
  const JsonValue report = parse_json(app_report_text(r));
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"command", "mode", "ok", "exit_code", "pacing", "presenter",
                                                       "ring", "save", "threads_cpu_seconds", "vblanks", "vulkan",
                                                       "queue_lock", "audio", "input_events_dropped", "gamepads"}));
  EXPECT_EQ(member(report, "command").string, "marrowvale");
  EXPECT_EQ(member(report, "mode").string, "script");
  EXPECT_TRUE(member(report, "ok").boolean);
  const JsonValue& pacing = member(report, "pacing");
  EXPECT_EQ(keys_of(pacing),
            (std::vector<std::string>{"paced", "vblanks_measured", "lateness_mean_us", "lateness_p99_us",
                                      "lateness_max_us", "earliness_max_us", "resyncs", "waits", "worst_vblanks"}));
  EXPECT_FALSE(member(pacing, "paced").boolean);
  // Only the worst VBlanks that exist.
  ASSERT_EQ(member(pacing, "worst_vblanks").array.size(), 2u);
  EXPECT_EQ(member(member(pacing, "worst_vblanks").array[0], "late_us").number, 12.5);
  const JsonValue& presenter = member(report, "presenter");
  EXPECT_EQ(member(presenter, "pass_ms_mean").number, 0.5);
  EXPECT_EQ(member(presenter, "present_ms_mean").number, 0);  // nothing presented: no division
  EXPECT_EQ(keys_of(presenter).size(), 13u);
  EXPECT_EQ(member(member(report, "ring"), "taken").number, 120);
  const JsonValue& save = member(report, "save");
  EXPECT_EQ(member(save, "file").string, "data/local/play_scratch.sav");
  EXPECT_FALSE(member(save, "failing_at_exit").boolean);
  // Without a save error the key is left out altogether, not written as an empty string.
  EXPECT_FALSE(has_member(save, "last_error"));
  EXPECT_EQ(keys_of(member(report, "threads_cpu_seconds")),
            (std::vector<std::string>{"wall", "emulation", "presenter", "main"}));
  EXPECT_EQ(member(report, "gamepads").string, "none");
}

// An exit code of 3 alone turns "ok" to false, since the snapshot has no separate field set for it
// here. The error text and the save error then gain members that the successful run lacks.
TEST(AppReport, AFailedRunAndOneThatStoppedBeforeVulkan) {
  AppReport r;
  r.exit_code = 3;
  r.error = "the presenter stopped";
  r.save.failing = true;
  r.save.last_error = "cannot create data/user/save/marrowvale.sav.tmp";
  const JsonValue report = parse_json(app_report_text(r));
  EXPECT_FALSE(member(report, "ok").boolean);
  EXPECT_EQ(member(report, "exit_code").number, 3);
  EXPECT_EQ(member(report, "error").string, "the presenter stopped");
  // Nothing sets paced in this test, so this pins its default of true.
  EXPECT_TRUE(member(member(report, "pacing"), "paced").boolean);
  // Parts that were never set leave no key behind, neither null nor an empty object. A reader can
  // tell "did not get that far" from "ran and counted nothing".
  for (const char* absent : {"presenter", "ring", "vulkan", "queue_lock", "audio"})
    EXPECT_FALSE(has_member(report, absent)) << absent;
  EXPECT_TRUE(member(member(report, "save"), "failing_at_exit").boolean);
  EXPECT_EQ(member(member(report, "save"), "last_error").string, "cannot create data/user/save/marrowvale.sav.tmp");
}

TEST(AppReport, TheOverlayMemberFollowsTheMicrophoneWithItsFourValues) {
  AppReport r;
  r.microphone = [](JsonWriter& w) { w.key("microphone").begin_object().end_object(); };
  r.overlay = OverlayReport{.opened_at_vblank = 1, .vblank_when_closed = 95, .held_ms = 1502.5, .closed = true};
  const JsonValue report = parse_json(app_report_text(r));
  const std::vector<std::string> keys = keys_of(report);
  const auto at = std::find(keys.begin(), keys.end(), "overlay");
  // This has to be fatal: the next lines read the neighbours of the found key, and reading past
  // the end would be undefined.
  ASSERT_NE(at, keys.end());
  EXPECT_EQ(*(at - 1), "microphone");
  EXPECT_EQ(*(at + 1), "input_events_dropped");
  const JsonValue& overlay = member(report, "overlay");
  EXPECT_EQ(keys_of(overlay),
            (std::vector<std::string>{"opened_at_vblank", "vblank_when_closed", "held_ms", "closed"}));
  EXPECT_EQ(member(overlay, "vblank_when_closed").number, 95);
  EXPECT_EQ(member(overlay, "held_ms").number, 1502.5);
  EXPECT_TRUE(member(overlay, "closed").boolean);
  // The same snapshot is written a second time without the overlay, which shows that its member
  // depends on the optional alone.
  r.overlay.reset();
  EXPECT_FALSE(has_member(parse_json(app_report_text(r)), "overlay"));
}

TEST(FrameHashes, ScreenHashLeavesAlphaOutAndSeesEveryColourByte) {
  const std::vector<u32> opaque_black(256 * 192, 0xFF000000);
  const std::vector<u32> clear_black(256 * 192, 0x00000000);
  EXPECT_EQ(screen_hash(opaque_black), screen_hash(clear_black));
  // FNV-1a of no bytes is its offset basis; of one black pixel, three zero bytes.
  EXPECT_EQ(screen_hash({}), 0xcbf29ce484222325u);
  // Each zero byte leaves the xor step without effect, but the multiplication still moves the hash
  // off its basis. An image's length in pixels therefore counts, even when it is black.
  EXPECT_EQ(screen_hash({0xFF000000}), 0xd94d12186c0f2fb7u);
  std::vector<u32> red = clear_black;
  // Pixel 100 now feeds the bytes 01 00 00 and, for blue, 00 00 01. The sums are equal but the
  // order differs, so the two hashes must differ.
  red[100] = 0x01;
  std::vector<u32> blue = clear_black;
  blue[100] = 0x010000;
  EXPECT_NE(screen_hash(red), screen_hash(clear_black));
  EXPECT_NE(screen_hash(red), screen_hash(blue));
}

TEST(FrameHashes, Tables) {
  // The small value shows that hashes are padded with zeros to 16 digits, and the largest u64
  // fills all 16.
  const FrameHash hashes[] = {{1, 0xab, 0x0123456789abcdef}, {2, 0, ~u64{0}}};
  EXPECT_EQ(frame_hash_table(hashes),
            "frame\ttop\tbottom\n1\t00000000000000ab\t0123456789abcdef\n2\t0000000000000000\tffffffffffffffff\n");
  EXPECT_EQ(frame_hash_table({}), "frame\ttop\tbottom\n");
  // Lateness is written with one decimal: 0.04 becomes 0.0 and 1234.56 becomes 1234.6. The floats
  // carry no number of their own, so the vblank column counts them from 1.
  const float late[] = {0.04f, 1234.56f};
  EXPECT_EQ(pacing_trace_table(late), "vblank\tlate_us\n1\t0.0\n2\t1234.6\n");
  EXPECT_EQ(pacing_trace_table({}), "vblank\tlate_us\n");
}

}  // namespace
}  // namespace mvale
