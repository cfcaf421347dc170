// The presenter without a display, on lavapipe with validation: how a pass takes
// frames, hands slots back to the ring, counts, and serves the screen captures.
#include "gpu/presenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gpu/present_ring.h"
#include "gpu_test_support.h"
#include "present_frames.h"

namespace mvale {
namespace {

// Words in one screen at scale 1, one per pixel; a slot at that scale holds the top screen and
// then the bottom one.
constexpr u32 kScreenWords = 256 * 192;

// Slot words at scale 1 whose every pixel tells its screen, its place and the frame.
std::vector<u32> numbered_screens(u64 frame) {
  std::vector<u32> words(2 * kScreenWords);
  // Alpha is 255, the frame's low byte sits in bits 16 to 23 and the low 16 bits of the word index
  // below it. For frame 41 (0x29) the first bottom pixel, index 49152, is 0xFF29C000.
  for (u32 i = 0; i < words.size(); ++i) words[i] = 0xFF000000u | (static_cast<u32>(frame & 0xFF) << 16) | (i & 0xFFFF);
  return words;
}

// No window is attached here, so passes take frames, release slots and serve captures without
// presenting anything.
class PresenterTest : public testing_support::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // The writer and the presenter both work on this ring by reference, so it is made first and,
    // in TearDown, destroyed after them.
    ring = std::make_unique<PresentRing>(false, 3);
    writer = std::make_unique<SlotWriter>(*ring);
    presenter = std::make_unique<Presenter>(*ring);
  }
  void TearDown() override {
    presenter.reset();
    writer.reset();
    ring.reset();
    GpuTest::TearDown();
  }
  // Below scale 2 the words are numbered by frame; larger slots use the shared pattern, whose
  // small screens are the plain colours kSmallTop and kSmallBottom.
  void publish(u64 frame, u32 scale = 1) {
    const std::vector<u32> words = scale < 2 ? numbered_screens(frame) : test_slot_words(scale);
    writer->publish(frame, scale, words);
  }
  // The default wait of 0 ms lets a pass without a new frame return at once instead of holding up
  // the test.
  TickResult tick(bool redraw = false, u32 wait_ms = 0) {
    TickResult out;
    return presenter->tick(out, views, wait_ms, redraw);
  }
  void expect_all_slots(SlotState state) {
    for (u32 i = 0; i < kPresentSlots; ++i) EXPECT_EQ(ring->slot_state(i), state) << "slot " << i;
  }

  std::unique_ptr<PresentRing> ring;
  std::unique_ptr<SlotWriter> writer;
  std::unique_ptr<Presenter> presenter;
  std::vector<WindowView> views;
};

TEST_F(PresenterTest, APassWithoutAFrameOrARedrawOnlyCountsItself) {
  for (int i = 0; i < 3; ++i) {
    const TickResult r = tick();
    EXPECT_FALSE(r.new_frame);
    EXPECT_EQ(r.windows_presented, 0);
  }
  const PresenterStats s = presenter->stats();
  EXPECT_EQ(s.passes, 3u);
  EXPECT_EQ(s.frames_taken, 0u);
  EXPECT_EQ(s.redraws, 0u);
  EXPECT_EQ(s.presented, 0u);
  EXPECT_EQ(s.pass_ms_total, 0);  // nothing was drawn, so no pass was timed
  // A redraw with nothing held draws nothing either.
  tick(true);
  EXPECT_EQ(presenter->stats().redraws, 0u);
  EXPECT_FALSE(presenter->holds_frame());
}

TEST_F(PresenterTest, ANewFrameIsHeldAndARedrawDrawsFromItAgain) {
  publish(7);
  const TickResult first = tick();
  EXPECT_TRUE(first.new_frame);
  EXPECT_EQ(first.frame, 7u);
  ASSERT_TRUE(presenter->holds_frame());
  const u32 slot = presenter->held_frame().slot;
  EXPECT_EQ(ring->slot_state(slot), SlotState::held);

  EXPECT_FALSE(tick().new_frame);  // nothing new, no redraw
  EXPECT_EQ(presenter->stats().redraws, 0u);
  // The result describes only what this pass took: frame is 0 on a redraw, although frame 7 is
  // still held and drawn from.
  const TickResult again = tick(true);
  EXPECT_FALSE(again.new_frame);
  EXPECT_EQ(again.frame, 0u);
  const PresenterStats s = presenter->stats();
  EXPECT_EQ(s.passes, 3u);
  EXPECT_EQ(s.frames_taken, 1u);
  EXPECT_EQ(s.redraws, 1u);
  EXPECT_EQ(presenter->held_frame().slot, slot);  // the same slot, still held
  EXPECT_EQ(ring->slot_state(slot), SlotState::held);
}

// Taking frame 2 does not free the slot of frame 1 in the same pass; it queues the release, and a
// later pass checks the timeline and hands the slot back. That third pass needs neither a new
// frame nor a redraw.
TEST_F(PresenterTest, TheSlotShownBeforeGoesBackOnceThePresenterTimelinePassedIt) {
  publish(1);
  tick();
  const u32 first = presenter->held_frame().slot;
  publish(2);
  tick();
  const u32 second = presenter->held_frame().slot;
  ASSERT_NE(first, second);
  // Waiting on the value of the last submission (none yet: 0), checked at the next pass.
  EXPECT_EQ(presenter->pending_releases(), 1u);
  EXPECT_EQ(ring->slot_state(first), SlotState::held);
  tick();
  EXPECT_EQ(presenter->pending_releases(), 0u);
  EXPECT_EQ(ring->slot_state(first), SlotState::free);
  EXPECT_EQ(ring->slot_state(second), SlotState::held);
}

// By the third pass the slot of frame 1 has gone back, that of frame 2 is pending and that of
// frame 3 is held; the destructor must return the last two. Frame 4 still belongs to the ring, so
// the test has to take and release it before every slot is free.
TEST_F(PresenterTest, EverySlotIsFreeOnceThePresenterIsGone) {
  for (u64 frame = 1; frame <= 3; ++frame) {
    publish(frame);
    tick();
  }
  publish(4);  // published, never taken
  EXPECT_EQ(presenter->pending_releases(), 1u);
  presenter.reset();
  for (u32 i = 0; i < kPresentSlots; ++i) EXPECT_NE(ring->slot_state(i), SlotState::held) << i;
  PresentFrame left{};
  ASSERT_TRUE(ring->take_newest(left, 0));
  EXPECT_EQ(left.frame, 4u);
  ring->release(left.slot);
  expect_all_slots(SlotState::free);
}

TEST_F(PresenterTest, ANewFrameFeedsThePerFrameCallbackFirstThenTheOneShotWithTheSamePixels) {
  std::vector<std::string> order;
  ScreenCapture per_frame, one_shot;
  // This callback gets a const reference and has to copy what it keeps; the one-shot below gets an
  // rvalue and may move the pixels out.
  presenter->per_frame_capture = [&](const ScreenCapture& c) {
    order.push_back("per frame");
    per_frame = c;
  };
  presenter->one_shot_capture = [&](ScreenCapture&& c) {
    order.push_back("one shot");
    one_shot = std::move(c);
  };
  publish(41);
  tick();
  EXPECT_EQ(order, (std::vector<std::string>{"per frame", "one shot"}));
  EXPECT_FALSE(presenter->one_shot_capture);  // delivered, and gone
  const std::vector<u32> want = numbered_screens(41);
  ASSERT_EQ(per_frame.top.size(), kScreenWords);
  ASSERT_EQ(per_frame.bottom.size(), kScreenWords);
  EXPECT_EQ(per_frame.frame, 41u);
  EXPECT_TRUE(std::equal(per_frame.top.begin(), per_frame.top.end(), want.begin()));
  EXPECT_TRUE(std::equal(per_frame.bottom.begin(), per_frame.bottom.end(), want.begin() + kScreenWords));
  EXPECT_EQ(one_shot.top, per_frame.top);
  EXPECT_EQ(one_shot.bottom, per_frame.bottom);
  EXPECT_EQ(one_shot.frame, 41u);

  // Without a new frame the per-frame callback is not called again.
  tick(true);
  EXPECT_EQ(order.size(), 2u);
}

// Captures come from the small screens that a larger slot also carries, so their size does not
// grow with the scale; only the held frame reports scale 2.
TEST_F(PresenterTest, AScaleTwoSlotStillGivesTwoScreensAtOneX) {
  ScreenCapture got;
  presenter->per_frame_capture = [&](const ScreenCapture& c) { got = c; };
  publish(5, 2);
  tick();
  ASSERT_EQ(got.top.size(), kScreenWords);
  ASSERT_EQ(got.bottom.size(), kScreenWords);
  EXPECT_EQ(got.top, std::vector<u32>(kScreenWords, kSmallTop));
  EXPECT_EQ(got.bottom, std::vector<u32>(kScreenWords, kSmallBottom));
  EXPECT_EQ(presenter->held_frame().scale, 2u);
}

TEST_F(PresenterTest, AOneShotRequestIsServedFromTheHeldFrameOrWaitsForTheFirst) {
  std::vector<u64> delivered;
  // Delivery empties the member, so each request assigns a new callback.
  auto arm = [&] { presenter->one_shot_capture = [&](ScreenCapture&& c) { delivered.push_back(c.frame); }; };
  arm();
  tick(true);
  tick();
  EXPECT_TRUE(delivered.empty());  // nothing held yet: it waits
  EXPECT_TRUE(presenter->one_shot_capture);
  publish(3);
  tick();
  EXPECT_EQ(delivered, std::vector<u64>{3});
  // Armed again with no new frame coming: the held frame serves it at the next pass.
  arm();
  tick();
  EXPECT_EQ(delivered, (std::vector<u64>{3, 3}));
  tick();
  EXPECT_EQ(delivered.size(), 2u);
}

// The presenter has to take the callback out of its member before calling it; clearing the member
// afterwards would wipe the callback armed during the call. Frame 1 serves the first call, the
// held frame the next two, and the fourth pass finds nothing armed.
TEST_F(PresenterTest, AOneShotCallbackMayArmTheNextOne) {
  int calls = 0;
  std::function<void(ScreenCapture&&)> again = [&](ScreenCapture&&) {
    if (++calls < 3) presenter->one_shot_capture = again;
  };
  presenter->one_shot_capture = again;
  publish(1);
  tick();
  tick();
  tick();
  tick();
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(presenter->one_shot_capture);
}

TEST_F(PresenterTest, WithoutFramesNoScreenCaptureIsMadeAndViewsOfUnknownWindowsAreSkipped) {
  // With this flag a redraw pass runs although no frame is held, so it counts as a redraw here,
  // whereas without the flag it does not. Captures need a frame's pixels and stay away; window 5
  // was never attached, so its view is skipped.
  presenter->present_without_frames = true;
  int captures = 0;
  presenter->per_frame_capture = [&](const ScreenCapture&) { ++captures; };
  presenter->one_shot_capture = [&](ScreenCapture&&) { ++captures; };
  views.push_back({.window = 5, .pixel_width = 640, .pixel_height = 480, .main = true});
  const TickResult r = tick(true);
  EXPECT_EQ(r.windows_presented, 0);
  EXPECT_EQ(captures, 0);
  EXPECT_EQ(presenter->stats().redraws, 1u);  // a redraw pass, with nothing to draw into
}

// Detaching an id that was never attached must neither throw nor upset the pass that follows.
TEST_F(PresenterTest, AnUnknownWindowIdDetachesNothing) {
  presenter->detach_window(3);
  EXPECT_EQ(tick().windows_presented, 0);
}

}  // namespace
}  // namespace mvale
