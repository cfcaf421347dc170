/*
 * Opens the audio output on SDL's dummy and disk drivers and checks what reaches them through the
 * ring that pushes fill and the driver's callback empties. The counters of pushed, dropped and
 * played frames change while the callback runs, so the tests poll them instead of assuming a
 * timing. The disk driver's file lets the last test measure the sound itself.
 */
#include "audio/audio_output.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "common/file.h"
#include "common/json_reader.h"

namespace mvale {
namespace {

// Waits for a condition on another thread, up to a minute on a busy machine.
template <typename Fn>
bool eventually(Fn&& fn) {
  // The condition is called before each sleep and may have effects of its own: some callers below
  // push more frames on every call.
  for (int i = 0; i < 6000; ++i) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A driver chosen by name; SDL's audio is started again for each.
class AudioDriver : public ::testing::Test {
 protected:
  void use(const char* driver) {
    // SDL picks its driver when the audio subsystem starts, so it is shut down before the variable
    // changes and the next open sees the new name.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", driver, 1);
  }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
};

TEST(AudioOutputTarget, LatencyBecomesARingFill) {
  // Frames are the milliseconds times 32728 / 1000, rounded down: 60 ms is 1963.68, so 1963.
  // Settings outside 20 to 250 ms are held to the nearest end, which is why 19 gives 654 and 251
  // gives 8182.
  const struct {
    int ms;
    u32 frames;
  } cases[] = {{60, 1963}, {19, 654}, {20, 654}, {250, 8182}, {251, 8182}};
  for (const auto& c : cases) EXPECT_EQ(audio_target_frames(c.ms), c.frames) << c.ms;
}

TEST_F(AudioDriver, StatsBeforeAnyOpenAndARefusedOpen) {
  AudioOutput out;
  JsonWriter w;
  w.begin_object();
  out.write_stats(w);
  w.end_object();
  const JsonValue stats = parse_json(w.text()).members[0].value;
  EXPECT_EQ(json_string_member(stats, "device", ""), "none");
  // The members are read by position here, so changing the order in which write_stats writes them
  // breaks these checks.
  EXPECT_FALSE(stats.members[1].value.boolean);
  EXPECT_NEAR(stats.members[3].value.number, 60.07, 0.01);
  std::string error;
  EXPECT_FALSE(out.open(AudioOutputOptions{.enabled = false}, error));
  EXPECT_EQ(error, "sound is off in the settings");
  out.push_frame(0, 1023);  // closed: dropped without a count
  EXPECT_EQ(out.frames_pushed.load() + out.frames_dropped_ring_full.load(), 0u);
}

TEST_F(AudioDriver, TheDummyDriverPlaysWhatIsPushed) {
  use("dummy");
  AudioOutput out;
  std::string error;
  ASSERT_TRUE(out.open(AudioOutputOptions{.latency_ms = 20}, error)) << error;
  EXPECT_TRUE(out.opened);
  ASSERT_TRUE(eventually([&] {
    out.push_frames(512, 0x300, 0x100);
    return out.frames_played.load() > 0;
  }));
  EXPECT_GT(out.callbacks.load(), 0u);
  out.close();
}

// The disk driver's next callback comes seconds later, so nothing drains the ring meanwhile.
TEST_F(AudioDriver, TwentyThousandFramesAtOnceKeepWhatTheRingHolds) {
  const std::filesystem::path file = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "disk-audio-full.raw";
  std::filesystem::create_directories(file.parent_path());
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "4000", 1);
  use("disk");
  AudioOutput out;
  std::string error;
  ASSERT_TRUE(out.open(AudioOutputOptions{}, error)) << error;
  // The ring is still empty at the first callback, so the push below meets all 16384 places free
  // and the remaining 3616 of 20000 are dropped.
  ASSERT_TRUE(eventually([&] { return out.callbacks.load() > 0; }));
  out.push_frames(20000, 0x200, 0x200);
  EXPECT_EQ(out.frames_pushed.load(), 16384u);
  EXPECT_EQ(out.frames_dropped_ring_full.load(), 3616u);
  out.push_frame(0x200, 0x200);  // still full
  EXPECT_EQ(out.frames_dropped_ring_full.load(), 3617u);
  out.close();
  // The variable belongs to the whole process and would slow the next disk test.
  unsetenv("SDL_DISKAUDIODELAY");
}

TEST_F(AudioDriver, TheDiskDriverWritesTheToneAfterThePrimingSilence) {
  const std::filesystem::path file = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "disk-audio.raw";
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::remove(file);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  use("disk");
  AudioOutput out;
  std::string error;
  ASSERT_TRUE(out.open(AudioOutputOptions{.latency_ms = 20}, error)) << error;
  ASSERT_TRUE(eventually([&] { return out.callbacks.load() > 0; }));  // silence while the ring fills
  // 1 kHz at 32728 frames a second, pushed while the ring has room.
  u64 pushed = 0;
  ASSERT_TRUE(eventually([&] {
    // Keeping at most 4000 frames outstanding leaves the 16384-frame ring far from full, so no
    // frame is dropped and the sine's phase, taken from pushed, stays continuous.
    while (out.frames_pushed.load() < 20000 && pushed - out.frames_played.load() < 4000) {
      const double v = std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(pushed) / 32728);
      const u32 x = static_cast<u32>(std::lround(0x200 + 400 * v));
      out.push_frame(x, x);
      ++pushed;
    }
    return out.frames_played.load() > 12000;
  }));
  out.close();
  const Bytes raw = read_file(file, 1 << 30);
  std::vector<s16> left;
  for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) left.push_back(static_cast<s16>(raw[i] | raw[i + 1] << 8));
  std::size_t first = 0;
  while (first < left.size() && left[first] == 0) ++first;
  ASSERT_GT(first, 0u);  // the priming silence
  ASSERT_GT(left.size(), first + 8192);
  // Rising zero crossings over 8192 frames: 250 for 1 kHz (the rate may move by 0.5 %).
  u32 crossings = 0;
  for (std::size_t i = first + 1; i < first + 8192; ++i) crossings += left[i - 1] < 0 && left[i] >= 0 ? 1 : 0;
  EXPECT_NEAR(crossings, 250, 3);
}

}  // namespace
}  // namespace mvale
