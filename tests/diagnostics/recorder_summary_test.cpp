// The recorder's members of the run summary: frame-cost statistics, first swap and
// first display, watch runs, timer writes and the state-hash entry.
#include "diagnostics/recorder_summary.h"

#include <gtest/gtest.h>

#include "../common/json_member.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "recorded_machine.h"

namespace mvale {
namespace {

using testing_support::has_member;
using testing_support::RecordedMachineTest;
using testing_support::member;

// The values go in as seconds and come out as milliseconds. Sorted they are 1 2 3 4: the median of
// an even count is the upper middle value, 3, not the average 2.5, and p99 is the last one.
TEST(FrameTimeStats, FourValuesGiveTheTabledStatistics) {
  JsonWriter w;
  w.begin_object();
  write_frame_time_stats(w, "all", frame_time_stats({4, 1, 3, 2}));
  w.end_object();
  const JsonValue all = member(parse_json(w.text()), "all");
  EXPECT_EQ(member(all, "frames").number, 4);
  EXPECT_EQ(member(all, "median_ms").number, 3000);
  EXPECT_EQ(member(all, "p99_ms").number, 4000);
  EXPECT_EQ(member(all, "mean_ms").number, 2500);
  EXPECT_EQ(member(all, "max_ms").number, 4000);
  const FrameTimeStats none = frame_time_stats({});
  EXPECT_EQ(none.frames, 0u);
  EXPECT_EQ(none.max, 0);
}

class Summary : public RecordedMachineTest {
 protected:
  // The function under test writes members into an object that is already open, so the braces come
  // from here.
  JsonValue summary() {
    JsonWriter w;
    w.begin_object();
    recorder_summary_json(recorder, w);
    w.end_object();
    return parse_json(w.text());
  }
};

TEST_F(Summary, AQuietRunReportsNoSwapNoDisplayAndNoFrameCost) {
  RunRecorder& r = recorder;
  // Two time stamps give a single difference. The summary then keeps frame_cost, but as an empty
  // object.
  r.frame_seconds = {0.5, 0.6};
  const JsonValue s = summary();
  const JsonValue& first = member(s, "first_frame");
  EXPECT_FALSE(member(member(first, "first_swap_buffers"), "executed").boolean);
  // -1 stands for a display that never came on.
  EXPECT_EQ(member(member(first, "first_display_enabled_frame"), "upper_screen").number, -1);
  EXPECT_FALSE(has_member(first, "video_state_at_first_swap_buffers_frame"));
  EXPECT_FALSE(has_member(first, "video_state_at_first_display_enabled_frame"));
  EXPECT_TRUE(member(s, "frame_cost").members.empty());
  EXPECT_FALSE(has_member(s, "state_hashes"));
  EXPECT_TRUE(member(s, "timer_writes").array.empty());
}

TEST_F(Summary, ASwapWithoutItsVblankAndTheSteadyFrames) {
  RunRecorder& r = recorder;
  // Only the swap itself is set, not the vblank after it, so the summary gives -1 for the frame in
  // which it takes effect.
  r.first_swap_frame = 7;
  r.first_swap_cycle = 99;
  // The steady state begins one frame after the last card read, at 3. Differences 1 and 2 count as
  // loading, with a maximum of 2000 ms. Differences 3 and 4 are steady, with the upper middle
  // value 4000 ms as their median.
  r.last_card_read_frame = 2;
  r.frame_seconds = {1, 2, 4, 7, 11};  // differences 1, 2, 3, 4 at indexes 1-4
  // With hashing on, the entry appears even though no frame was hashed.
  r.hash_states = true;
  // One timer of one processor has a write, so the list has one entry: timers without writes are
  // left out.
  r.timer_writes[Cpu::arm7][2].push_back({0x1234, 0, 3, 5, true});
  // The unset marker is written as a word, other values as decimal text.
  r.watches.push_back({.name = "lives", .runs = {{kWatchUnset, 1, 5}, {3, 6, 9}}});
  const JsonValue s = summary();
  const JsonValue& swap = member(member(s, "first_frame"), "first_swap_buffers");
  EXPECT_EQ(member(swap, "executed_in_frame").number, 7);
  EXPECT_EQ(member(swap, "takes_effect_at_vblank_of_frame").number, -1);
  EXPECT_EQ(member(swap, "virtual_cycle").number, 99);
  const JsonValue& cost = member(s, "frame_cost");
  EXPECT_EQ(member(cost, "steady_state_from_frame").number, 3);
  EXPECT_EQ(member(member(cost, "all_frames"), "frames").number, 4);
  EXPECT_EQ(member(member(cost, "loading_frames"), "max_ms").number, 2000);  // indexes 1 and 2
  EXPECT_EQ(member(member(cost, "steady_state_frames"), "median_ms").number, 4000);
  const JsonValue& hashes = member(s, "state_hashes");
  EXPECT_EQ(member(hashes, "frames").number, 0);
  EXPECT_EQ(member(hashes, "series_sha256").string, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const JsonValue& timers = member(s, "timer_writes");
  ASSERT_EQ(timers.array.size(), 1u);
  EXPECT_EQ(member(timers.array[0], "cpu").string, "arm7");
  EXPECT_EQ(member(member(timers.array[0], "distinct_writes").array[0], "reload").string, "0x1234");
  const JsonValue& runs = member(member(s, "watch").array[0], "runs");
  EXPECT_EQ(member(runs.array[0], "value").string, "unset");
  EXPECT_EQ(member(runs.array[1], "value").string, "3");
}

}  // namespace
}  // namespace mvale
