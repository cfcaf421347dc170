/*
 * Compares the settings overlay's ready-made sentences, and its list of clip files, with whole
 * expected values, so a changed plural, space or rounding fails a test. The tests share no state
 * and need no order, since each passes fixed input straight to the function under test. Just the
 * clip listing touches the disk, in a folder below the scratch root.
 */
#include "app/overlay_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/scratch.h"

namespace mvale {
namespace {

TEST(OverlayStatus, CivilTimeCountsFromTheStartOf2000BothWays) {
  struct Case {
    s64 seconds;
    const char* text;
  };
  // Day 36525 is 2100-01-01, so 36524 + 31 + 28 = 36583 is February 28th. The s64 factor is needed
  // there, since 36583 * 86400 is beyond a 32-bit int.
  const Case cases[] = {
      {0, "Saturday 2000-01-01 00:00:00"},
      {-1, "Friday 1999-12-31 23:59:59"},
      {86400 * 366, "Monday 2001-01-01 00:00:00"},
      {86400 * 59, "Tuesday 2000-02-29 00:00:00"},  // 2000 is a leap year
      {3661, "Saturday 2000-01-01 01:01:01"},
      {-86400 * 365 - 1, "Thursday 1998-12-31 23:59:59"},
      // 2100 is no leap year: 2100-02-28 is followed by March 1st.
      {(36524 + 31 + 28) * s64{86400} + 86399, "Sunday 2100-02-28 23:59:59"},
      {(36524 + 31 + 28 + 1) * s64{86400}, "Monday 2100-03-01 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(civil_time_text(c.seconds), c.text) << c.seconds;
}

TEST(OverlayStatus, SaveLineCountsWritesOrPassesTheWarningOn) {
  EXPECT_EQ(save_writes_text("", 1), "Written 1 time this session.");
  EXPECT_EQ(save_writes_text("", 3), "Written 3 times this session.");
  EXPECT_EQ(save_writes_text("", 0), "Not written yet this session (the game saves on its own).");
  // A non-empty first argument comes back unchanged and the count of 3 plays no part.
  EXPECT_EQ(save_writes_text("The save is not written: disk full", 3), "The save is not written: disk full");
}

TEST(OverlayStatus, DisplaysAreNamedAndThePrimaryMarked) {
  EXPECT_EQ(display_entry(nullptr, false), "A display");
  EXPECT_EQ(display_entry("", true), "A display (primary)");
  EXPECT_EQ(display_entry("DP-1", true), "DP-1 (primary)");
}

TEST(OverlayStatus, ClipFilesAreTheLowerCaseWavFilesInByteOrder) {
  const std::filesystem::path dir = testing_support::scratch_root() / "mic";
  std::filesystem::create_directories(dir);
  for (const char* name : {"clip_b_1.wav", "CLIP.WAV", "clip_A_1.wav", "notes.txt", "clip_a.wav.bak"})
    std::ofstream(dir / name) << "x";
  // CLIP.WAV falls out by its upper-case ending and clip_a.wav.bak by its last suffix. The whole
  // list is compared, so no other test may leave a .wav file in this folder.
  const std::vector<std::string> expected = {"clip_A_1.wav", "clip_b_1.wav"};
  EXPECT_EQ(clip_file_names(dir), expected);
  EXPECT_TRUE(clip_file_names(dir / "missing").empty());
}

TEST(OverlayStatus, DiagnosticsNameEveryCounter) {
  const DiagnosticsFigures f{.vblanks = 600,
                             .presents = 590,
                             .new_frames = 580,
                             .dropped = 2,
                             .pass_ms_mean = 1.234,
                             .pass_ms_max = 9.5,
                             .present_mode = "fifo",
                             .save_writes = 1,
                             .input_events_dropped = 0,
                             .gamepads = "none"};
  // The means and maxima are rounded to two decimals: 1.234 gives 1.23 and 9.5 gives 9.50.
  EXPECT_EQ(diagnostics_text(f),
            "VBlank 600 of the game (59.83 Hz).\nPresenter: 590 presents, 580 new frames, 2 dropped by the ring; a "
            "pass takes 1.23 ms on average, 9.50 ms at most (fifo).\nSaves written 1; input events dropped 0; "
            "gamepads: none.");
}

}  // namespace
}  // namespace mvale
