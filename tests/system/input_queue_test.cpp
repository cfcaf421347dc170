#include "system/input_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "machine_support.h"
#include "system/frame_pacer.h"
#include "system/scheduler.h"
#include "system/spi.h"

namespace mvale {
namespace {

InputEvent stylus(s64 host_ns, bool down, float x = 0, float y = 0) {
  InputEvent e;
  e.kind = 1;
  e.host_ns = host_ns;
  e.down = down ? 1 : 0;
  e.x = x;
  e.y = y;
  return e;
}

TEST(InputQueue, FullQueueDropsAndTheCountSurvivesWrapping) {
  auto queue = std::make_unique<InputQueue>();
  // Start just below the wrap of the 32-bit counters.
  queue->written = 0xFFFFFF00u;
  queue->read = 0xFFFFFF00u;
  for (u32 i = 0; i < kInputQueueSlots; ++i) ASSERT_TRUE(queue->push(InputEvent{}));
  EXPECT_FALSE(queue->push(InputEvent{}));
  EXPECT_EQ(queue->dropped, 1u);
  EXPECT_EQ(queue->written - queue->read, kInputQueueSlots);
  queue->read = queue->read + 1;
  EXPECT_TRUE(queue->push(InputEvent{}));
  EXPECT_LT(queue->written.load(), 0xFFFFFF00u);  // wrapped
}

TEST(TouchTimeline, PressesAndReleasesHoldTwoFrames) {
  auto t = std::make_unique<TouchTimeline>();
  t->clear();
  EXPECT_EQ(t->push({.cycle = 1000, .x = 5, .y = 6, .down = 1}), 1000u);  // first press: its own time
  EXPECT_EQ(t->push({.cycle = 1000, .x = 0, .y = 0, .down = 0}), 1000u + kTouchMinimumHold);
  EXPECT_EQ(t->push({.cycle = 1000 + kTouchMinimumHold + 10, .x = 1, .y = 1, .down = 1}),
            1000u + 2 * kTouchMinimumHold);
  // An up after an up is dropped.
  auto u = std::make_unique<TouchTimeline>();
  u->clear();
  EXPECT_EQ(u->push({.cycle = 50, .x = 0, .y = 0, .down = 0}), 0u);
  EXPECT_EQ(u->count, 0u);
  // A sample stamped before a time the controller read moves to that time.
  u->sample(5000);
  EXPECT_EQ(u->push({.cycle = 100, .x = 1, .y = 2, .down = 1}), 5000u);
}

TEST(TouchTimeline, StatesInterpolateBetweenDownSamples) {
  auto t = std::make_unique<TouchTimeline>();
  t->clear();
  t->push({.cycle = 0, .x = 0, .y = 0, .down = 1});
  t->push({.cycle = 1000, .x = 100, .y = 50, .down = 1});
  t->push({.cycle = 2'000'000, .x = 7, .y = 7, .down = 0});
  TouchState half = t->state_at(500);
  EXPECT_EQ(half.down, 1);
  EXPECT_FLOAT_EQ(half.x, 50);
  EXPECT_FLOAT_EQ(half.y, 25);
  TouchState before_up = t->state_at(1'500'000);  // down then up: the down sample's position
  EXPECT_FLOAT_EQ(before_up.x, 100);
  EXPECT_EQ(t->state_at(2'000'000).down, 0);
  // The controller's answer is kept for half a millisecond.
  TouchState first = t->sample(500);
  t->push({.cycle = 3'000'000, .x = 1, .y = 1, .down = 1});
  EXPECT_FLOAT_EQ(t->sample(500 + kTouchCacheCycles - 1).x, first.x);
  EXPECT_NE(t->sample(500 + kTouchCacheCycles).x, first.x);
  // Sampling prunes what is no longer in force.
  EXPECT_EQ(t->count, 3u);
}

TEST(TouchTimeline, The513thSamplePushesOutTheOldest) {
  auto t = std::make_unique<TouchTimeline>();
  t->clear();
  for (u64 i = 0; i <= kTouchSamples; ++i) t->push({.cycle = i, .x = static_cast<float>(i), .y = 0, .down = 1});
  EXPECT_EQ(t->count, kTouchSamples);
  EXPECT_FLOAT_EQ(t->state_at(0).x, 0);  // before the oldest held: up
  EXPECT_EQ(t->state_at(0).down, 0);
  EXPECT_FLOAT_EQ(t->state_at(1).x, 1);
}

s64 g_now_ns = 0;

using HostInput = testing_support::MachineTest;

TEST_F(HostInput, EventsFromAnotherThreadReachTheRegistersAndTheController) {
  Machine& m = *machine;
  auto queue = std::make_unique<InputQueue>();
  FramePacer pacer;
  pacer_set_host_time([] { return g_now_ns; }, [](s64) {});
  pacer_start(pacer, false);
  m.input_queue = queue.get();
  m.pacer = &pacer;
  const s64 epoch = pacer.epoch_ns.load();
  std::thread app([&] {
    InputEvent buttons;
    buttons.keys = 0x03FE;  // A
    queue->push(buttons);
    queue->push(stylus(epoch + 1'000'000, true, 100, 50));  // 1 ms after cycle 0: cycle 33,513
    queue->push(stylus(epoch + 1'000'000, false));
  });
  app.join();
  m.clock = 40'000;
  drain_input_queue(m, 0);
  EXPECT_EQ(m.keypad.keyinput, 0x03FE);
  EXPECT_EQ(m.keypad.extkeyin & 0x40, 0);  // the pen is down at this clock
  ASSERT_EQ(m.touch_timeline.count, 2u);
  EXPECT_EQ(m.touch_timeline.samples[0].cycle, 33'513u);
  EXPECT_EQ(m.touch_timeline.samples[1].cycle, 33'513u + kTouchMinimumHold);  // the tap lasts two frames
  // The controller answers from the timeline.
  m.spi.spicnt = 0x8A00;
  spi_data_write(m, 0xD0);
  m.spi.busy = false;
  spi_data_write(m, 0);
  m.spi.busy = false;
  u32 high = m.spi.data;
  spi_data_write(m, 0);
  m.spi.busy = false;
  EXPECT_EQ((high << 5) | (m.spi.data >> 3), 1600u);
  m.clock = 33'513 + kTouchMinimumHold;
  drain_input_queue(m, 0);
  EXPECT_EQ(m.keypad.extkeyin & 0x40, 0x40);
  pacer_set_host_time(nullptr, nullptr);
  m.pacer = nullptr;
  m.input_queue = nullptr;
}

}  // namespace
}  // namespace mvale
