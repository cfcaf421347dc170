// save-crash-test: a child process writes two save images in turn while the parent
// kills it at a random moment within its first write (counted from the child's word
// that the write starts); after each kill the save must be the old image or the new
// one, never a mixture, and the next write must succeed.
#include "save_crash_test.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "host/clock.h"
#include "host/process.h"
#include "system/save_file.h"

namespace mvale {
namespace {

Bytes pattern(u8 seed) {
  Bytes image(kSaveFileSize);
  for (u32 i = 0; i < kSaveFileSize; ++i) image[i] = static_cast<u8>(seed + i * 13 + (i >> 8));
  return image;
}

bool same(const Bytes& a, const Bytes& b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

}  // namespace

int save_crash_test(const std::filesystem::path& folder, u64 runs, u64 seed) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path save = folder / "crash.sav";
  const std::filesystem::path temporary = folder / "crash.sav.tmp";
  std::filesystem::remove(save);
  std::filesystem::remove(temporary);
  const Bytes images[2] = {pattern(0x11), pattern(0x77)};

  // One write's length, measured here on this folder's disk.
  std::vector<s64> lengths;
  for (int i = 0; i < 9; ++i) {
    s64 start = host::monotonic_ns();
    write_save_file(save, images[i & 1]);
    lengths.push_back(host::monotonic_ns() - start);
  }
  std::sort(lengths.begin(), lengths.end());
  const s64 median = lengths[lengths.size() / 2];
  std::filesystem::remove(save);

  std::mt19937_64 random(seed);
  u64 old_count = 0, new_count = 0, absent = 0, tmp_left = 0, torn = 0, lost = 0, failed_writes = 0;
  u64 during_first_write = 0;   // killed before the child said its first write was done
  bool renamed_before = false;  // the save exists from the first completed write on
  u32 old_index = 0;
  for (u64 run = 0; run < runs; ++run) {
    const Bytes& old_image = images[old_index];
    const Bytes& new_image = images[old_index ^ 1];
    const s64 kill_after = static_cast<s64>(random() % static_cast<u64>(std::max<s64>(median, 1)));
    host::ChildNotes notes;
    if (!notes.ok()) fail("save-crash-test: cannot make the pipe to the writing child");
    int pid = host::fork_child([&] {
      notes.send('S');
      write_save_file(save, new_image);
      notes.send('D');
      for (u32 turn = 1;; ++turn) write_save_file(save, turn % 2 == 0 ? new_image : old_image);
    });
    if (pid < 0) fail("save-crash-test: cannot start the writing child");
    notes.close_sending();
    // The kill's moment counts from the start of the first write, not from the fork
    // (which alone takes longer than a write), and is waited for by spinning: a sleep
    // this short overshoots by more than a write.
    char note = 0;
    if (!notes.wait(note)) {
      host::kill_child(pid);
      fail("save-crash-test: the writing child ended before its first write");
    }
    const s64 started = host::monotonic_ns();
    while (host::monotonic_ns() - started < kill_after) {
    }
    host::kill_child(pid);
    if (notes.waiting().find('D') == std::string::npos) ++during_first_write;
    if (std::filesystem::exists(temporary)) ++tmp_left;
    if (!std::filesystem::exists(save)) {
      if (renamed_before)
        ++lost;
      else
        ++absent;
    } else {
      Bytes found = read_file(save, 2 * kSaveFileSize);
      if (same(found, old_image))
        ++old_count;  // (also the child's second write, which brings the old image back)
      else if (same(found, new_image))
        ++new_count;
      else
        ++torn;
    }
    // The next write succeeds over whatever the kill left, .tmp included.
    try {
      write_save_file(save, new_image);
      if (!same(read_file(save, 2 * kSaveFileSize), new_image)) ++failed_writes;
    } catch (const Failure& failure) {
      std::fprintf(stderr, "save-crash-test: %s\n", failure.what());
      ++failed_writes;
    }
    renamed_before = true;
    old_index ^= 1;
  }

  JsonWriter out;
  out.begin_object();
  out.field("runs", runs).field("old", old_count).field("new", new_count);
  out.field("absent_before_the_first_rename", absent).field("tmp_left", tmp_left);
  out.field("killed_during_the_first_write", during_first_write);
  out.field("torn", torn).field("lost", lost).field("failed_next_writes", failed_writes);
  out.field("seed", seed);
  out.key("median_write_ms").number(static_cast<double>(median) / 1e6);
  out.end_object();
  std::fputs(out.text().c_str(), stdout);
  std::fputc('\n', stdout);
  return torn == 0 && lost == 0 && failed_writes == 0 ? 0 : 1;
}

}  // namespace mvale
