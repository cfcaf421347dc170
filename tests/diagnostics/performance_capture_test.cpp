// The performance capture: the sampling of the published emulation thread and the
// report's statistics on injected measurements.
#include "run/performance_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <format>
#include <thread>

#include "../common/json_member.h"
#include "common/json_reader.h"
#include "cpu/dispatch.h"
#include "host/thread_sample.h"

namespace mvale {
namespace {

using testing_support::member;

// The test sets this before it starts the thread and clears it to let the spinning function
// return.
std::atomic<bool> g_spin{true};

// Stands for a translated guest function that never waits.
[[gnu::noinline]] u32 spinning_guest_function(Context&) {
  // A volatile counter keeps the increment as real work on every pass, so the samples land inside
  // this function. Relaxed loads are enough, since the flag guards no other data.
  volatile u64 n = 0;
  while (g_spin.load(std::memory_order_relaxed)) n = n + 1;
  return 0;
}

TEST(SamplingReport, WithoutARunSaysSo) {
  // The rest of the test only holds while no thread is published, so one left over from an earlier
  // test ends it here.
  ASSERT_EQ(host::published_emulation_thread(), 0u);
  EXPECT_EQ(parse_json(write_sampling_report(1.0, 40, nullptr)).members.at(0).key, "error");
  EXPECT_EQ(member(parse_json(write_sampling_report(1.0, 40, nullptr)), "error").string, "the game is not running");
}

TEST(SamplingReport, FindsTheGuestFunctionTheThreadSpinsIn) {
  // Static storage keeps the entries valid after the test returns, in case the registered table
  // still refers to them.
  static const DispatchEntry entries[] = {{0x02004000, &spinning_guest_function}};
  register_guest_functions(DispatchTable{entries, 1}, Cpu::arm9, -1);
  g_spin = true;
  std::atomic<u64> generation{0};
  // The thread publishes itself before it spins. The main thread waits for a nonzero generation,
  // so sampling cannot begin before there is a thread to find.
  std::thread emulation([&] {
    generation = host::publish_emulation_thread();
    Context c{};
    spinning_guest_function(c);
    host::unpublish_emulation_thread(generation);
  });
  while (generation.load() == 0) std::this_thread::yield();
  // It stays false throughout, so the first report samples for its full second.
  std::atomic<bool> stop{false};
  const JsonValue report = parse_json(write_sampling_report(1.0, 40, &stop));
  // The flag must be cleared before the join: the function returns on nothing else, and the join
  // would wait forever.
  g_spin = false;
  emulation.join();
  // Up to 5000 samples in a second; a machine busy with other work yields far fewer.
  EXPECT_GT(member(report, "samples").number, 20);
  EXPECT_EQ(member(report, "interval_us").number, 200);
  const auto& guest = member(report, "guest_functions").array;
  ASSERT_FALSE(guest.empty());
  EXPECT_EQ(member(guest[0], "cpu").string, "arm9");
  EXPECT_EQ(member(guest[0], "function").string, "0x02004000");
  EXPECT_GT(member(guest[0], "share").number, 0.5);
  EXPECT_EQ(host::published_emulation_thread(), 0u);
  // The run is over: the next report says so at once.
  EXPECT_EQ(member(parse_json(write_sampling_report(5.0, 40, &stop)), "error").string, "the game is not running");
}

TEST(PerformanceCaptureReport, LatenessStatisticsHitchesAndLoads) {
  CaptureMeasurements m;
  m.taken_at = "20260314_150926";
  m.seconds = 2.0;
  m.first_vblank = 100;
  m.lateness = {3000, 10, 2000, 40, 20, 2000.5, 30};  // sorted: 10 20 30 40 2000 2000.5 3000
  // Over the 2.0 seconds of the capture this gives a load of 1.5 / 2.0 = 0.75.
  m.emulation_cpu_seconds = 1.5;
  // The presenter's counters run on, so the report works with end minus start: 11 - 8 = 3
  // presents, and (30 - 20) ms over 14 - 10 = 4 passes gives 2.5 ms.
  m.presenter_start = {10, 8, 20.0};
  m.presenter_end = {14, 11, 30.0};
  m.sampling_report = write_sampling_report(0, 40, nullptr);
  const std::string text = performance_capture_report(m);
  const JsonValue r = parse_json(text);
  std::vector<std::string> keys;
  for (const JsonMember& k : r.members) keys.push_back(k.key);
  // Comparing a vector checks the order of the members as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "taken_at", "seconds", "vblanks", "vblanks_expected",
                                            "vblank_lateness_us", "hitches", "threads", "presenter",
                                            "emulation_thread_samples", "not_measured"}));
  EXPECT_EQ(member(r, "vblanks").number, 7);
  EXPECT_DOUBLE_EQ(member(r, "vblanks_expected").number, 2.0 * 59.8261);
  const JsonValue& late = member(r, "vblank_lateness_us");
  EXPECT_EQ(member(late, "p50").number, 40);    // index 3 of 7
  EXPECT_EQ(member(late, "p99").number, 3000);  // index 6
  EXPECT_EQ(member(late, "max").number, 3000);
  EXPECT_NEAR(member(late, "mean").number, 7100.5 / 7, 1e-9);
  // Exactly 2000 us is no hitch; positions count from 1 in the pacer's series.
  const auto& hitches = member(r, "hitches").array;
  // With first_vblank 100, the value 3000 at index 0 is vblank 101 and 2000.5 at index 5 is vblank
  // 106.
  ASSERT_EQ(hitches.size(), 2u);
  EXPECT_EQ(member(hitches[0], "vblank").number, 101);
  EXPECT_EQ(member(hitches[1], "vblank").number, 106);
  EXPECT_EQ(member(hitches[1], "late_us").number, 2000.5);
  EXPECT_EQ(member(member(r, "threads"), "emulation_load").number, 0.75);
  EXPECT_EQ(member(member(r, "threads"), "presenter_load").number, 0);
  EXPECT_EQ(member(member(r, "presenter"), "presents").number, 3);
  EXPECT_EQ(member(member(r, "presenter"), "pass_ms_mean").number, 2.5);
  // The sampling report stands as it was written: its final line break before the comma.
  EXPECT_NE(text.find("\"the game is not running\"\n}\n,\n  \"not_measured\""), std::string::npos) << text;

  // 99 of the 100 values are hitches. The list stops at 64 entries, while the percentiles still
  // cover all the values.
  m.lateness.assign(100, 2500);
  m.lateness[0] = 1;
  const JsonValue many = parse_json(performance_capture_report(m));
  EXPECT_EQ(member(many, "hitches").array.size(), 64u);
  EXPECT_EQ(member(member(many, "vblank_lateness_us"), "p50").number, 2500);
  m.lateness = {7};
  const JsonValue one = parse_json(performance_capture_report(m));
  for (const char* figure : {"mean", "p50", "p99", "max"})
    EXPECT_EQ(member(member(one, "vblank_lateness_us"), figure).number, 7) << figure;
  // No vblanks and no elapsed time: the load must come out as 0 and not as a division by zero.
  m.lateness.clear();
  m.seconds = 0;
  const JsonValue none = parse_json(performance_capture_report(m));
  EXPECT_EQ(member(none, "vblank_lateness_us").members.size(), 1u);  // the note only
  EXPECT_TRUE(member(none, "hitches").array.empty());
  EXPECT_EQ(member(member(none, "threads"), "emulation_load").number, 0);
}

}  // namespace
}  // namespace mvale
