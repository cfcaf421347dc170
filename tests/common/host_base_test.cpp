/*
 * Checks how process memory counters are read from status text, and what link_status reports for
 * real files and links. The parser gets fixed strings first and the running process last, while
 * the link test builds its cases in a fresh folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/file.h"
#include "host/process.h"
#include "test_support.h"

namespace mvale {
namespace {

TEST(HostProcess, ParsesStatusCounters) {
  // RssAnon and VmSwap add up to the private bytes: 100 kB + 4 kB = 104 kB.
  const host::MemoryCounters c = host::parse_memory_counters(
      "Name:\tx\nVmSize:\t 8589934592 kB\nVmHWM:\t    2048 kB\nRssAnon:\t     100 kB\nVmSwap:\t       4 kB\n");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.private_bytes, 104u * 1024);  // never VmSize: that counts address-space reservations
  EXPECT_EQ(c.peak_bytes, 2048u * 1024);

  // A text without VmSwap is still complete: swap counts as zero, so 2 kB gives 2048 bytes.
  const host::MemoryCounters no_swap = host::parse_memory_counters("VmHWM:\t1 kB\nRssAnon:\t2 kB\n");
  EXPECT_TRUE(no_swap.ok);
  EXPECT_EQ(no_swap.private_bytes, 2048u);

  // RssAnon and VmHWM are both required, in plain digits with the unit kB; the last number
  // overflows 64 bits.
  for (const char* broken : {"", "VmHWM:\t1 kB\n", "RssAnon:\tx kB\nVmHWM:\t1 kB\n", "RssAnon:\t1 MB\nVmHWM:\t1 kB\n",
                             "RssAnon:\t99999999999999999999 kB\nVmHWM:\t1 kB\n"}) {
    EXPECT_FALSE(host::parse_memory_counters(broken).ok) << broken;
  }
  EXPECT_TRUE(host::read_memory_counters().ok);
}

TEST(HostFile, LinkStatus) {
  const auto dir = testing_support::fresh_folder();
  write_text_file(dir / "f", "x");
  ASSERT_EQ(::link((dir / "f").c_str(), (dir / "g").c_str()), 0);
  ASSERT_EQ(::symlink("f", (dir / "s").c_str()), 0);
  const host::LinkStatus file = host::link_status(dir / "f");
  EXPECT_TRUE(file.exists && file.is_regular && !file.is_symlink);
  EXPECT_EQ(file.hard_links, 2u);
  // The link itself is described, not the regular file it points to.
  const host::LinkStatus link = host::link_status(dir / "s");
  EXPECT_TRUE(link.exists && link.is_symlink && !link.is_regular);
  EXPECT_TRUE(host::link_status(dir).is_directory);
  EXPECT_FALSE(host::link_status(dir / "none").exists);
}

}  // namespace
}  // namespace mvale
