/*
 * Collects one list of MemoryView entries per CPU from the bank control bytes and, for the ARM9,
 * the CP15 state, sorts it by address and hands it to DsMemory one zone at a time. The ARM9 build
 * adds ordinary memories first and the TCMs last, since placing a TCM cuts away what is already in
 * the list. Both builds end in apply_zones, which looks for overlaps, and a non-empty string
 * coming back means the build stopped early. The ARM9 build also updates the TCM flags, the
 * rebuild count and the VRAM note in MachineCore.
 */
#include "cpu/memory_map.h"

#include <algorithm>
#include <format>

namespace mvale {
namespace {

struct Zone {
  u32 begin, end;
};
// The I/O range 0x04000000-0x04FFFFFF has no zone, so a view there is selected by none of them;
// build_arm9_memory_map notices this by comparing counts.
constexpr Zone kArm9Zones[] = {
    {0x00000000, 0x02000000}, {0x02000000, 0x03000000}, {0x03000000, 0x04000000}, {0x05000000, 0x06000000},
    {0x06000000, 0x07000000}, {0x07000000, 0x08000000}, {0x08000000, 0x0B000000}, {0x0B000000, 0x10000000},
};
constexpr Zone kArm7Zones[] = {
    {0x02000000, 0x03000000},
    {0x03000000, 0x04000000},
    {0x06000000, 0x07000000},
    {0x08000000, 0x0B000000},
};
constexpr u32 kVramZone = 0x06000000;

struct Bank {
  u32 size, offset, lcdc;
};
// Indexed by BankName, so the order must stay A to I. Both offset and lcdc run on without gaps:
// bank A's 0x424000 plus its size 0x20000 gives bank B's 0x444000.
constexpr Bank kBanks[9] = {
    {0x20000, 0x424000, 0x06800000}, {0x20000, 0x444000, 0x06820000}, {0x20000, 0x464000, 0x06840000},
    {0x20000, 0x484000, 0x06860000}, {0x10000, 0x4A4000, 0x06880000}, {0x4000, 0x4B4000, 0x06890000},
    {0x4000, 0x4B8000, 0x06894000},  {0x8000, 0x4BC000, 0x06898000},  {0x4000, 0x4C4000, 0x068A0000},
};
enum BankName { A, B, C, D, E, F, G, H, I };

bool bank_enabled(u8 control) { return control & 0x80; }
u32 bank_mst(u8 control) { return control & 7; }
u32 bank_ofs(u8 control) { return (control >> 3) & 3; }

// `through` is the address of the last view, not an end. The counter is 64 bits wide so that
// stepping past a high last address cannot wrap.
void add_every(std::vector<MemoryView>& views, u32 from, u32 through, u32 step, u32 offset, u32 size, bool writable) {
  for (u64 address = from; address <= through; address += step)
    views.push_back({static_cast<u32>(address), size, offset, writable});
}

// Views of a whole bank at begin + start + k * stride while below end; one view
// at begin for a stride of 0.
void place(std::vector<MemoryView>& views, const Bank& bank, u32 begin, u32 end, u32 stride, u32 start) {
  if (stride == 0) {
    views.push_back({begin, bank.size, bank.offset, true});
    return;
  }
  for (u64 address = u64{begin} + start; address < end; address += stride)
    views.push_back({static_cast<u32>(address), bank.size, bank.offset, true});
}

void place_arm9_bank(std::vector<MemoryView>& views, BankName index, u8 control) {
  const Bank& bank = kBanks[index];
  u32 mst = bank_mst(control);
  u32 ofs = bank_ofs(control);
  // Mode 0 puts the bank once at its own lcdc address, whatever the offset bits say; the stride of
  // 0 makes place ignore the other bounds.
  if (mst == 0) {
    place(views, bank, bank.lcdc, 0, 0, 0);
    return;
  }
  switch (index) {
    case A:
    case B:
      // For control 0x89 the mode is 1 and the offset 1, so bank B appears at 0x06020000,
      // 0x060A0000, 0x06120000 and 0x061A0000.
      if (mst == 1) place(views, bank, 0x06000000, 0x06200000, 0x80000, ofs * 0x20000);
      if (mst == 2) place(views, bank, 0x06400000, 0x06600000, 0x40000, (ofs & 1) * 0x20000);
      break;
    // Mode 2 adds no view here: it gives the bank to the ARM7, and build_arm7_memory_map places
    // it.
    case C:
    case D:
      if (mst == 1) place(views, bank, 0x06000000, 0x06200000, 0x80000, ofs * 0x20000);
      if (mst == 4 && index == C) place(views, bank, 0x06200000, 0x06400000, 0x20000, 0);
      if (mst == 4 && index == D) place(views, bank, 0x06600000, 0x06800000, 0x20000, 0);
      break;
    case E:
      if (mst == 1) place(views, bank, 0x06000000, 0x06200000, 0x80000, 0);
      if (mst == 2) place(views, bank, 0x06400000, 0x06600000, 0x40000, 0);
      break;
    case F:
    case G: {
      // The two offset bits weigh differently: offsets 0, 1, 2 and 3 start at 0, 0x4000, 0x10000
      // and 0x14000. The second place call repeats the bank 0x8000 higher, so offset 3 shows it at
      // 0x14000 and 0x1C000 of each stride.
      u32 s = (ofs & 1) * 0x4000 + ((ofs >> 1) & 1) * 0x10000;
      u32 begin = mst == 1 ? 0x06000000 : 0x06400000;
      u32 end = mst == 1 ? 0x06200000 : 0x06600000;
      u32 stride = mst == 1 ? 0x80000 : 0x40000;
      if (mst == 1 || mst == 2) {
        place(views, bank, begin, end, stride, s);
        place(views, bank, begin, end, stride, s + 0x8000);
      }
      break;
    }
    case H:
      if (mst == 1) {
        place(views, bank, 0x06200000, 0x06400000, 0x20000, 0);
        place(views, bank, 0x06200000, 0x06400000, 0x20000, 0x10000);
      }
      break;
    case I:
      if (mst == 1) {
        for (u32 start : {0x8000u, 0xC000u, 0x18000u, 0x1C000u})
          place(views, bank, 0x06200000, 0x06400000, 0x20000, start);
      }
      if (mst == 2) {
        // Eight copies of 0x4000 bytes fill each 0x20000 block.
        for (u32 start = 0; start < 0x20000; start += 0x4000)
          place(views, bank, 0x06600000, 0x06800000, 0x20000, start);
      }
      break;
  }
}

// The slot range is covered by read-only views of the open-bus block, so these addresses are
// mapped even though no cartridge memory stands behind them.
void add_gba_slot(std::vector<MemoryView>& views) {
  add_every(views, 0x08000000, 0x09FF0000, 0x10000, kDsOpenBus, kDsOpenBusSize, false);
  views.push_back({0x0A000000, kDsOpenBusSize, kDsOpenBus, false});
}

void add_main_ram(std::vector<MemoryView>& views) {
  for (u32 address = 0x02000000; address < 0x03000000; address += 0x400000)
    views.push_back({address, 0x400000, kDsMainRam, true});
}

// find_overlap and the zone lists rely on address order. The stable sort keeps views with equal
// addresses in the order they were added, so for two banks the lower letter is reported as the
// earlier one.
void sort_views(std::vector<MemoryView>& views) {
  std::stable_sort(views.begin(), views.end(),
                   [](const MemoryView& a, const MemoryView& b) { return a.address < b.address; });
}

// A view must lie wholly inside the zone; one that crosses a border is selected by neither side.
// The input order is kept, so a sorted list gives a sorted selection.
std::vector<MemoryView> select_zone(const std::vector<MemoryView>& views, const Zone& zone) {
  std::vector<MemoryView> selected;
  for (const MemoryView& view : views) {
    if (view.address >= zone.begin && u64{view.address} + view.size <= zone.end) selected.push_back(view);
  }
  return selected;
}

// The first view that starts before an earlier one ends, and the earlier view that
// reaches furthest (the one it runs into). One pass: rebuilds must stay cheap.
bool find_overlap(const std::vector<MemoryView>& views, MemoryView& earlier, MemoryView& later) {
  if (views.empty()) return false;
  const MemoryView* reach = &views[0];
  for (std::size_t i = 1; i < views.size(); ++i) {
    u64 reach_end = u64{reach->address} + reach->size;
    // The comparison is strict: views that merely touch, one ending where the next begins, do not
    // overlap.
    if (views[i].address < reach_end) {
      earlier = *reach;
      later = views[i];
      return true;
    }
    if (u64{views[i].address} + views[i].size > reach_end) reach = &views[i];
  }
  return false;
}

// Applies the zones in order; returns the problem of an overlap outside VRAM.
// `applied` counts the views that went into a zone.
std::string apply_zones(MachineCore& m, Cpu cpu, std::vector<MemoryView>& views, const Zone* zones, std::size_t count,
                        std::size_t& applied) {
  applied = 0;
  for (std::size_t z = 0; z < count; ++z) {
    const Zone& zone = zones[z];
    std::vector<MemoryView> selected = select_zone(views, zone);
    MemoryView earlier, later;
    // Each pass removes one overlap and searches again, so several banks over one range are
    // resolved step by step. The note keeps the first text found until the next ARM9 build clears
    // it; the ARM7 build can still fill an empty one.
    while (find_overlap(selected, earlier, later)) {
      const u8* v = m.vramcnt;
      std::string text = std::format(
          "two memories are mapped over 0x{:08x} (zone 0x{:08x}): the bus would combine their data, which is not "
          "modelled; VRAMCNT A-I = {:02x} {:02x} {:02x} {:02x} {:02x} {:02x} {:02x} {:02x} {:02x}",
          later.address, zone.begin, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
      // Zones handled before this one have already been handed to DsMemory and stay that way when
      // the text is returned.
      if (zone.begin != kVramZone) return text;
      // In VRAM the overlapped range is left unmapped; the note explains a fault there.
      if (m.vram_map_note.empty()) m.vram_map_note = text;
      // Only the shared part goes, and from both views. With bank A (0x20000 bytes) and bank E
      // (0x10000) at 0x06000000, the cut ends at 0x06010000: E's view vanishes and A's upper half
      // stays.
      u64 cut_end = std::min(u64{earlier.address} + earlier.size, u64{later.address} + later.size);
      cut_views(views, later.address, cut_end);
      sort_views(views);
      selected = select_zone(views, zone);
    }
    m.memory->set_zone(cpu, zone.begin, zone.end, selected);
    // Cuts change `views` as well as the selection, so the total can still be compared with
    // views.size() afterwards.
    applied += selected.size();
  }
  return "";
}

}  // namespace

// A view around the range leaves two pieces, and the right one's offset moves along so that it
// shows the same bytes as before. Cutting 0x027C0000-0x027C3FFF from a 0x400000-byte view at
// 0x02400000 leaves 0x3C0000 bytes on the left, and 0x3C000 bytes at 0x027C4000 with 0x3C4000
// added to the offset.
void cut_views(std::vector<MemoryView>& views, u64 begin, u64 end) {
  std::vector<MemoryView> result;
  result.reserve(views.size() + 1);
  for (const MemoryView& view : views) {
    u64 view_end = u64{view.address} + view.size;
    if (view_end <= begin || view.address >= end) {
      result.push_back(view);
      continue;
    }
    if (view.address < begin)
      result.push_back({view.address, static_cast<u32>(begin - view.address), view.offset, view.writable});
    if (view_end > end)
      result.push_back({static_cast<u32>(end), static_cast<u32>(view_end - end),
                        static_cast<u32>(view.offset + (end - view.address)), view.writable});
  }
  views = std::move(result);
}

std::string place_tcm(std::vector<MemoryView>& views, u32 word, bool enabled, u32 offset, u32 physical,
                      const char* name) {
  if (!enabled) return "";
  // Bits 1-5 hold the size exponent: the word 0x027C000A has exponent 5, hence 512 << 5 = 0x4000
  // bytes at base 0x027C0000. Exponents up to 31 need the 64-bit type.
  u64 size = u64{512} << ((word >> 1) & 31);
  if (size < physical)
    return std::format("the {} region is {} bytes, smaller than the {} physical bytes: not modelled", name, size,
                       physical);
  u64 base = word & ~u32{0xFFF};
  u64 end = base + size;
  // This limit also keeps the 32-bit casts below exact and bounds the number of mirrors.
  if (end > 0x10000000) return std::format("the {} region reaches outside the machine's mapped zones", name);
  // An aligned base makes the first mirror begin with the memory's byte 0.
  if (base % physical != 0)
    return std::format("the {} base 0x{:08x} is not a multiple of its {} bytes: not modelled", name, base, physical);
  // The cut must come before the mirrors are added, or it would remove them too. A 32 MiB ITCM
  // region at 0 becomes 1024 views of 0x8000 bytes.
  cut_views(views, base, end);
  for (u64 address = base; address < end; address += physical)
    views.push_back({static_cast<u32>(address), physical, offset, true});
  return "";
}

std::string build_arm9_memory_map(MachineCore& m) {
  ++m.memory_view_rebuilds;
  m.vram_map_note.clear();

  std::vector<MemoryView> views;
  add_main_ram(views);
  // The ARM7 build has the matching switch: for 1 and 2 the CPUs get opposite 16 KiB halves, for 0
  // and 3 one CPU has the whole block.
  switch (m.wramcnt & 3) {
    case 0: add_every(views, 0x03000000, 0x03FF8000, 0x8000, kDsSharedWram, 0x8000, true); break;
    case 1: add_every(views, 0x03000000, 0x03FFC000, 0x4000, kDsSharedWram + 0x4000, 0x4000, true); break;
    case 2: add_every(views, 0x03000000, 0x03FFC000, 0x4000, kDsSharedWram, 0x4000, true); break;
    default: break;  // 3: all of it is the ARM7's
  }
  views.push_back({0x05000000, 0x1000, kDsPalette, true});
  views.push_back({0x07000000, 0x1000, kDsOam, true});
  add_gba_slot(views);
  for (int bank = 0; bank < 9; ++bank) {
    if (bank_enabled(m.vramcnt[bank])) place_arm9_bank(views, static_cast<BankName>(bank), m.vramcnt[bank]);
  }

  const Cp15State& cp15 = m.contexts[Cpu::arm9].cp15;
  m.itcm_enabled = (cp15.control >> 18) & 1;
  m.dtcm_enabled = (cp15.control >> 16) & 1;
  // The ITCM goes last and wins where the two overlap.
  std::string problem = place_tcm(views, cp15.dtcm, m.dtcm_enabled, kDsDtcm, 0x4000, "DTCM");
  // Returning here, before apply_zones, leaves the ARM9 zones untouched, though the TCM flags
  // already hold the new values.
  if (!problem.empty()) return problem;
  problem = place_tcm(views, cp15.itcm, m.itcm_enabled, kDsItcm, 0x8000, "ITCM");
  if (!problem.empty()) return problem;
  sort_views(views);

  std::size_t applied = 0;
  problem = apply_zones(m, Cpu::arm9, views, kArm9Zones, std::size(kArm9Zones), applied);
  if (!problem.empty()) return problem;
  // A view left over lies in a gap between zones or crosses a zone border, as a DTCM placed at
  // 0x04000000 would.
  if (applied != views.size())
    return "a TCM region reaches outside the zones the machine maps (the I/O range or beyond 0x10000000): not "
           "modelled";
  return "";
}

std::string build_arm7_memory_map(MachineCore& m) {
  std::vector<MemoryView> views;
  add_main_ram(views);
  switch (m.wramcnt & 3) {
    // With no shared block for this CPU, its own 64 KiB are mirrored here as well as from
    // 0x03800000 on.
    case 0: add_every(views, 0x03000000, 0x037F0000, 0x10000, kDsArm7Wram, 0x10000, true); break;
    case 1: add_every(views, 0x03000000, 0x037FC000, 0x4000, kDsSharedWram, 0x4000, true); break;
    case 2: add_every(views, 0x03000000, 0x037FC000, 0x4000, kDsSharedWram + 0x4000, 0x4000, true); break;
    default: add_every(views, 0x03000000, 0x037F8000, 0x8000, kDsSharedWram, 0x8000, true); break;
  }
  add_every(views, 0x03800000, 0x03FF0000, 0x10000, kDsArm7Wram, 0x10000, true);
  // Only C and D can go to this CPU. Control 0x82 on C gives views at 0x06000000, 0x06040000 and
  // so on; 0x8A on D sets offset bit 0 and starts at 0x06020000, between them.
  for (int bank : {C, D}) {
    u8 control = m.vramcnt[bank];
    if (!bank_enabled(control) || bank_mst(control) != 2) continue;
    // Given to the ARM7 as work RAM.
    place(views, kBanks[bank], 0x06000000, 0x06800000, 0x40000, (bank_ofs(control) & 1) * 0x20000);
  }
  add_gba_slot(views);
  sort_views(views);
  std::size_t applied = 0;
  return apply_zones(m, Cpu::arm7, views, kArm7Zones, std::size(kArm7Zones), applied);
}

std::string rebuild_memory_map(MachineCore& m) {
  std::string problem = build_arm9_memory_map(m);
  // On an ARM9 problem the ARM7 zones keep their previous views.
  if (!problem.empty()) return problem;
  return build_arm7_memory_map(m);
}

}  // namespace mvale
