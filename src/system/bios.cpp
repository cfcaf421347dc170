/*
 * Carries out the BIOS software interrupts in host code. bios_swi packs the call into a Swi,
 * counts it and picks a routine, which takes its arguments from the guest's registers and leaves
 * its results there. Guest memory is reached directly under a HostAccess, while the unit copies
 * send I/O addresses through the machine's handlers. Calls outside what is modelled end in
 * unsupported_swi, which can return when the run surveys, so its callers leave at once. The
 * decompressor also calls back into translated code through call_guest_callback.
 */
#include "system/bios.h"

#include <array>
#include <cmath>
#include <cstring>
#include <format>

#include "cpu/arena.h"
#include "cpu/dispatch.h"
#include "cpu/io_addresses.h"
#include "cpu/report_names.h"
#include "cpu/runtime.h"
#include "cpu/stop.h"
#include "system/cpu_fibers.h"
#include "system/display_capture.h"
#include "system/firmware.h"
#include "system/machine.h"

namespace mvale {
namespace {

// Holds references to the machine and context, so it must not outlive the bios_swi call that built
// it.
struct Swi {
  Machine& m;
  Context& c;
  u32 number;
  u32 comment;
  u32 pc;
  Cpu cpu;
};

// The interrupt that ends the wait is taken before the instruction after the SWI, as the
// core does, not at the code's next safe point: the handler runs before the code after it.
void halt_until_interrupt(const Swi& s, u32 flags, u32 resume) {
  cpu_halt(s.m, s.cpu);
  // Restored before the interrupt is serviced, so that the handler is entered with the flags of
  // the SWI and not with any the halt left behind.
  s.c.flags = flags;
  if (s.c.pending != 0) irq_service(s.c, resume);
}

// A routine that is not modelled, or used outside what is modelled: a survey
// record, then a stop unless the run surveys.
void unsupported_swi(const Swi& s, const char* text) {
  SurveyEntry entry;
  entry.cpu = s.cpu;
  entry.pc = s.pc;
  entry.thread = s.c.thread;
  entry.value = s.number;
  entry.name = std::format("SWI 0x{:02x} {}", s.number, swi_name(s.cpu, s.number));
  entry.group = "bios";
  survey_unimplemented(s.m, entry);
  if (s.m.config.survey) return;
  guest_stop(s.c, StopReason::UnboundSwi, StopDetail{.pc = s.pc, .value = s.number, .extra = s.comment, .text = text});
}

// Plain address arithmetic with no range check: callers open a HostAccess and keep I/O addresses
// out.
u8* guest(Cpu cpu, u32 address) { return reinterpret_cast<u8*>(guest_base(cpu) + address); }

// Units of 2 are zero-extended: the halfword 0xABCD reads as 0x0000ABCD.
u32 read_unit(const Swi& s, u32 address, u32 unit) {
  if (is_io(address)) return machine_io_read(s.m, s.c, address, unit, s.pc);
  u32 value = 0;
  std::memcpy(&value, guest(s.cpu, address), unit);
  return value;
}

void write_unit(const Swi& s, u32 address, u32 unit, u32 value) {
  if (is_io(address)) return machine_io_write(s.m, s.c, address, unit, value, s.pc);
  std::memcpy(guest(s.cpu, address), &value, unit);
}

// Bit 0 enables the region and bits 1 to 5 give its size as 2 << N, which needs 64 bits at N = 31.
// For example 0xFFFF001D has N = 14, so it covers 0x8000 bytes from 0xFFFF0000.
bool region_covers(u32 region, u32 address) {
  if ((region & 1) == 0) return false;
  u64 size = u64{2} << ((region >> 1) & 0x1F);
  u64 base = region & 0xFFFFF000u;
  return address >= base && address - base < size;
}

// The cost of a turn depends on the CPU and, on the ARM9, on whether the BIOS code is cached. For
// r0 = 100 the wait is 400 on the ARM7, 800 on the ARM9 uncached and 200 cached. A count of 0
// waits as 1.
void wait_by_loop(const Swi& s) {
  u64 n = std::max<u32>(s.c.r[0], 1);
  u64 per = 4;
  if (s.cpu == Cpu::arm9) {
    per = 8;
    const Cp15State& cp = s.c.cp15;
    if ((cp.control & 0x1000) != 0) {
      // Where protection regions overlap the highest number wins, so the search runs downwards and
      // stops at the first that covers the BIOS.
      for (int r = 7; r >= 0; --r) {
        if (!region_covers(cp.region[r], 0xFFFF0000)) continue;
        if (((cp.inst_cachable >> r) & 1) != 0) per = 2;
        break;
      }
    }
  }
  cpu_timed_wait(s.m, s.cpu, n * per);
}

void sound_bias(const Swi& s) {
  u32 target = s.c.r[0] != 0 ? 0x200 : 0;
  u32 delay = s.c.r[1];
  u32 value = machine_io_read(s.m, s.c, io::kSoundbias, 2, s.pc);
  // Moves the level by one per turn with a wait after each write, keeping the bits above the low
  // ten. From 0 to 0x200 that is 512 writes; at the target already, none. A delay of 8 waits 32 a
  // step, a delay of 0 waits 4.
  while ((value & 0x3FF) != target) {
    u32 level = value & 0x3FF;
    level = level < target ? level + 1 : level - 1;
    value = (value & ~0x3FFu) | level;
    machine_io_write(s.m, s.c, io::kSoundbias, 2, value, s.pc);
    cpu_timed_wait(s.m, s.cpu, delay == 0 ? 4 : u64{4} * delay);
  }
}

void cpu_set(const Swi& s) {
  u32 source = s.c.r[0];
  u32 destination = s.c.r[1];
  u32 control = s.c.r[2];
  u32 count = control & 0x1FFFFF;
  if (count == 0) return unsupported_swi(s, "CpuSet with a count of 0: GBATEK documents no behaviour for it");
  // An ARM7 source inside its 16 KiB BIOS copies nothing and leaves the destination as it was.
  if (s.cpu == Cpu::arm7 && source < 0x4000) return;
  u32 unit = (control & (1u << 26)) != 0 ? 4 : 2;
  // Addresses are rounded down to the unit: 0x02000003 becomes 0x02000000 for words and 0x02000002
  // for halfwords.
  source &= ~(unit - 1);
  destination &= ~(unit - 1);
  bool fill = (control & (1u << 24)) != 0;
  // A fill reads a single unit however long the destination is. The largest count times 4 is
  // 0x7FFFFC, so the product fits 32 bits.
  HostAccess access(s.m, s.cpu, source, fill ? unit : count * unit);
  access.also(s.cpu, destination, count * unit);
  u32 value = fill ? read_unit(s, source, unit) : 0;
  // Strictly ascending, one unit at a time: where the destination overlaps just above the source,
  // units already written are read again.
  for (u32 i = 0; i < count; ++i) {
    if (!fill) value = read_unit(s, source + i * unit, unit);
    write_unit(s, destination + i * unit, unit, value);
  }
}

void get_crc16(const Swi& s) {
  u32 address = s.c.r[1];
  u32 length = s.c.r[2];
  HostAccess access(s.m, s.cpu, address, length);
  u16 crc = firmware_crc16(static_cast<u16>(s.c.r[0]), ByteSpan(guest(s.cpu, address), length));
  s.c.r[0] = crc;
  // r3 is left holding the last two bytes of the data. Lengths 0 and 1 have none, and length - 2
  // would wrap.
  if (length != 0 && length != 1) {
    u16 half;
    std::memcpy(&half, guest(s.cpu, address + length - 2), 2);
    s.c.r[3] = half;
  }
}

void lz77_callback_write16(const Swi& s) {
  Context& c = s.c;
  u32 source = c.r[0];
  u32 destination = c.r[1];
  u32 table = c.r[3];
  u32 callbacks[3];
  {
    HostAccess access(s.m, Cpu::arm9, table, sizeof(callbacks));
    std::memcpy(callbacks, guest(Cpu::arm9, table), sizeof(callbacks));
  }
  u32 open = callbacks[0], close = callbacks[1], get_byte = callbacks[2];
  u32 header = call_guest_callback(c, open, s.pc, c.r[0], c.r[1], c.r[2]);
  // A negative result from the open callback is an error, handed to the caller in r0 before any
  // data is read.
  if (static_cast<s32>(header) < 0) {
    c.r[0] = header;
    return;
  }
  // The header fills the first 4 bytes; each later call passes the next address and moves it on by
  // one.
  u32 next = source + 4;
  auto next_byte = [&]() { return static_cast<u8>(call_guest_callback(c, get_byte, s.pc, next++, 0, 0)); };
  Bytes out;
  // The whole output is gathered on the host first, so a stream that is refused leaves the
  // destination untouched.
  std::string problem = lz77_uncomp_callback(header, next_byte, out, true);
  if (!problem.empty()) {
    static std::string kept;
    kept = problem;
    return unsupported_swi(s, kept.c_str());
  }
  if (!out.empty()) {
    // The callbacks above are translated code; only the copy is the host's.
    HostAccess access(s.m, Cpu::arm9, destination & ~1u, static_cast<u32>(out.size()));
    std::memcpy(guest(Cpu::arm9, destination & ~1u), out.data(), out.size());
  }
  u32 size = static_cast<u32>(out.size());
  // The close callback is optional. Its negative result replaces the size in r0, any other is
  // dropped.
  if (close != 0) {
    u32 result = call_guest_callback(c, close, s.pc, next, 0, 0);
    c.r[0] = static_cast<s32>(result) < 0 ? result : size;
  } else {
    c.r[0] = size;
  }
}

void table_read(const Swi& s, u32 limit, const char* text, u32 (*entry)(u32)) {
  if (s.cpu == Cpu::arm9) return unsupported_swi(s, "the sound tables exist on the ARM7 only");
  if (s.c.r[0] > limit) return unsupported_swi(s, text);
  s.c.r[0] = entry(s.c.r[0]);
}

}  // namespace

// A half turn is 128 steps, so the table's 0x40 entries cover a quarter: index 32 gives 0x7FFF *
// sin(45°), rounded to 23170.
u16 bios_sine(u32 i) { return static_cast<u16>(std::lround(0x7FFF * std::sin(i * M_PI / 128))); }
// An octave is 768 steps, and the leading 1 of the ratio is left out so that the value fits 16
// bits: index 384 gives 65536 * 0.41421, rounded to 27146.
u16 bios_pitch(u32 i) { return static_cast<u16>(std::lround(0x10000 * (std::exp2(i / 768.0) - 1))); }
u8 bios_volume(u32 i) {
  // Lower bands are scaled up to use more of the 7 bits.
  double m = i < 483 ? 16 : i < 603 ? 4 : i < 663 ? 2 : 1;
  long v = std::lround(128 * std::pow(10.0, (static_cast<double>(i) - 723) / 200) * m);
  // 127 is kept for results that reach 128, and a rounded 127 drops to 126: index 723 gives 127,
  // index 722 gives 126.
  if (v >= 128)
    v = 127;
  else if (v == 127)
    v = 126;
  return static_cast<u8>(v);
}

u32 call_guest_callback(Context& c, u32 function, u32 pc, u32 r0, u32 r1, u32 r2) {
  u32 saved[16];
  std::memcpy(saved, c.r, sizeof(saved));
  u32 flags = c.flags;
  c.r[0] = r0;
  c.r[1] = r1;
  c.r[2] = r2;
  // A marker for the return address: the callback must come back to it, the Thumb bit aside, or
  // the run stops.
  c.r[14] = kBiosCallbackReturn;
  u32 returned = dispatch_call(c, function, pc);
  if ((returned & ~1u) != kBiosCallbackReturn) stop_return_mismatch(c, returned, kBiosCallbackReturn, pc);
  // Taken before the registers are put back, which would overwrite it. The callback's effects on
  // memory stay.
  u32 result = c.r[0];
  std::memcpy(c.r, saved, sizeof(saved));
  c.flags = flags;
  return result;
}

std::string lz77_uncomp_callback(u32 header, const std::function<u8()>& next_byte, Bytes& out, bool write16) {
  // Bits 4 to 7 hold the type and the bits from 8 up the output size: 0x00002010 is type 1 with 32
  // bytes.
  if (((header >> 4) & 0xF) != 1) return "LZ77 data with a header that is not type 1";
  u32 size = header >> 8;
  out.clear();
  out.reserve(size);
  while (out.size() < size) {
    u8 flags = next_byte();
    for (int bit = 7; bit >= 0 && out.size() < size; --bit) {
      if (((flags >> bit) & 1) == 0) {
        out.push_back(next_byte());
        continue;
      }
      u8 first = next_byte();
      u8 second = next_byte();
      // The bytes 0x31 0x02 give a length of 3 + 3 = 6 and a displacement of 0x102, which copies
      // from 0x103 bytes back.
      u32 displacement = (u32{first} & 0x0F) << 8 | second;
      u32 length = (first >> 4) + 3u;
      if (write16 && displacement == 0 && out.size() % 2 == 1)
        return "an LZ77 copy from the byte just written to a 16-bit destination (GBATEK: the BIOS misreads it)";
      if (displacement + 1 > out.size()) return "an LZ77 displacement before the start of the output";
      // Byte by byte, because a copy may read what it has just written: displacement 0 repeats the
      // last byte. The size cuts off a copy that would run past the end.
      for (u32 k = 0; k < length && out.size() < size; ++k) out.push_back(out[out.size() - displacement - 1]);
    }
  }
  if (write16 && size % 2 == 1)
    return "LZ77 output of an odd size to a 16-bit destination: GBATEK documents no behaviour for the last byte";
  return {};
}

void bios_swi(Machine& m, Context& c, u32 number, u32 comment, u32 pc, u32 resume) {
  Cpu cpu = cpu_of(c);
  const Swi s{m, c, number, comment, pc, cpu};
  ++m.bios.swi_hits[cpu][number & 0xFF];
  // Kept because callbacks and I/O handlers run during the call; the routines that break out of
  // the switch get these flags back at its end. The halts restore them themselves, before the
  // interrupt.
  u32 flags = c.flags;
  switch (number) {
    case 0x03: wait_by_loop(s); break;
    case 0x06:
      if (cpu == Cpu::arm9) return unsupported_swi(s, "Halt on the ARM9 is a CP15 wait: the game does not use the SWI");
      return halt_until_interrupt(s, flags, resume);
    case 0x07:
      if (cpu == Cpu::arm9) return unsupported_swi(s, "Sleep exists on the ARM7 only");
      return halt_until_interrupt(s, flags, resume);
    case 0x08:
      if (cpu == Cpu::arm9) return unsupported_swi(s, "SoundBias exists on the ARM7 only");
      sound_bias(s);
      break;
    case 0x0B: cpu_set(s); break;
    case 0x0E: get_crc16(s); break;
    case 0x12:
      if (cpu == Cpu::arm7) return unsupported_swi(s, "LZ77UnCompReadByCallbackWrite16bit exists on the ARM9 only");
      lz77_callback_write16(s);
      break;
    case 0x1A:
      table_read(s, 0x3F, "GetSineTable with an index above 0x3F: GBATEK says it returns garbage",
                 [](u32 i) -> u32 { return bios_sine(i); });
      break;
    case 0x1B:
      table_read(s, 0x2FF, "GetPitchTable with an index above 0x2FF: GBATEK says it returns garbage",
                 [](u32 i) -> u32 { return bios_pitch(i); });
      break;
    case 0x1C:
      table_read(s, 0x2D3, "GetVolumeTable with an index above 0x2D3: GBATEK says it returns garbage",
                 [](u32 i) -> u32 { return bios_volume(i); });
      break;
    default: return unsupported_swi(s, nullptr);
  }
  c.flags = flags;
}

}  // namespace mvale
