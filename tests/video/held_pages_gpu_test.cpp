// Captures left on the GPU composer's mirror (lavapipe, validation on) and read by guest
// code: the fault handler reads the mirror back and the access sees the captured pixels.
#include <gtest/gtest.h>

#include <functional>

#include "../common/guest_tables.h"
#include "../common/test_support.h"
#include "../system/machine_support.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "cpu/layout.h"
#include "cpu/runtime.h"
#include "gpu/composer.h"
#include "system/cpu_fibers.h"
#include "system/scheduler.h"
#include "system/video_stats.h"
#include "video_support.h"

namespace mvale {
namespace {

using testing_support::member;

constexpr u32 kGuest = 0x02000000;

struct Case {
  const char* what;
  u32 vramcnt_d;  // where bank D is when the guest reads it (0x80: LCDC, as it was captured)
  Cpu cpu;
  u32 address;  // bank D's byte 0x3000 as that CPU sees it
};
const Case* g_case = nullptr;
u16 g_seen[2];

void wait_until(Machine& m, u64 time) {
  if (time > m.clock) cpu_timed_wait(m, Cpu::arm9, time - m.clock);
}

u64 line_time(u64 frame, u64 line) { return frame * kCyclesPerFrame + line * kCyclesPerLine + 100; }

// Frame 2 captures engine A's red backdrop (128x128) into bank D; in the VBlank after it
// the guest moves the bank where the case says and reads it twice.
u32 guest_entry(Context& c) {
  Machine& m = *current_machine();
  wait_until(m, line_time(1, 200));
  io_write(c, 0x04000243, 1, 0x80, kGuest);  // VRAMCNT_D: LCDC
  io_write(c, 0x04000000, 4, 0x10000, kGuest);
  const u16 red = 0x001F;
  std::memcpy(m.ds_memory->host() + kDsPalette, &red, 2);
  io_write(c, 0x04000064, 4, 0x80030010, kGuest);  // bank D, 128x128, source A
  wait_until(m, line_time(2, 200));
  io_write(c, 0x04000243, 1, g_case->vramcnt_d, kGuest);
  const u64 at = guest_base(g_case->cpu) + g_case->address;
  g_seen[0] = testing_support::guest_load16(at);
  g_seen[1] = testing_support::guest_load16(at + 0x4FFE);  // the capture's last pixel
  for (;;) cpu_timed_wait(m, Cpu::arm9, kCyclesPerFrame);
}

const DispatchEntry kEntries[] = {{kGuest, &guest_entry}};

class HeldPagesOnTheGpu : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    static const GuestTables tables = testing_support::build_guest_tables({.arm9 = kEntries});
    tables_install(&tables);
    install_gpu_composer();
    testing_support::make_test_guest_code();
  }
  void TearDown() override {
    machine.reset();
    set_gpu_composer_factory(nullptr);
  }
};

TEST_F(HeldPagesOnTheGpu, AGuestReadSynchronisesOnceAndSeesTheCapturedPixels) {
  static const Case cases[] = {
      {"the ARM9 through LCDC", 0x80, Cpu::arm9, 0x06863000},
      {"the ARM7 after a remap to its VRAM", 0x82, Cpu::arm7, 0x06003000},
  };
  for (const Case& k : cases) {
    g_case = &k;
    g_seen[0] = g_seen[1] = 0;
    MachineConfig config;
    config.frame_limit = 4;
    config.video.render = 1;
    config.video.vulkan_validation = 1;
    make(config);
    machine->entry[Cpu::arm9] = kGuest;
    start_cpu(*machine, Cpu::arm9);
    run_emulation(*machine);
    EXPECT_EQ(g_seen[0], 0x801F) << k.what << ": the red backdrop, opaque";
    EXPECT_EQ(g_seen[1], 0x801F) << k.what;
    JsonWriter w;
    w.begin_object();
    write_video_stats(*machine, w);
    w.end_object();
    const JsonValue summary = parse_json(w.text());
    const JsonValue& video = member(summary, "video");
    const JsonValue& capture = member(video, "display_capture");
    EXPECT_TRUE(member(capture, "lazy").boolean) << k.what;
    EXPECT_EQ(member(capture, "captures").number, 1) << k.what;
    EXPECT_EQ(member(capture, "captures_left_on_the_gpu").number, 1) << k.what;
    EXPECT_EQ(member(capture, "syncs").number, 1) << k.what;
    EXPECT_EQ(member(capture, "syncs_caused_by_a_guest_access").number, 1) << k.what;
    EXPECT_EQ(member(capture, "pages_synced").number, 8) << k.what;
    const JsonValue& messages = member(member(video, "vulkan"), "validation_messages");
    EXPECT_EQ(member(messages, "errors").number, 0) << k.what;
    EXPECT_EQ(member(messages, "warnings").number, 0) << k.what;
  }
}

}  // namespace
}  // namespace mvale
