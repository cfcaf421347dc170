/*
 * Exercises how a game save is read, replaced, imported and written in the background, using real
 * files in a fresh folder per test. Faults are staged on disk: a directory where a file should be
 * makes a write or a rename fail, and a held folder lock makes one wait. Each image is filled with
 * its own byte, so the file's content tells which write reached the disk. The writer works on its
 * own thread, so the tests poll its stats until a condition holds and call stop() before they
 * check final figures. The last test drives the step from the machine's changed flash to a writer
 * request.
 */
#include "system/save_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <format>
#include <sstream>
#include <thread>

#include "../common/test_support.h"
#include "common/file.h"
#include "host/file.h"
#include "machine_support.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::fresh_folder;

// A full-size image of one repeated byte; tests give successive writes different fills so that an
// old save and a new one can't be confused.
Bytes image_of(u8 fill) { return Bytes(kSaveFileSize, fill); }

// Goes through write_file and not write_save_file, so a test can plant files of a size that a save
// may not have.
void put(const std::filesystem::path& path, const Bytes& bytes) { write_file(path, bytes); }

// Waits for a condition of the writer thread (its delays are scaled down in these tests).
template <typename Condition>
bool eventually(Condition condition) {
  // 2000 sleeps of 5 ms give the writer at least 10 seconds before the wait gives up, so a slow
  // host doesn't fail a test early.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more look after the last sleep, since the condition may have come true during it.
  return condition();
}

// getline drops the newline and adds no empty entry for the one that ends the text, so the number
// of entries equals the number of lines printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SaveFile, OnlyARawImageOfTheFlashIsASave) {
  const std::filesystem::path folder = fresh_folder();
  const std::filesystem::path missing = folder / "none" / "marrowvale.sav";
  // The flag tells whether the save must exist. Without it a missing file, even in a missing
  // folder, reads as a flash full of 0xFF; with it the same path is an error.
  EXPECT_EQ(read_save_file(missing, false), image_of(0xFF));
  EXPECT_EQ(failure_of([&] { read_save_file(missing, true); }),
            std::format("the save {} does not exist", display_path(missing)));
  // Empty, one byte too long and twice the size. The flag is false here, so it excuses only a
  // missing file, never one of the wrong size.
  for (u64 size : {u64{0}, u64{262'145}, u64{524'288}}) {
    const std::filesystem::path path = folder / std::format("{}.sav", size);
    put(path, Bytes(size, 0));
    EXPECT_EQ(failure_of([&] { read_save_file(path, false); }),
              std::format("{} is {} bytes: this game's backup chip is a 2 Mbit flash, a raw .sav of exactly 262144 "
                          "bytes (flash cart and emulator .sav files are that; a file with a header or footer, as "
                          "some emulators' own formats have, is not)",
                          display_path(path), size));
  }
  const std::filesystem::path good = folder / "good.sav";
  Bytes image = image_of(0x5A);
  // 0x3FFFF is 262143, the last byte of the image; a value other than the fill there shows that
  // the read reaches the end.
  image[0x3FFFF] = 1;
  put(good, image);
  EXPECT_EQ(read_save_file(good, true), image);
}

TEST(SaveFile, AWriteReplacesTheSaveWholeOrFailsAndLeavesIt) {
  const std::filesystem::path folder = fresh_folder();
  const std::filesystem::path path = folder / "user" / "save" / "marrowvale.sav";
  EXPECT_EQ(failure_of([&] { write_save_file(path, Bytes(100, 0)); }),
            std::format("cannot replace {} with a 100-byte save", display_path(path)));
  EXPECT_FALSE(std::filesystem::exists(folder / "user"));  // refused before the disk was touched
  write_save_file(path, image_of(1));                      // the folders are made
  EXPECT_EQ(read_save_file(path, true), image_of(1));
  EXPECT_FALSE(std::filesystem::exists(folder / "user/save/marrowvale.sav.tmp"));

  // A folder where the save should be: the rename fails, the .tmp goes.
  const std::filesystem::path blocked = folder / "blocked.sav";
  std::filesystem::create_directories(blocked / "inside");
  // The image gets as far as the .tmp, and only the rename onto the directory fails, so the
  // message names the save itself and not the .tmp.
  EXPECT_EQ(failure_of([&] { write_save_file(blocked, image_of(2)); }),
            std::format("cannot replace {}: errno 21: Is a directory", display_path(blocked)));
  EXPECT_FALSE(std::filesystem::exists(folder / "blocked.sav.tmp"));
  // A folder where the .tmp should be: nothing is written, nothing removed.
  std::filesystem::create_directories(folder / "user/save/marrowvale.sav.tmp");
  // Here the .tmp can't be opened, which comes before the rename, so the save still holds the
  // image of 1s. The cleanup after a failure must not remove a .tmp that this write didn't make.
  EXPECT_EQ(failure_of([&] { write_save_file(path, image_of(3)); }),
            std::format("cannot write {}.tmp (errno 21: Is a directory)", display_path(path)));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "user/save/marrowvale.sav.tmp"));
  EXPECT_EQ(read_save_file(path, true), image_of(1));
}

// A save behind a symbolic link is written where the link leads: the link stays a
// link and the file it names gets the save. A link that leads nowhere is refused.
TEST(SaveFile, ASaveBehindALinkIsWrittenWhereItLeads) {
  const std::filesystem::path folder = fresh_folder();
  const std::filesystem::path elsewhere = folder / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::filesystem::path link_to;  // relative to the link's folder or absolute
    int hops;                       // links between the save path and the file
  } cases[] = {
      {"absolute", elsewhere / "absolute.sav", 1},
      {"relative", "elsewhere/relative.sav", 1},
      {"chain", "chain-next.sav", 2},
  };
  for (const Case& c : cases) {
    const std::filesystem::path save = folder / std::format("{}.sav", c.name);
    // A relative link is resolved against the folder that holds the link, not the working
    // directory, so the expected target is built the same way.
    std::filesystem::path target = c.link_to.is_absolute() ? c.link_to : folder / c.link_to;
    // In the chain case the save links to chain-next.sav, which itself links to
    // elsewhere/chain.sav. The file to check is the one at the end, so target moves on to it.
    if (c.hops == 2) {
      std::filesystem::create_symlink(elsewhere / "chain.sav", target);
      target = elsewhere / "chain.sav";
    }
    put(target, image_of(0x11));
    std::filesystem::create_symlink(c.link_to, save);
    EXPECT_EQ(read_save_file(save, true), image_of(0x11)) << c.name;
    write_save_file(save, image_of(0x22));
    // A rename onto the save path itself would put a plain file in place of the link, and the
    // target would keep its 0x11 bytes. This check and the next one rule out both.
    EXPECT_TRUE(host::link_status(save).is_symlink) << c.name;
    EXPECT_EQ(read_file(target, kSaveFileSize), image_of(0x22)) << c.name;
    SaveWriter writer(save, 1, 1);
    writer.request(image_of(0x33));
    // stop() comes right after the request with no wait between them, so the count of 1 also shows
    // that a pending image is written before stop() returns.
    EXPECT_EQ(writer.stop().writes, 1u) << c.name;
    EXPECT_TRUE(host::link_status(save).is_symlink) << c.name;
    EXPECT_EQ(read_file(target, kSaveFileSize), image_of(0x33)) << c.name;
  }
  // All three targets lie in this folder, so a .tmp left beside any of them would turn up here.
  for (const std::filesystem::path& left : std::filesystem::directory_iterator(elsewhere))
    EXPECT_NE(left.extension(), ".tmp") << left;
  const std::filesystem::path dangling = folder / "dangling.sav";
  std::filesystem::create_symlink(folder / "gone" / "marrowvale.sav", dangling);
  const std::string refused =
      std::format("the save {} is a symbolic link to {}, which cannot be reached (No such file or directory)",
                  display_path(dangling), display_path(folder / "gone" / "marrowvale.sav"));
  // Even with the flag false, a dangling link isn't taken for a missing save: reading it as an
  // erased flash would hide that the real save is out of reach.
  EXPECT_EQ(failure_of([&] { read_save_file(dangling, false); }), refused);
  EXPECT_EQ(failure_of([&] { write_save_file(dangling, image_of(0x44)); }), refused);
  EXPECT_TRUE(host::link_status(dangling).is_symlink);
  // A plain save path gets its missing folders made, but the folder a dangling link points into
  // must not be created.
  EXPECT_FALSE(std::filesystem::exists(folder / "gone"));
}

TEST(SaveFile, AnImportKeepsTheSaveInUseAsBak) {
  const std::filesystem::path folder = fresh_folder();
  const std::filesystem::path current = folder / "save" / "marrowvale.sav";
  const std::filesystem::path source = folder / "other.sav";
  const std::filesystem::path bak = folder / "save" / "marrowvale.sav.bak";
  put(source, image_of(7));
  import_save(source, current);  // no save yet: no .bak
  EXPECT_EQ(read_save_file(current, true), image_of(7));
  EXPECT_FALSE(std::filesystem::exists(bak));
  // Ten bytes is no valid save, so this also shows that the old .bak is replaced whatever its
  // size.
  put(bak, Bytes(10, 0));  // an older .bak is replaced
  put(source, image_of(8));
  import_save(source, current);
  EXPECT_EQ(read_save_file(current, true), image_of(8));
  EXPECT_EQ(read_save_file(bak, true), image_of(7));
  put(source, Bytes(5, 0));
  // The source is refused for its size before the save in use is replaced, so the image of 8s
  // stays.
  EXPECT_NE(failure_of([&] { import_save(source, current); }).find("is 5 bytes"), std::string::npos);
  EXPECT_EQ(read_save_file(current, true), image_of(8));
}

TEST(SaveWriter, RequestsDuringASlowWriteCollapseIntoTheNewest) {
  const std::filesystem::path folder = fresh_folder();
  const std::filesystem::path path = folder / "marrowvale.sav";
  // The two numbers are the first wait before a retry and the longest one, in milliseconds.
  SaveWriter writer(path, 5, 100);
  {
    // Another process holds the folder: the first write waits on the lock.
    host::FileDescriptor lock = host::lock_folder(folder);
    ASSERT_TRUE(lock.valid());
    writer.request(image_of(1));
    // The pause lets the thread take image 1 before the others arrive. Were it still waiting to be
    // taken, image 4 would replace it too and the second write would never come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // taken, waiting
    writer.request(image_of(2));
    writer.request(image_of(3));
    writer.request(image_of(4));
  }
  // Leaving the block releases the lock. Image 1 is then written, followed by image 4; images 2
  // and 3 were replaced while they waited, so four requests make two writes.
  ASSERT_TRUE(eventually([&] { return writer.stats().writes == 2; }));
  SaveStats stats = writer.stop();
  EXPECT_EQ(stats.requests, 4u);
  EXPECT_EQ(stats.writes, 2u);
  EXPECT_EQ(stats.failures, 0u);
  EXPECT_EQ(read_save_file(path, true), image_of(4));
}

TEST(SaveWriter, FailuresAreRetriedWithDoublingWaitsUntilAWriteSucceeds) {
  const std::filesystem::path folder = fresh_folder();
  const std::filesystem::path path = folder / "marrowvale.sav";
  put(path, image_of(9));
  std::filesystem::create_directories(folder / "marrowvale.sav.tmp");  // every write fails
  // Capturing begins before the writer exists and ends after stop(), so no line from its thread is
  // missed.
  testing::internal::CaptureStderr();
  SaveWriter writer(path, 5, 100);
  writer.request(image_of(1));
  // Eight failures are enough to see the wait grow to its limit and stay there. More may happen
  // before the folder is removed, so the later checks use the counted failures and not 8.
  bool failed = eventually([&] { return writer.stats().failures >= 8; });
  EXPECT_NE(writer.warning_text().find("THE SAVE IS NOT WRITTEN: cannot write "), std::string::npos);
  std::filesystem::remove(folder / "marrowvale.sav.tmp");
  bool written = eventually([&] { return writer.stats().writes == 1; });
  SaveStats stats = writer.stop();
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  // Asserted only after the capture has ended, because a failed assertion returns from the test at
  // once.
  ASSERT_TRUE(failed && written);
  EXPECT_FALSE(stats.failing);
  EXPECT_TRUE(stats.last_error.empty());
  EXPECT_EQ(writer.warning_text(), "");
  // With 8 failures there are 9 attempts: the first is no retry, so retries are 8, and the success
  // adds a ninth line to the 8 failure lines.
  EXPECT_EQ(stats.retries, stats.failures);  // every attempt after the first repeated the image
  ASSERT_EQ(lines.size(), stats.failures + 1);
  // Each wait doubles the one before until 80 would become 160, which the limit cuts to 100.
  // Failures past the eighth are compared with the last entry.
  const u32 kWaits[] = {5, 10, 20, 40, 80, 100, 100, 100};
  const std::string tmp = display_path(folder / "marrowvale.sav.tmp");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i],
              std::format("save: NOT written: cannot write {} (errno 21: Is a directory) (trying again in {} ms)", tmp,
                          kWaits[std::min<std::size_t>(i, 7)]));
  EXPECT_EQ(lines.back(), std::format("save: written to {} after the earlier failures", display_path(path)));
  EXPECT_EQ(read_save_file(path, true), image_of(1));
}

TEST(SaveWriter, AStopGivesAHeldImageOneFinalAttempt) {
  const std::filesystem::path folder = fresh_folder();
  const std::filesystem::path path = folder / "marrowvale.sav";
  put(path, image_of(9));
  std::filesystem::create_directories(folder / "marrowvale.sav.tmp");
  testing::internal::CaptureStderr();
  SaveWriter writer(path, 60'000, 60'000);  // no retry comes before the stop
  writer.request(image_of(1));
  ASSERT_TRUE(eventually([&] { return writer.stats().failures == 1; }));
  // stop() must break off the 60-second wait and try the held image once more. That attempt counts
  // as a failure but not as a retry, and its line promises no further one.
  SaveStats stats = writer.stop();
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  EXPECT_EQ(stats.failures, 2u);
  EXPECT_EQ(stats.retries, 0u);
  EXPECT_TRUE(stats.failing);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("(trying again in 60000 ms)"), std::string::npos);
  EXPECT_EQ(lines[1], std::format("save: NOT written: cannot write {} (errno 21: Is a directory)",
                                  display_path(folder / "marrowvale.sav.tmp")));
  EXPECT_EQ(read_save_file(path, true), image_of(9));  // the old save stays
}

using SaveOffer = testing_support::MachineTest;

TEST_F(SaveOffer, TheFlashIsOfferedOnceChangedAndNotInTheMiddleOfACommand) {
  Machine& m = *machine;
  const std::filesystem::path folder = fresh_folder();
  SaveWriter writer(folder / "marrowvale.sav", 5, 100);
  queue_backup_save(writer, m, false);
  EXPECT_EQ(writer.stats().requests, 0u);  // nothing changed
  m.card.flash_changed = true;
  m.card.spi_state = FlashSpiState::data;  // a command still collects its bytes
  // The offer is put off, not dropped: the changed flag stays set, so a later call can still queue
  // the flash once the command is over.
  queue_backup_save(writer, m, false);
  EXPECT_EQ(writer.stats().requests, 0u);
  EXPECT_TRUE(m.card.flash_changed);
  queue_backup_save(writer, m, true);  // the run's end offers it anyway
  EXPECT_EQ(writer.stats().requests, 1u);
  // Queuing clears the flag, so the same content isn't offered again until the flash changes.
  EXPECT_FALSE(m.card.flash_changed);
}

}  // namespace
}  // namespace mvale
