// The extraction appears whole or not at all: a new one leaves no file of an
// earlier one, and one that is killed or runs out of disk leaves no folder that a
// reader takes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "../common/test_support.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "host/process.h"
#include "install/extract.h"
#include "install/image_set.h"
#include "install/image_tables.h"
#include "test_rom.h"

namespace mvale {
namespace {

namespace fs = std::filesystem;
using testing_support::failure_of;
using testing_support::fresh_folder;

// Every file the extraction owns, by path below the game folder.
using Snapshot = std::map<std::string, Bytes>;

Snapshot snapshot(const fs::path& game) {
  Snapshot files;
  for (const char* folder : {"data/local/rom", "data/local/files"}) {
    if (!fs::exists(game / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(game / folder)) {
      if (entry.is_regular_file())
        files[entry.path().lexically_relative(game).generic_string()] = read_file(entry.path(), 1 << 24);
    }
  }
  for (const char* file : {"knowledge/supported_target.json", "knowledge/nitrofs_index.tsv"}) {
    if (fs::exists(game / file)) files[file] = read_file(game / file, 1 << 24);
  }
  return files;
}

InstallPaths paths_of(const fs::path& rom, const fs::path& game) {
  return {game / "roms", rom, game / "data/local", game / "knowledge"};
}

void extract(const fs::path& rom, const fs::path& game, const test_rom::TestRelease& release) {
  JsonWriter summary;
  summary.begin_object();
  testing::internal::CaptureStderr();
  try {
    extract_rom(paths_of(rom, game), summary, release.release);
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  testing::internal::GetCapturedStderr();
}

std::string refusal(const fs::path& game) {
  return std::format("{} holds no complete extraction (extraction.done is missing). Run extract again.",
                     display_path(game / "data/local/rom"));
}

// What a reader makes of the folder: "" when it takes it, else its sentence (both
// readers must agree).
std::string reader_verdict(const fs::path& game) {
  const std::string images = failure_of([&] { read_images(game / "data/local"); });
  const std::string entries = failure_of([&] { read_entries(game / "data/local"); });
  EXPECT_EQ(images, entries);
  return images;
}

struct Roms {
  test_rom::Rom rom = test_rom::make_rom();
  test_rom::TestRelease release = test_rom::release_for(rom.bytes, 0x20000);
};

TEST(ExtractWhole, ANewExtractionLeavesNoFileOfAnEarlierOne) {
  const Roms r;
  const auto dir = fresh_folder();
  write_file(dir / "game.nds", r.rom.bytes);
  extract(dir / "game.nds", dir / "clean", r.release);
  const Snapshot clean = snapshot(dir / "clean");
  ASSERT_TRUE(clean.count("data/local/rom/extraction.done"));
  EXPECT_EQ(reader_verdict(dir / "clean"), "");

  const fs::path game = dir / "again";
  extract(dir / "game.nds", game, r.release);
  write_text_file(game / "data/local/rom/arm9/overlay_99.bin", "stale");
  write_text_file(game / "data/local/files/removed/old.bin", "stale");
  write_text_file(game / "knowledge/nitrofs_index.tsv", "stale");
  write_text_file(game / "data/local/.extraction/rom/images.tsv", "a killed run's");
  write_text_file(game / "data/local/reports/run.json", "{}");  // not the extraction's
  extract(dir / "game.nds", game, r.release);
  EXPECT_EQ(snapshot(game), clean);
  EXPECT_FALSE(fs::exists(game / "data/local/.extraction"));
  EXPECT_TRUE(fs::exists(game / "data/local/reports/run.json"));
}

// SIGKILL at points spread over a whole extraction, into an empty folder and over
// an earlier complete one: the reader takes a complete extraction, never a mix, or
// refuses the folder with its sentence; extracting again gives the clean files.
TEST(ExtractWhole, AKilledExtractionLeavesNoFolderAReaderTakes) {
  const Roms r;
  const auto dir = fresh_folder();
  write_file(dir / "game.nds", r.rom.bytes);
  extract(dir / "game.nds", dir / "clean", r.release);
  const Snapshot clean = snapshot(dir / "clean");
  const auto start = std::chrono::steady_clock::now();
  extract(dir / "game.nds", dir / "timed", r.release);
  const auto duration = std::chrono::steady_clock::now() - start;

  u32 refused = 0, taken = 0;
  for (const bool earlier : {false, true}) {
    for (int step = 0; step <= 12; ++step) {
      const fs::path game = dir / std::format("killed-{}-{}", earlier, step);
      if (earlier) extract(dir / "game.nds", game, r.release);
      const int child = host::fork_child([&] {
        ::alarm(60);
        extract(dir / "game.nds", game, r.release);
      });
      ASSERT_GE(child, 0);
      std::this_thread::sleep_for(duration * step / 10);
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      const std::string verdict = reader_verdict(game);
      if (verdict == "") {
        ++taken;
        EXPECT_EQ(snapshot(game), clean) << "killed at step " << step;
      } else {
        ++refused;  // over an earlier extraction only while the new one is moved into place
        EXPECT_EQ(verdict, refusal(game)) << "killed at step " << step;
      }
      extract(dir / "game.nds", game, r.release);
      EXPECT_EQ(snapshot(game), clean);
      EXPECT_FALSE(fs::exists(game / "data/local/.extraction"));
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(taken, 0u);
}

// A small tmpfs as the game folder: every size too small for the extraction ends
// it with a Failure and leaves nothing a reader takes, not even the work folder.
TEST(ExtractWhole, AFullDiskLeavesNoFolderAReaderTakes) {
  const Roms r;
  const auto dir = fresh_folder();
  write_file(dir / "game.nds", r.rom.bytes);
  extract(dir / "game.nds", dir / "clean", r.release);
  const Snapshot clean = snapshot(dir / "clean");
  u64 total = 0;
  for (const auto& [name, bytes] : clean) total += bytes.size();

  const fs::path game = dir / "small";
  fs::create_directories(game);
  u32 full = 0;
  for (u64 size = 16 * 1024; size < 4 * total; size += total / 6) {
    if (::mount("tmpfs", game.c_str(), "tmpfs", 0, std::format("size={}", size).c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    std::string message = failure_of([&] { extract(dir / "game.nds", game, r.release); });
    if (message.empty()) {
      EXPECT_EQ(reader_verdict(game), "");
      EXPECT_EQ(snapshot(game), clean);
    } else {
      ++full;
      EXPECT_NE(message.find("(errno 28: No space left on device)"), std::string::npos) << message;
      EXPECT_EQ(reader_verdict(game), refusal(game)) << size;
      EXPECT_FALSE(fs::exists(game / "data/local/.extraction")) << size;
    }
    ASSERT_EQ(::umount(game.c_str()), 0) << std::strerror(errno);
  }
  EXPECT_GT(full, 0u);
}

}  // namespace
}  // namespace mvale
