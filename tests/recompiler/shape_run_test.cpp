// Runs the translated shape programs (shape_translation_writer, compiled with the module
// recipe) from their `start` on real guest memory, and holds each result against the same
// C compiled for the host.
#include <gtest/gtest.h>

#include <cstring>
#include <format>
#include <map>
#include <string>

#include "common/file.h"
#include "cpu/context.h"
#include "cpu/guest_memory.h"
#include "cpu/layout.h"
#include "cpu/machine.h"
#include "cpu/machine_double.h"
#include "cpu/runtime.h"
#include "cpu/stop_catcher.h"
#include "host/dynamic_library.h"

namespace host_far {
#include "recompiler/shapes/far.c"
}  // namespace host_far
namespace host_switches {
#include "recompiler/shapes/switches.c"
}  // namespace host_switches

namespace mvale {
namespace {

struct ShapeRun {
  const char* name;
  GuestFn start;
};

const std::map<std::string, GuestFn>& shape_runs() {
  static const std::map<std::string, GuestFn> runs = [] {
    std::string error;
    void* library = host::open_library(MVALE_SHAPE_RUNS_MODULE, error);
    if (library == nullptr) throw std::runtime_error("cannot load the shape programs: " + error);
    auto* table = static_cast<const ShapeRun*>(host::find_symbol(library, "shape_runs", error));
    if (table == nullptr) throw std::runtime_error("no shape_runs table: " + error);
    std::map<std::string, GuestFn> out;
    for (const ShapeRun* r = table; r->name != nullptr; ++r) out[r->name] = r->start;
    return out;
  }();
  return runs;
}

// Every copy of a program returns what the host's does, and comes back out of `start`
// to the return address it was given.
void expect_hosts_result_in_every_copy(const char* program, u32 expected) {
  DsMemory& memory = testing_support::guest_memory();
  memory.set_zone(Cpu::arm7, 0x03000000, 0x04000000,
                  {{0x037F8000, 0x8000, kDsSharedWram, true}, {0x03800000, 0x10000, kDsArm7Wram, true}});
  Machine machine;
  for (const char* variant :
       {"arm7_thumb_o2", "arm7_thumb_os", "arm7_arm_o2", "arm9_thumb_o2", "arm9_thumb_os", "arm9_arm_o2"}) {
    const std::string name = std::format("{}_{}", program, variant);
    const bool arm7 = name.find("arm7") != std::string::npos;
    const Bytes image = read_file(std::string(MVALE_SHAPES_DIR) + "/" + name + ".bin", 1 << 20);
    const u32 base = arm7 ? 0x037F8000 : 0x02000000;
    std::memcpy(reinterpret_cast<u8*>((arm7 ? layout::kArm7Base : layout::kArm9Base) + u64(base)), image.data(),
                image.size());
    machine_double::reset(machine);
    set_current_machine(&machine);
    Context c;
    context_init(c, arm7 ? 7 : 9);
    c.r[13] = arm7 ? 0x0380FF00 : 0x023FF000;
    c.r[14] = 0x02100000;
    u32 back = 0;
    const bool stopped = testing_support::stops([&] { back = shape_runs().at(name)(c); });
    set_current_machine(nullptr);
    EXPECT_FALSE(stopped) << name;
    EXPECT_EQ(back, 0x02100000u) << name;
    EXPECT_EQ(c.r[0], expected) << name;
  }
}

// The far program's long function, through its far jumps.
TEST(ShapeRuns, TheFarProgramGivesTheHostsResultInEveryCopy) {
  expect_hosts_result_in_every_copy("far", host_far::start());
}

// Every case of each switch and the values past its ends, through loaded tables (Thumb
// -O2), the case helpers (Thumb -Os) and PC loads (ARM).
TEST(ShapeRuns, TheSwitchesProgramGivesTheHostsResultInEveryCopy) {
  expect_hosts_result_in_every_copy("switches", static_cast<u32>(host_switches::start()));
}

}  // namespace
}  // namespace mvale
