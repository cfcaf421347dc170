/*
 * Registers the display engines' I/O rows and serves their reads and writes. One table drives both
 * sides: display_registers makes rows from it for each engine, and the handlers find the same
 * entry again through find_row. A write is cut to the bits the register keeps, stored in
 * m.display_regs and then recorded for the video side, in that order. DISPCAPCNT and POWCNT1 have
 * handlers of their own, and POWCNT1's value lives in m.power instead.
 */
#include "system/display_registers.h"

#include <cstring>

#include "cpu/io_addresses.h"
#include "cpu/io_fields.h"
#include "cpu/stop.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/video_state.h"

namespace mvale {
namespace {

struct DisplayRow {
  u32 offset;
  const char* name;
  u8 width;
  // The bits a write keeps: 0xFFFF written to BG0HOFS is stored as 0x01FF. Engine B's DISPCNT and
  // DISP3DCNT are cut by display_register_write itself.
  u32 mask;
  // When false, the row gets no read handler.
  bool readable;
  bool a_only;
};

constexpr DisplayRow kDisplayRegisters[] = {
    {0x00, "DISPCNT", 4, 0xFFFFFFFF, true, false},
    {0x08, "BG0CNT", 2, 0xFFFF, true, false},
    {0x0A, "BG1CNT", 2, 0xFFFF, true, false},
    {0x0C, "BG2CNT", 2, 0xFFFF, true, false},
    {0x0E, "BG3CNT", 2, 0xFFFF, true, false},
    {0x10, "BG0HOFS", 2, 0x01FF, false, false},
    {0x12, "BG0VOFS", 2, 0x01FF, false, false},
    {0x14, "BG1HOFS", 2, 0x01FF, false, false},
    {0x16, "BG1VOFS", 2, 0x01FF, false, false},
    {0x18, "BG2HOFS", 2, 0x01FF, false, false},
    {0x1A, "BG2VOFS", 2, 0x01FF, false, false},
    {0x1C, "BG3HOFS", 2, 0x01FF, false, false},
    {0x1E, "BG3VOFS", 2, 0x01FF, false, false},
    {0x20, "BG2PA", 2, 0xFFFF, false, false},
    {0x22, "BG2PB", 2, 0xFFFF, false, false},
    {0x24, "BG2PC", 2, 0xFFFF, false, false},
    {0x26, "BG2PD", 2, 0xFFFF, false, false},
    {0x28, "BG2X", 4, 0x0FFFFFFF, false, false},
    {0x2C, "BG2Y", 4, 0x0FFFFFFF, false, false},
    {0x30, "BG3PA", 2, 0xFFFF, false, false},
    {0x32, "BG3PB", 2, 0xFFFF, false, false},
    {0x34, "BG3PC", 2, 0xFFFF, false, false},
    {0x36, "BG3PD", 2, 0xFFFF, false, false},
    {0x38, "BG3X", 4, 0x0FFFFFFF, false, false},
    {0x3C, "BG3Y", 4, 0x0FFFFFFF, false, false},
    {0x40, "WIN0H", 2, 0xFFFF, false, false},
    {0x42, "WIN1H", 2, 0xFFFF, false, false},
    {0x44, "WIN0V", 2, 0xFFFF, false, false},
    {0x46, "WIN1V", 2, 0xFFFF, false, false},
    {0x48, "WININ", 2, 0x3F3F, true, false},
    {0x4A, "WINOUT", 2, 0x3F3F, true, false},
    {0x4C, "MOSAIC", 2, 0xFFFF, false, false},
    {0x50, "BLDCNT", 2, 0x3FFF, true, false},
    {0x52, "BLDALPHA", 2, 0x1F1F, true, false},
    {0x54, "BLDY", 1, 0x1F, false, false},
    {0x60, "DISP3DCNT", 2, 0x7FFF, true, true},
    {0x68, "DISP_MMEM_FIFO", 4, 0xFFFFFFFF, false, true},
    {0x6C, "MASTER_BRIGHT", 2, 0xC01F, true, false},
};

// Offsets count from kDisplayBase and the end is exclusive: 0x55 to 0x60 covers 11 bytes. A range
// with `both` set is repeated for engine B. The one at 0x62 must not be, because display_registers
// already covers engine B from 0x60 to 0x6B and would add those bytes twice.
struct UnusedRange {
  u32 start, end;
  bool both;
};
constexpr UnusedRange kDisplayUnusedRanges[] = {
    {0x4E, 0x50, true}, {0x55, 0x60, true}, {0x62, 0x64, false}, {0x6E, 0x70, true}, {0x1004, 0x1008, false}};

// Drops bits 3, 17-19, 22 and 24-29, which engine A's DISPCNT keeps.
constexpr u32 kEngineBDispcntMask = 0xC0B1FFF7;

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2 gives
// 0xFFFF.
u32 width_mask(u32 width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

IoRegister display_row(u32 address, const char* name, u8 width) {
  return io_row(address, width, kIoArm9, name, "display", nullptr, nullptr);
}

void ignore_display_write(Machine&, Cpu, u32, u32) {}

// The low 12 bits fold both engines onto the same offsets. An engine B address of a register only
// engine A has finds nothing, so the callers must handle null.
const DisplayRow* find_row(u32 address) {
  const bool engine_b = address >= kEngineBBase;
  for (const DisplayRow& row : kDisplayRegisters)
    if (row.offset == (address & 0xFFF) && !(engine_b && row.a_only)) return &row;
  return nullptr;
}

}  // namespace

u32 DisplayRegisters::load(u32 offset, u32 width) const {
  // Starts at zero so that a load narrower than 4 bytes has clear upper bits.
  u32 value = 0;
  std::memcpy(&value, bytes + offset, width);
  return value;
}

void DisplayRegisters::store(u32 offset, u32 width, u32 value) { std::memcpy(bytes + offset, &value, width); }

void display_registers(std::vector<IoRegister>& rows) {
  for (const DisplayRow& reg : kDisplayRegisters) {
    for (u32 base : {kDisplayBase, kEngineBBase}) {
      if (base == kEngineBBase && reg.a_only) continue;
      IoRegister r = display_row(base + reg.offset, reg.name, reg.width);
      if (reg.readable) r.read = &display_register_read;
      r.write = &display_register_write;
      // DISP3DCNT is left out because writing back a value read from it is not neutral: a 1 in
      // bits 12-13 clears that bit.
      r.narrow_by_merge = reg.readable && reg.offset != kDisp3dcnt ? 1 : 0;
      rows.push_back(r);
    }
  }
  // Unused bytes get one-byte rows whose writes are dropped, with no read handler.
  auto unused = [&](u32 address) {
    IoRegister r = display_row(address, "unused", 1);
    r.write = &ignore_display_write;
    r.ignored_on_purpose = 1;
    rows.push_back(r);
  };
  for (const UnusedRange& range : kDisplayUnusedRanges) {
    for (u32 byte = range.start; byte < range.end; ++byte) {
      unused(kDisplayBase + byte);
      if (range.both && byte < 0x1000) unused(kEngineBBase + byte);
    }
  }
  // Engine B has no DISP3DCNT, DISPCAPCNT or DISP_MMEM_FIFO.
  for (u32 byte = 0x60; byte < 0x6C; ++byte) unused(kEngineBBase + byte);
  // Kept out of the table because starting a capture depends on a renderer being there.
  IoRegister capture = display_row(kDisplayBase + kDispcapcnt, "DISPCAPCNT", 4);
  capture.read = &read_dispcapcnt;
  capture.write = &write_dispcapcnt;
  rows.push_back(capture);
  IoRegister power = display_row(io::kPowcnt1, "POWCNT1", 2);
  power.read = &read_powcnt1;
  power.write = &write_powcnt1;
  rows.push_back(power);
}

u32 display_register_read(Machine& m, Cpu, u32 address) {
  const DisplayRow* row = find_row(address);
  return m.display_regs.load(address - kDisplayBase, row != nullptr ? row->width : 4);
}

void display_register_write(Machine& m, Cpu cpu, u32 address, u32 value) {
  const DisplayRow* row = find_row(address);
  if (row == nullptr) return;
  const u32 offset = address - kDisplayBase;
  u32 stored;
  // Tested before the table's mask, which is shared with engine A and would keep all 32 bits.
  if (address == kEngineBBase) {
    stored = value & kEngineBDispcntMask;
  } else if (offset == kDisp3dcnt) {
    // Bits 12-13 keep their state unless a 1 written to them clears it; bit 15 is 0.
    const u32 old = m.display_regs.load(offset, 2);
    // With 0x3000 stored, writing 0x1005 clears bit 12, keeps bit 13 and sets the low bits, giving
    // 0x2005.
    stored = ((value & 0x4FFF) | (old & 0x3000)) & ~(value & 0x3000);
  } else {
    stored = value & row->mask;
  }
  stored &= width_mask(row->width);
  m.display_regs.store(offset, row->width, stored);
  // The low 16 bits still tell the engines apart, and the recorded value is the masked one, equal
  // to what was stored.
  record_display_register_write(m, cpu, static_cast<u16>(address & 0xFFFF), row->width, stored);
}

u32 read_dispcapcnt(Machine& m, Cpu, u32) { return m.display_regs.load(kDispcapcnt, 4); }

void write_dispcapcnt(Machine& m, Cpu, u32, u32 value) {
  const VideoState* v = m.video.get();
  // Only a write that enables capture needs a renderer, either the reference or the GPU one.
  // Without one, a survey run notes the write and goes on, and any other run stops.
  if (io::Dispcapcnt{value}.enabled() && (v == nullptr || (!v->reference && !v->gpu))) {
    if (m.config.survey) {
      SurveyEntry entry;
      entry.cpu = Cpu::arm9;
      entry.address = kDisplayBase + kDispcapcnt;
      entry.width = 4;
      entry.write = true;
      entry.value = value;
      entry.name = "DISPCAPCNT (display capture started)";
      entry.group = "display";
      survey_unimplemented(m, entry);
      // This mask is the normal one without bit 31, the enable bit, so no capture appears started:
      // 0x80300010 is stored as 0x00300010. The write is not recorded either.
      m.display_regs.store(kDispcapcnt, 4, value & 0x6F3F1F1F);
      return;
    }
    guest_stop(m.contexts[Cpu::arm9], StopReason::UnimplementedRegisterBit,
               StopDetail{.address = kDisplayBase + kDispcapcnt,
                          .width = 4,
                          .value = value,
                          .text = "display capture is started and no renderer is running: the capture unit needs one "
                                  "(run with --render or --reference)"});
  }
  // Reached with a renderer, or without one when the enable bit is clear. Bits 5-7, 13-15, 22-23
  // and 28 are dropped.
  const u32 stored = value & 0xEF3F1F1F;
  m.display_regs.store(kDispcapcnt, 4, stored);
  record_display_register_write(m, Cpu::arm9, static_cast<u16>(kDispcapcnt), 4, stored);
}

u32 read_powcnt1(Machine& m, Cpu, u32) { return m.power.powcnt1; }

void write_powcnt1(Machine& m, Cpu cpu, u32, u32 value) {
  // Keeps bits 0-3, 9 and 15, so 0xFFFF is stored, and logged, as 0x820F.
  m.power.powcnt1 = static_cast<u16>(value & 0x820F);
  log_display_write(m, cpu, video::kLogPowcnt1, 2, m.power.powcnt1);
}

}  // namespace mvale
