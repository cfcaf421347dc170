/*
 * Builds and tears down one emulated machine, tracks which machine is current, and keeps two
 * checks on a run: canary bytes in unused memory and a list of unmodelled accesses. The
 * constructor goes from the guest spaces and CPU contexts through the devices to the memory map
 * and the first events. The destructor deletes the fibers before it takes away the memory views
 * and spaces. The current machine is one plain global, which io_pc_hint reads for the stop code.
 */
#include "system/machine.h"

#include <cstring>

#include "common/failure.h"
#include "cpu/memory_map.h"
#include "cpu/stop.h"
#include "host/fiber.h"
#include "system/display_capture.h"
#include "system/scheduler.h"
#include "system/video_tracking.h"

namespace mvale {
namespace {

Machine* g_current_machine = nullptr;

constexpr u32 kCanaryHalf = 0x800;
constexpr u8 kCanary = 0xDD;
constexpr u32 kCanaryOffsets[] = {kDsPalette + kCanaryHalf, kDsOam + kCanaryHalf};

void release_guest_spaces() {
  release_guest_space(Cpu::arm9);
  release_guest_space(Cpu::arm7);
}

}  // namespace

MachineCore& machine_core(Machine& m) { return m; }

Machine* current_machine() { return g_current_machine; }

// The stop code holds the hint function only while a machine is current; the destructor clears
// both when the current machine goes away.
void set_current_machine(Machine* machine) {
  g_current_machine = machine;
  stop_set_pc_hint(machine != nullptr ? &io_pc_hint : nullptr);
}

u32 io_pc_hint(const Context& c) {
  if (g_current_machine == nullptr) return 0;
  return g_current_machine->io_pc[cpu_of(c)];
}

Machine::Machine(const MachineConfig& machine_config) : config(machine_config), ds_memory(create_ds_memory()) {
  memory = ds_memory.get();
  wramcnt = 3;
  try {
    reserve_guest_space(Cpu::arm9);
    reserve_guest_space(Cpu::arm7);
    for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
      context_init(contexts[cpu], cpu_number(cpu));
      slots[cpu].context = &contexts[cpu];
      slots[cpu].parked.reserve(256);
      slots[cpu].fibers_to_delete.reserve(256);
    }
    overlays.loads.reserve(256);
    spu.init();
    if (!config.script_path.empty()) set_input_script(*this, load_input_script(config.script_path));
    install_io_table(*this);
    geometry_engine = create_geometry_engine();
    video = std::make_unique<VideoState>();
    install_display_capture(*this);
    start_video_tracking(*this);
    std::string problem = rebuild_memory_map(*this);
    if (!problem.empty()) fail("the initial memory map: {}", problem);
    // Line 0 has no event: the run loop does its work when it starts at clock 0.
    schedule(*this, kHblankStart[Cpu::arm9], EventSource::hblank, cpu_slot(Cpu::arm9));
    schedule(*this, kHblankStart[Cpu::arm7], EventSource::hblank, cpu_slot(Cpu::arm7));
    schedule(*this, kCyclesPerLine, EventSource::line, 1);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the views and guest
    // spaces are given back here before the error goes on.
    ds_memory->unmap_all_views();
    release_guest_spaces();
    throw;
  }
}

Machine::~Machine() {
  if (g_current_machine == this) set_current_machine(nullptr);
  for (CpuSlot& slot : slots) {
    host::delete_fiber(slot.fiber);
    slot.fiber = nullptr;
    for (ParkedThread& parked : slot.parked) host::delete_fiber(parked.fiber);
    slot.parked.clear();
    for (host::Fiber* fiber : slot.fibers_to_delete) host::delete_fiber(fiber);
    slot.fibers_to_delete.clear();
  }
  ds_memory->unmap_all_views();
  release_guest_spaces();
}

void delete_machine(std::unique_ptr<Machine>& owner) { owner.reset(); }

void fill_canaries(Machine& m) {
  for (u32 offset : kCanaryOffsets) std::memset(m.ds_memory->host() + offset, kCanary, kCanaryHalf);
}

// Adds 1 for each changed byte in two halves of 0x800 bytes, so the result lies between 0 and
// 4096.
u64 count_canary_violations(const Machine& m) {
  u64 count = 0;
  for (u32 offset : kCanaryOffsets) {
    const u8* bytes = m.ds_memory->host() + offset;
    for (u32 i = 0; i < kCanaryHalf; ++i) count += bytes[i] != kCanary;
  }
  return count;
}

void survey_unimplemented(Machine& m, const SurveyEntry& entry) {
  // The value, pc, thread and group are not compared: a repeat that differs in those adds to the
  // count, and the details of the first occurrence stay.
  for (SurveyEntry& known : m.survey) {
    if (known.cpu == entry.cpu && known.address == entry.address && known.width == entry.width &&
        known.write == entry.write && known.name == entry.name) {
      ++known.count;
      return;
    }
  }
  m.survey.push_back(entry);
  m.survey.back().count = 1;
}

}  // namespace mvale
