/*
 * Checks how the text data of binding rows is parsed and what the bound functions do with a guest
 * call. The first tests need only a row, or a context with no machine; the later ones use a
 * fixture that gives the machine three rows and a logo window. Small guest bodies count their runs
 * in one shared counter, which tells whether a binding served a call itself or passed it on. Tests
 * that read the counter rely on it being zeroed first.
 */
#include "system/bindings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../../cpu/stop_catcher.h"
#include "../machine_support.h"
#include "cpu/arena.h"
#include "cpu/dispatch.h"
#include "install/image_set.h"

namespace mvale {
namespace {

using testing_support::stops;

u8* ram(u32 address) { return reinterpret_cast<u8*>(guest_base(Cpu::arm9) + address); }

int g_body_runs = 0;
// Returns the link register as a guest function would, so a test can compare a binding's result
// with the r14 it set.
u32 body(Context& c) {
  ++g_body_runs;
  return c.r[14];
}

BindingRow row(const char* name, u32 address, std::map<std::string, std::string> data = {}) {
  BindingRow r;
  r.name = name;
  r.address = address;
  r.kind = "wrap";
  r.data = std::move(data);
  return r;
}

TEST(BindingRows, CallSitesAndValues) {
  BindingRow r = row("cache_flush_range", 0x0208022c,
                     {{"call_site", "0x02088994:arm,0x02000100:thumb,32"}, {"size", "156"}, {"decimal", "010"}});
  // A call site is turned into the return address the callee sees: ARM adds 4, Thumb adds 4 and
  // sets bit 0 (0x02000100 gives 0x02000105), and a site without a suffix counts as ARM (32 gives
  // 36).
  EXPECT_EQ(binding_call_sites(r), (std::vector<u32>{0x02088998, 0x02000105, 36}));
  EXPECT_EQ(binding_site_value(r, 0x02088998), 0x02088994u);
  EXPECT_EQ(binding_site_value(r, 0x02000105), 0x02000100u);
  // The lookup goes by return address, so the call site's own address finds nothing and gives 0.
  EXPECT_EQ(binding_site_value(r, 0x02088994), 0u);
  EXPECT_EQ(binding_value(r, "size", 1), 156u);
  // A leading zero does not mean octal: "010" is 10, not 8.
  EXPECT_EQ(binding_value(r, "decimal", 1), 10u);
  EXPECT_EQ(binding_value(r, "window", 7), 7u);
  EXPECT_EQ(binding_data_problem(r), "");
}

TEST(BindingRows, MalformedDataIsNamed) {
  // 0x100000000 is one more than a u32 can hold, so it is refused rather than cut down to 0.
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"size", "15x"}}, "size=15x is not a number"},
      {{{"size", "0x100000000"}}, "size=0x100000000 is not a number"},
      {{{"call_site", "0x02088994:arm,0x0200010g"}}, "call_site 0x0200010g is not ADDRESS[:arm|:thumb]"},
      {{{"call_site", "0x02088994:mips"}}, "call_site 0x02088994:mips is not ADDRESS[:arm|:thumb]"},
  };
  for (const auto& [data, problem] : cases) EXPECT_EQ(binding_data_problem(row("x", 0, data)), problem);
}

TEST(BindingRows, WithoutAMachineABindingIsItsBody) {
  set_current_machine(nullptr);
  Context c{};
  context_init(c, 9);
  c.r[14] = 0x02000444;
  g_body_runs = 0;
  EXPECT_EQ(bind_a9_020888e0(c, &body), 0x02000444u);
  EXPECT_EQ(bind_a9_0206cc0c(c, &body), 0x02000444u);
  EXPECT_EQ(g_body_runs, 2);
}

class Bindings : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    g_body_runs = 0;
    // The tests pick rows by position, [1] for the cache flush and [2] for the logo window, so the
    // order here matters.
    machine->bindings = {row("overlay_start", 0x020888e0),
                         row("cache_flush_range", 0x0208022c, {{"call_site", "0x02088994:arm"}}),
                         row("bios_logo_window", 0x0206cc0c)};
    machine->logo_window_start = 0xFFFF0020;
    // The bytes run from 1 to 156, all different and none zero, so a shifted or missing copy
    // shows.
    for (u32 i = 0; i < 156; ++i) machine->logo_window.push_back(static_cast<u8>(i + 1));
  }
};

TEST_F(Bindings, TheLogoCopyIsServedFromTheWindowAndNothingElseOfTheBios) {
  Context& c = arm9();
  c.r[0] = 0xFFFF0020;
  c.r[1] = 0x02000800;
  c.r[2] = 156;
  c.r[14] = 0x02000abc;
  EXPECT_EQ(bind_a9_0206cc0c(c, &body), 0x02000abcu);
  EXPECT_EQ(g_body_runs, 0);
  EXPECT_EQ(0, std::memcmp(ram(0x02000800), machine->logo_window.data(), 156));
  EXPECT_EQ(c.r[0], 0xFFFF0020u + 156);
  EXPECT_EQ(c.r[1], 0x02000800u + 156);
  EXPECT_EQ(c.r[12], 0x02000800u + 156);
  // r2 ends as the last word copied, bytes 153 to 156 in little-endian order, while r0, r1 and r12
  // stand just past the copied range.
  EXPECT_EQ(c.r[2], 153u | 154u << 8 | 155u << 16 | 156u << 24);
  EXPECT_EQ(machine->bindings[2].calls, 1u);
  EXPECT_EQ(machine->bindings[2].condition_matched, 1u);

  struct Case {
    u32 source, length;
  };
  // The first read lies before the window, the second is not a whole number of words, and the
  // third starts 4 bytes in and so runs 4 bytes past the end.
  for (Case k : {Case{0xFFFF0000, 4}, Case{0xFFFF0020, 6}, Case{0xFFFF0024, 156}}) {
    c.r[0] = k.source;
    c.r[2] = k.length;
    EXPECT_TRUE(stops([&] { bind_a9_0206cc0c(c, &body); }));
    EXPECT_EQ(stop_info().reason, StopReason::UnmappedAccess);
    EXPECT_EQ(stop_info().detail.address, k.source);
    EXPECT_EQ(stop_info().detail.pc, 0x0206cc0cu);
  }
  c.r[0] = 0x02000000;
  bind_a9_0206cc0c(c, &body);
  // The count is 1 only if none of the refused reads above reached the body either.
  EXPECT_EQ(g_body_runs, 1);
}

// The loader's body: flushes the overlay's range from the listed call site.
u32 loader_body(Context& c) {
  ++g_body_runs;
  u32 lr = c.r[14];
  c.r[0] = 0x02200000;
  c.r[1] = 0x60;
  // This is the return address of the listed ARM call at 0x02088994. The binding recognises the
  // site by it, so the loader's own r14 is saved first and put back afterwards.
  c.r[14] = 0x02088998;
  bind_a9_0208022c(c, &body);
  c.r[14] = lr;
  return lr;
}
u32 loader_without_flush(Context& c) {
  ++g_body_runs;
  return c.r[14];
}

TEST_F(Bindings, AnOverlayStartNeedsItsCheckAtTheListedCallSite) {
  std::vector<ProgramImage> images(1);
  images[0].cpu = Cpu::arm9;
  images[0].name = "overlay_03";
  images[0].overlay = 3;
  images[0].base = 0x02200000;
  images[0].size = 0x60;
  images[0].bytes.assign(0x60, 0x5A);
  // Guest memory gets the same bytes as the image, so the check made during the flush can succeed.
  std::memset(ram(0x02200000), 0x5A, 0x60);
  machine->images = &images;
  u32 entry[8] = {3, 0x02200000};
  std::memcpy(ram(0x02000900), entry, sizeof(entry));
  Context& c = arm9();
  c.r[0] = 0x02000900;
  c.r[14] = 0x02000130;
  EXPECT_EQ(bind_a9_020888e0(c, &loader_body), 0x02000130u);
  EXPECT_EQ(resident_overlay(), 3u);
  EXPECT_EQ(machine->overlays.pending_check, -1);
  ASSERT_EQ(machine->overlays.loads.size(), 1u);
  EXPECT_EQ(machine->overlays.loads[0].overlay, 3u);
  EXPECT_TRUE(machine->overlays.loads[0].checked);
  EXPECT_EQ(machine->bindings[1].calls, 1u);
  EXPECT_EQ(machine->bindings[1].condition_matched, 1u);

  // loader_body left the overlay's base address in r0, so the pointer to the entry has to be set
  // again.
  c.r[0] = 0x02000900;
  EXPECT_TRUE(stops([&] { bind_a9_020888e0(c, &loader_without_flush); }));
  EXPECT_EQ(stop_info().reason, StopReason::OverlayMismatch);
  EXPECT_EQ(stop_info().text,
            "overlay 3 was started without its image check: the cache routine's binding did not act at the call site "
            "named in bindings.tsv");

  // 30 is the first id past the valid range. The counter staying at 0 shows that the refusal comes
  // before the loader runs.
  entry[0] = 30;
  std::memcpy(ram(0x02000900), entry, sizeof(entry));
  g_body_runs = 0;
  EXPECT_TRUE(stops([&] { bind_a9_020888e0(c, &loader_body); }));
  EXPECT_EQ(g_body_runs, 0);
  EXPECT_EQ(stop_info().detail.value, 30u);
  EXPECT_EQ(stop_info().text, "FS_StartOverlay was given an overlay id outside 0..29");
}

}  // namespace
}  // namespace mvale
