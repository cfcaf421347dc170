/*
 * Serves the ARM7's accesses to the wireless registers and RAM from a Wifi object that W makes on
 * first use. wifi_access settles the address and splits the access into halfwords; register_read
 * and register_write try a register's own rule first, then the kind that wifi_reset gave it, and
 * what neither covers ends in wifi_stop. Baseband and RF transfers move their data at once and
 * schedule an event, and wifi_event later clears the busy flag the guest reads. The query
 * functions at the end never make the object: they answer from reset values, false or 0 instead.
 */
#include "system/wifi.h"

#include <cstring>
#include <memory>

#include "common/state_mix.h"
#include "cpu/stop.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kRegistersBegin = 0x04808000;
constexpr u32 kRamSize = 0x2000;

// The registers at 0x04808000 with a mirror of them at 0x04806000-0x04807FFF (where
// the 8K RAM at 0x04804000 ends), as GBATEK maps the wait-state region. The other
// mirrors it lists (0x04800000, the RAM at 0x0480C000) stay unmodelled.
enum class WifiArea : u8 { registers, ram, unused };
struct WifiPlace {
  WifiArea area;
  u32 offset;  // within the registers or the RAM
};

// Masking alone folds the mirror: 0x04807036 and 0x04808036 both give register offset 0x036, and
// 0x04805FFE gives RAM offset 0x1FFE.
WifiPlace wifi_place(u32 address) {
  if (address >= 0x04804000 && address < 0x04806000) return {WifiArea::ram, address & (kRamSize - 1)};
  if (address >= 0x04806000 && address < kRegistersBegin + 0x1000) return {WifiArea::registers, address & 0xFFF};
  return {WifiArea::unused, 0};
}

// The mask counts only in kResetRows, where wifi_reset copies it; the short table in
// register_write uses just the offset and the reset value and leaves the mask 0.
struct ResetRow {
  u16 offset;
  u16 mask;
  u16 reset;
};

// The registers a start-up may store and read back, with their writable bits and reset values.
constexpr ResetRow kResetRows[] = {
    {0x006, 0x007F, 0},      {0x008, 0xFFFF, 0},      {0x00A, 0xFFFF, 0},      {0x012, 0xFFFF, 0},
    {0x018, 0xFFFF, 0},      {0x01A, 0xFFFF, 0},      {0x01C, 0xFFFF, 0},      {0x020, 0xFFFF, 0},
    {0x022, 0xFFFF, 0},      {0x024, 0xFFFF, 0},      {0x028, 0x000F, 0},      {0x02A, 0x07FF, 0},
    {0x02C, 0xFFFF, 0x0707}, {0x030, 0xFFFF, 0},      {0x032, 0x8000, 0},      {0x036, 0xFFFF, 0},
    {0x038, 0xFFFF, 0},      {0x048, 0xFFFF, 0},      {0x050, 0xFFFF, 0x4000}, {0x052, 0xFFFF, 0x4800},
    {0x056, 0xFFFF, 0},      {0x058, 0xFFFF, 0},      {0x05A, 0xFFFF, 0},      {0x05C, 0xFFFF, 0},
    {0x062, 0xFFFF, 0},      {0x064, 0xFFFF, 0},      {0x068, 0xFFFF, 0},      {0x06C, 0xFFFF, 0},
    {0x074, 0xFFFF, 0},      {0x076, 0xFFFF, 0},      {0x080, 0xFFFF, 0},      {0x084, 0xFFFF, 0},
    {0x088, 0xFFFF, 0},      {0x08C, 0xFFFF, 0},      {0x08E, 0xFFFF, 0},      {0x090, 0xFFFF, 0},
    {0x094, 0xFFFF, 0},      {0x09C, 0xFFFF, 0},      {0x0A0, 0xFFFF, 0},      {0x0A4, 0xFFFF, 0},
    {0x0A8, 0xFFFF, 0},      {0x0BC, 0x0007, 0x0001}, {0x0C0, 0xFFFF, 0},      {0x0C4, 0xFFFF, 0},
    {0x0D0, 0xFFFF, 0x0401}, {0x0D4, 0xFFFF, 0x0001}, {0x0D8, 0xFFFF, 0},      {0x0DA, 0xFFFF, 0},
    {0x0E0, 0xFFFF, 0x0008}, {0x0EC, 0xFFFF, 0x3F03}, {0x0EE, 0xFFFF, 0},      {0x0F0, 0xFFFF, 0},
    {0x0F2, 0xFFFF, 0},      {0x0F4, 0xFFFF, 0},      {0x0F6, 0xFFFF, 0},      {0x10C, 0xFFFF, 0},
    {0x110, 0xFFFF, 0},      {0x118, 0xFFFF, 0},      {0x11C, 0xFFFF, 0},      {0x120, 0xFFFF, 0},
    {0x122, 0xFFFF, 0},      {0x124, 0xFFFF, 0},      {0x128, 0xFFFF, 0},      {0x130, 0xFFFF, 0},
    {0x132, 0xFFFF, 0},      {0x134, 0xFFFF, 0},      {0x140, 0xFFFF, 0},      {0x142, 0xFFFF, 0},
    {0x144, 0xFFFF, 0},      {0x146, 0xFFFF, 0},      {0x148, 0xFFFF, 0},      {0x14A, 0xFFFF, 0},
    {0x14C, 0xFFFF, 0},      {0x150, 0xFFFF, 0},      {0x154, 0xFFFF, 0},      {0x160, 0x0100, 0x0100},
    {0x168, 0x800F, 0x800D}, {0x184, 0xFFFF, 0},      {0x194, 0xFFFF, 0},      {0x1A0, 0xFFFF, 0},
    {0x1A2, 0xFFFF, 0x0001}, {0x1A4, 0xFFFF, 0},      {0x1AA, 0xFFFF, 0},      {0x1AE, 0xFFFF, 0},
    {0x220, 0xFFFF, 0},      {0x244, 0xFFFF, 0},      {0x290, 0xFFFF, 0},
};
static_assert(std::size(kResetRows) == 87);

// These get kind 3, which the fallbacks of register_read and register_write both refuse, so each
// direction works only where the switch there has a case. 0x158 has one for writes only, so
// reading it stops the run.
constexpr u16 kRuleRegisters[] = {0x000, 0x004, 0x010, 0x03C, 0x040, 0x044, 0x054, 0x060, 0x070, 0x098,
                                  0x0AC, 0x0AE, 0x0B0, 0x0B4, 0x0B6, 0x0B8, 0x0E8, 0x0EA, 0x0F8, 0x0FA,
                                  0x0FC, 0x0FE, 0x158, 0x15A, 0x15C, 0x15E, 0x17C, 0x17E, 0x180, 0x19C,
                                  0x1A8, 0x1AC, 0x210, 0x214, 0x21C, 0x228, 0x268};

// Baseband registers whose written value the chip does not keep.
bool baseband_keeps(u32 index) {
  return index == 0x00 || (index >= 0x0D && index <= 0x12) || (index >= 0x16 && index <= 0x1A) || index == 0x27 ||
         index == 0x4D || (index >= 0x5D && index <= 0x61) || index == 0x64 || index == 0x66;
}

// Goes straight to the stored halfword, past kinds and masks, so a caller applies any mask itself.
// The offset is in bytes: 0x168 is element 0xB4.
u16& reg(Wifi& w, u32 offset) { return w.values[offset / 2]; }

// Being noreturn, it lets callers go on below a failed check as if the check had held, without a
// return of their own.
[[noreturn]] void wifi_stop(Machine& m, u32 address, u32 width, u32 value, bool write, const char* text) {
  guest_stop(m.contexts[Cpu::arm7], StopReason::UnimplementedRegisterBit,
             StopDetail{.address = address, .width = width, .value = value, .extra = write ? 1u : 0u, .text = text});
}

// us_start is in machine cycles and us_base in microseconds. While the counter is stopped this is
// 0, so the count is us_base alone.
u64 elapsed_us(const Machine& m, const Wifi& w) {
  return w.us_running != 0 ? wifi_microseconds(m.clock - w.us_start) : 0;
}

// Must run before us_running or us_base changes, or the time since us_start would be lost or
// counted under the new setting. The sum comes first because elapsed_us still needs the old
// us_start.
void fold_counter(Machine& m, Wifi& w) {
  w.us_base += elapsed_us(m, w);
  w.us_start = m.clock;
}

// Built on the first call and then shared, so the kind of a register can be looked up without a
// machine. It is on the heap because the object takes about 20 KB.
const Wifi& reset_copy() {
  static const std::unique_ptr<Wifi> copy = [] {
    auto w = std::make_unique<Wifi>();
    wifi_reset(*w);
    return w;
  }();
  return *copy;
}

// The low byte of v is the index and the top four bits the direction; bits 8-11 are not looked at.
// 0x5013 stores the low byte of bb_write in register 13h, so that must be set beforehand, and
// 0x6013 fetches register 13h into bb_read.
void baseband_control(Machine& m, Wifi& w, u32 address, u16 v) {
  u32 index = v & 0xFF;
  u32 direction = v >> 12;
  // Register 0x168 resets to 0x800D, so the guest has to write 0 to it before its first transfer.
  if (reg(w, 0x168) != 0)
    wifi_stop(m, address, 2, v, true, "a baseband access while W_BB_POWER is not 0 (GBATEK: it must be 0000h)");
  if (index > 0x68) wifi_stop(m, address, 2, v, true, "a baseband register index above 68h");
  if (direction == 5) {
    if (!baseband_keeps(index)) w.baseband[index] = static_cast<u8>(w.bb_write);
  } else if (direction == 6) {
    if (index == 0x4D || index == 0x64)
      wifi_stop(m, address, 2, v, true,
                "a read of a baseband register whose value depends on other registers (4Dh, 64h)");
    w.bb_read = w.baseband[index];
  } else {
    wifi_stop(m, address, 2, v, true, "a W_BB_CNT direction other than 5 (write) and 6 (read)");
  }
  // The data has already moved; the flag only shows the guest a transfer under way until event 0
  // arrives 64 cycles later.
  w.bb_busy = 1;
  ++w.baseband_transfers;
  schedule(m, m.clock + 64, EventSource::wifi, 0);
}

// Bit 7 of v selects a read, bits 2-6 the index, and bits 0-1 are the top of an 18-bit value whose
// low 16 bits are in rf_data1. With rf_data1 at 0x1234, writing 0x16 sets rf[5] to 0x21234;
// writing 0x94 then reads it back as rf_data1 0x1234 and rf_data2 0x96.
void rf_transfer(Machine& m, Wifi& w, u16 v) {
  w.rf_data2 = v & 0xFF;
  u32 index = (v >> 2) & 0x1F;
  if ((v & 0x80) != 0) {
    w.rf_data1 = static_cast<u16>(w.rf[index]);
    w.rf_data2 = static_cast<u16>((v & 0xFC) | ((w.rf[index] >> 16) & 3));
  } else {
    w.rf[index] = w.rf_data1 | (u32{v} & 3) << 16;
  }
  w.rf_busy = 1;
  ++w.rf_transfers;
  schedule(m, m.clock + 96, EventSource::wifi, 1);
}

// Takes the address wifi_access has already folded into 0x04808000-0x04808FFF. Reads can change
// state, as with the random register.
u16 register_read(Machine& m, Wifi& w, u32 address) {
  u32 offset = address - kRegistersBegin;
  // Marked before the checks, so an access that stops the run counts as touched too.
  w.touched[offset / 2] = 1;
  switch (offset) {
    case 0x000: return 0x1440;
    case 0x004:
    case 0x040:
    case 0x0EA:
    case 0x19C:
    case 0x214: return reg(w, offset);
    case 0x010: return w.interrupt_flags;
    case 0x03C: return w.power_state;
    case 0x044:
      // An 11-bit shift register whose new bit 0 is old bit 8 xor old bit 10. From the reset value
      // 0x2A6 the first read gives 0x54C and the second 0x298. Each read steps it, so an extra
      // read changes later values and the state hash.
      w.random = ((w.random << 1) & 0x7FF) | (((w.random >> 8) ^ (w.random >> 10)) & 1);
      return static_cast<u16>(w.random);
    case 0x054:
    case 0x0B6:
    case 0x0B8:
    case 0x1A8:
    case 0x1AC:
    case 0x210: return 0;
    case 0x0B0: return w.transmit_requests;
    case 0x0E8: return w.us_running;
    case 0x0F8:
    case 0x0FA:
    case 0x0FC:
    // The four registers are the 16-bit quarters of one 64-bit count: 0x0F8 shifts by 0, 0x0FA by
    // 16, 0x0FC by 32 and 0x0FE by 48.
    case 0x0FE: return static_cast<u16>((w.us_base + elapsed_us(m, w)) >> (8 * (offset - 0x0F8)));
    case 0x15C: return w.bb_read;
    case 0x15E: return w.bb_busy;
    case 0x17C: return w.rf_data2;
    case 0x17E: return w.rf_data1;
    case 0x180: return w.rf_busy;
    default: break;
  }
  u8 kind = w.kinds[offset / 2];
  // Kind 4 takes writes without effect but has no value to read, so it stops here along with kinds
  // 0 and 3.
  if (kind != 1 && kind != 2)
    wifi_stop(m, address, 2, 0, false, "a read of a wireless register that is not modelled (or write-only)");
  return reg(w, offset);
}

void register_write(Machine& m, Wifi& w, u32 address, u16 v) {
  u32 offset = address - kRegistersBegin;
  w.touched[offset / 2] = 1;
  switch (offset) {
    case 0x004: {
      // Taken before the store below replaces the bit, since the last step needs the change from 0
      // to 1.
      bool was_on = (reg(w, 0x004) & 1) != 0;
      reg(w, 0x004) = v & 0x8001;
      // Bits 14 and 13 act once and are not stored, as the mask 0x8001 drops them. Each puts its
      // own set of registers back to fixed values.
      if ((v & 0x4000) != 0) {
        constexpr ResetRow kReset[] = {{0x008, 0, 0},      {0x02C, 0, 0x0707}, {0x050, 0, 0x4000}, {0x052, 0, 0x4800},
                                       {0x084, 0, 0},      {0x0D0, 0, 0x0401}, {0x0D4, 0, 1},      {0x0E0, 0, 8},
                                       {0x0EC, 0, 0x3F03}, {0x194, 0, 0},      {0x198, 0, 0},      {0x1A2, 0, 1},
                                       {0x224, 0, 3},      {0x230, 0, 0x47}};
        for (const ResetRow& r : kReset) reg(w, r.offset) = r.reset;
      }
      if ((v & 0x2000) != 0) {
        for (u32 o : {0x056u, 0x0C0u, 0x0C4u, 0x1A4u}) reg(w, o) = 0;
        reg(w, 0x278) = 15;
      }
      // Only switching bit 0 on does this; writing 1 while it is already 1 leaves both registers
      // as they are.
      if (!was_on && (v & 1) != 0) {
        reg(w, 0x214) = 9;
        reg(w, 0x19C) = 0x46;
      }
      return;
    }
    // Ones clear and zeros keep, as with the transmit requests at 0x0AC.
    case 0x010: w.interrupt_flags &= static_cast<u16>(~v); return;
    case 0x03C:
      if (v != 0) wifi_stop(m, address, 2, v, true, "a write to W_POWERSTATE (the power-state queue is not modelled)");
      return;
    case 0x040:
      reg(w, 0x040) = v & 0x8001;
      // Bit 15 lets bit 0 through to bit 9 of power_state: 0x8001 sets 0x200, 0x8000 clears it,
      // and 0x0001 leaves it alone. The guest sees the result at 0x03C.
      if ((v & 0x8000) != 0) w.power_state = static_cast<u16>((w.power_state & ~0x200) | (v & 1) << 9);
      return;
    case 0x0AC: w.transmit_requests &= static_cast<u16>(~v); return;
    case 0x0AE:
      if ((v & 7) != 0)
        wifi_stop(m, address, 2, v, true,
                  "a wireless transmit request (W_TXREQ_SET bits 0-2): transmitting is not modelled");
      w.transmit_requests |= v & 8;
      return;
    case 0x0B4:
    case 0x228: return;
    case 0x0E8:
      // On a start the fold adds nothing and just moves us_start to now, so stopped time is not
      // counted; on a stop it banks the time run so far. Writing the same state again changes
      // nothing.
      if ((v & 1) != w.us_running) {
        fold_counter(m, w);
        w.us_running = v & 1;
      }
      return;
    case 0x0EA:
      if ((v & 1) != 0) wifi_stop(m, address, 2, v, true, "the wireless microsecond compare interrupt is not modelled");
      reg(w, 0x0EA) = v;
      return;
    case 0x0F8:
    case 0x0FA:
    case 0x0FC:
    case 0x0FE: {
      // Folding first brings the three quarters not written up to date, and lets the new value
      // count on from this moment.
      fold_counter(m, w);
      u32 shift = 8 * (offset - 0x0F8);
      w.us_base = (w.us_base & ~(u64{0xFFFF} << shift)) | u64{v} << shift;
      return;
    }
    case 0x158: baseband_control(m, w, address, v); return;
    case 0x15A: w.bb_write = v; return;
    case 0x17C: rf_transfer(m, w, v); return;
    case 0x17E: w.rf_data1 = v; return;
    case 0x21C: wifi_stop(m, address, 2, v, true, "W_IF_SET (a forced wireless interrupt) is not modelled");
    default: break;
  }
  // Kind 1 keeps only writable bits, so 0xFFFF written to 0x0BC is stored as 0x0007. Kind 3
  // arrives here only when the switch has no write rule for it, and stops like kind 0.
  switch (w.kinds[offset / 2]) {
    case 1: reg(w, offset) = v & w.masks[offset / 2]; return;
    case 2: reg(w, offset) = v; return;
    case 4: return;
    default: wifi_stop(m, address, 2, v, true, "a write to a wireless register that is not modelled (or read-only)");
  }
}

}  // namespace

// The product and the clock rate are both halved, which loses nothing because the product is even.
// The result rounds down: 33,513,982 cycles give 1,000,000 and 64 cycles give 1.
u64 wifi_microseconds(u64 cycles) {
  // cycles x 10^6 passes 64 bits after about 6.4 virtual days; the product is taken in 128.
  return static_cast<u64>(((static_cast<unsigned __int128>(cycles) * 1'000'000) >> 1) / 16'756'991);
}

// Clearing comes first and makes every register kind 0, so whatever the steps below do not name
// stops the run when accessed.
void wifi_reset(Wifi& w) {
  std::memset(static_cast<void*>(&w), 0, sizeof w);
  for (const ResetRow& row : kResetRows) {
    w.kinds[row.offset / 2] = 1;
    w.masks[row.offset / 2] = row.mask;
    w.values[row.offset / 2] = row.reset;
  }
  for (u32 o = 0x1B0; o <= 0x1BE; o += 2) w.kinds[o / 2] = 2;
  w.kinds[0x1C0 / 2] = 2;
  for (u32 o = 0x1D0; o <= 0x1DE; o += 2) w.kinds[o / 2] = 2;
  w.kinds[0x254 / 2] = 4;
  for (u16 o : kRuleRegisters) w.kinds[o / 2] = 3;
  w.baseband[0x00] = 0x6D;
  w.baseband[0x01] = 0x9E;
  w.baseband[0x1E] = 0xBB;
  w.baseband[0x35] = 0x1F;
  w.baseband[0x5D] = 0x01;
  // The same two values that register_write sets when bit 0 of 0x004 goes on.
  w.values[0x214 / 2] = 9;
  w.values[0x19C / 2] = 0x46;
  w.random = 0x2A6;
}

Wifi& W(Machine& m) {
  if (m.wifi == nullptr) {
    m.wifi = std::make_shared<Wifi>();
    wifi_reset(*m.wifi);
  }
  return *m.wifi;
}

// False leaves the access to the caller and value untouched. A read fills value, zero-extended; a
// write takes its low bytes.
bool wifi_access(Machine& m, Cpu cpu, bool write, u32 address, u32 width, u32& value) {
  if (cpu != Cpu::arm7) return false;
  // Checked before the address, so with the power bit clear even an unused address stops with this
  // text.
  if ((m.power.powcnt2 & 2) == 0)
    wifi_stop(m, address, width, write ? value : 0, write, "the wireless hardware is unpowered (POWCNT2 bit 1 clear)");
  const WifiPlace place = wifi_place(address);
  const bool ram = place.area == WifiArea::ram;
  // A register access may not run past the 4K block: four bytes at 0xFFE would end at 0x1002. RAM
  // accesses wrap instead.
  if (place.area == WifiArea::unused || (!ram && place.offset + width > 0x1000))
    wifi_stop(m, address, width, write ? value : 0, write,
              "an access to the unused part of the wireless address range");
  if (write && width == 1)
    wifi_stop(m, address, width, value, write,
              "a byte write to the wireless hardware (GBATEK: ignored on the hardware, and the game never does it)");
  Wifi& w = W(m);
  address = ram ? place.offset : kRegistersBegin + place.offset;
  if (ram) {
    if (width == 1) {
      value = w.ram[address];
      return true;
    }
    u32 result = 0;
    for (u32 k = 0; k < width; k += 2) {
      // The mask wraps the offset and clears bit 0 at once: a 4-byte access at 0x1FFE uses 0x1FFE
      // and then 0x0000.
      u32 at = (address + k) & (kRamSize - 2);
      if (write) {
        w.ram[at] = static_cast<u8>(value >> (8 * k));
        w.ram[at + 1] = static_cast<u8>(value >> (8 * k + 8));
      } else {
        result |= (u32{w.ram[at]} | u32{w.ram[at + 1]} << 8) << (8 * k);
      }
    }
    if (!write) value = result;
    return true;
  }
  if (width == 1) {
    // A byte read is a full halfword read with its side effects, so either byte of 0x044 steps the
    // random register.
    u16 half = register_read(m, w, address & ~1u);
    value = (address & 1) != 0 ? half >> 8 : half & 0xFF;
    return true;
  }
  u32 result = 0;
  // The low halfword goes first, and the order shows: a 32-bit write at 0x158 starts the transfer
  // before its upper half reaches bb_write.
  for (u32 k = 0; k < width; k += 2) {
    if (write)
      register_write(m, w, address + k, static_cast<u16>(value >> (8 * k)));
    else
      result |= u32{register_read(m, w, address + k)} << (8 * k);
  }
  if (!write) value = result;
  return true;
}

// The argument is the last one baseband_control and rf_transfer pass to schedule; the two must
// stay in step.
void wifi_event(Machine& m, u32 arg) {
  Wifi& w = W(m);
  if (arg == 0)
    w.bb_busy = 0;
  else
    w.rf_busy = 0;
  ++m.progress;
}

bool wifi_address_modelled(u32 address) {
  const WifiPlace place = wifi_place(address);
  if (place.area != WifiArea::registers) return place.area == WifiArea::ram;
  return reset_copy().kinds[place.offset / 2] != 0;
}

bool wifi_register_known(const Machine& m, u32 address) {
  const WifiPlace place = wifi_place(address);
  if (m.wifi == nullptr || place.area != WifiArea::registers) return false;
  return m.wifi->touched[place.offset / 2] != 0;
}

namespace {

// The state hash's step over the registers, the RAM and the serial and timer state,
// field by field (no padding); the access marks and the counters are no state.
u64 hash_wifi(const Wifi& w) {
  StateMix h;
  h.span(w.values, sizeof(w.values));
  h.span(w.ram, sizeof(w.ram));
  h.span(w.baseband, sizeof(w.baseband));
  h.span(w.rf, sizeof(w.rf));
  // The order is part of the hash. Kinds and masks are left out because wifi_reset alone sets
  // them, to the same values each time.
  for (u64 v : {u64{w.bb_write}, u64{w.bb_read}, u64{w.rf_data1}, u64{w.rf_data2}, u64{w.bb_busy}, u64{w.rf_busy},
                u64{w.us_running}, w.us_base, w.us_start, u64{w.random}, u64{w.power_state}, u64{w.interrupt_flags},
                u64{w.transmit_requests}})
    h.value(v);
  return h.h;
}

}  // namespace

// An object just made and not yet used hashes to the same value, so it makes no difference to the
// hash when W first runs.
u64 wifi_state_hash(const Machine& m) {
  if (m.wifi != nullptr) return hash_wifi(*m.wifi);
  // Not made yet: the state it is made with.
  static const u64 kReset = [] {
    auto fresh = std::make_unique<Wifi>();
    wifi_reset(*fresh);
    return hash_wifi(*fresh);
  }();
  return kReset;
}

u64 wifi_baseband_transfers(const Machine& m) { return m.wifi != nullptr ? m.wifi->baseband_transfers : 0; }
u64 wifi_rf_transfers(const Machine& m) { return m.wifi != nullptr ? m.wifi->rf_transfers : 0; }

}  // namespace mvale
