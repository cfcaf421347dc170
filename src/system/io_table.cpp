/*
 * Routes guest I/O accesses to register handlers. The registrars' rows are sorted by address once,
 * and a per-CPU index is filled from them for quick look-up. A read or write then walks its bytes,
 * finds the row for the current one and advances by as much as that row covers, so one access may
 * span several registers or part of one. Accesses that no handler can serve go to io_problem,
 * which records them and, outside survey mode, stops the guest.
 */
#include "system/io_table.h"

#include <x86intrin.h>
#include <algorithm>

#include "common/failure.h"
#include "cpu/io_addresses.h"
#include "cpu/report_names.h"
#include "cpu/runtime.h"
#include "system/display_registers.h"
#include "system/machine.h"
#include "system/sound.h"
#include "system/wifi.h"

namespace mvale {
namespace {

constexpr u32 kWifiBegin = 0x04800000;
constexpr u32 kWifiSize = 0x10000;
// io_fast stores index + 1 in 16 bits with 0 for no row, so indices have to stay below 65535.
constexpr std::size_t kMaxRows = 65534;

// The rows are sorted by address; a register starts at most 4 bytes below any byte it holds.
int search_rows(const std::vector<IoRegister>& rows, Cpu cpu, u32 address) {
  // Finds the first row above the address, then walks back. Several steps may be needed because
  // rows for different CPUs can share an address and narrow registers can lie in between.
  auto after =
      std::upper_bound(rows.begin(), rows.end(), address, [](u32 a, const IoRegister& row) { return a < row.address; });
  std::size_t i = static_cast<std::size_t>(after - rows.begin());
  for (int back = 0; back < 4 && i > 0; ++back) {
    const IoRegister& row = rows[--i];
    if (((row.cpus >> cpu_slot(cpu)) & 1) != 0 && address < row.address + row.width) return static_cast<int>(i);
    if (address - row.address > 4) break;
  }
  return -1;
}

// Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. Two bytes give
// 0xFFFF.
u32 byte_mask(u32 bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

// Keeps the pc hint of an interrupted access: handlers may switch fibers.
class IoAccess {
 public:
  IoAccess(Machine& m, Cpu cpu, u32 pc) : m_(m), cpu_(cpu), saved_pc_(m.io_pc[cpu]) {
    // A zero pc means the caller has no hint, so the previous one stays.
    if (pc != 0) m.io_pc[cpu] = pc;
    if (m.config.profile) start_ = __rdtsc();
  }
  // Running in the destructor restores the hint on the early returns of the read and write paths
  // too.
  ~IoAccess() {
    m_.io_pc[cpu_] = saved_pc_;
    if (m_.config.profile) {
      m_.io_handler_ticks += __rdtsc() - start_;
      ++m_.io_timed_accesses;
    }
  }
  IoAccess(const IoAccess&) = delete;
  IoAccess& operator=(const IoAccess&) = delete;

 private:
  Machine& m_;
  Cpu cpu_;
  u32 saved_pc_;
  u64 start_ = 0;
};

}  // namespace

IoRegister io_row(u32 address, u8 width, u8 cpus, const char* name, const char* group, IoReadFn read, IoWriteFn write) {
  IoRegister r;
  r.address = address;
  r.width = width;
  r.cpus = cpus;
  r.name = name;
  r.group = group;
  r.read = read;
  r.write = write;
  return r;
}

// Allows accesses narrower than the register: reads extract the bytes, writes combine them with
// the current value, or with zeros when `zero_fill` is set.
IoRegister io_merged(IoRegister row, bool zero_fill) {
  row.narrow_by_merge = 1;
  row.narrow_write_zero_fill = zero_fill ? 1 : 0;
  return row;
}

IoRegister io_ignored(IoRegister row) {
  row.ignored_on_purpose = 1;
  return row;
}

std::vector<IoRegister> build_io_table() {
  std::vector<IoRegister> rows;
  // Registrars in a fixed order (rows of one address keep it through the sort).
  ipc_registers(rows);
  dma_registers(rows);
  timer_registers(rows);
  math_registers(rows);
  spu_registers(rows);
  spi_registers(rows);
  rtc_registers(rows);
  keypad_registers(rows);
  arm7_power_registers(rows);
  arm7_memory_registers(rows);
  interrupt_registers(rows);
  display_status_registers(rows);
  power_registers(rows);
  memory_control_registers(rows);
  card_registers(rows);
  display_registers(rows);
  geometry_registers(rows);
  std::stable_sort(rows.begin(), rows.end(), [](const IoRegister& a, const IoRegister& b) {
    return a.address != b.address ? a.address < b.address : a.cpus < b.cpus;
  });
  return rows;
}

void install_io_table(Machine& m) {
  std::vector<IoRegister> rows = build_io_table();
  if (rows.size() > kMaxRows) fail("the I/O table has {} registers: io_fast holds 16-bit indices", rows.size());
  m.io_table = std::move(rows);
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7})
    for (u32 i = 0; i < kIoFastSize; ++i)
      m.io_fast[cpu][i] = static_cast<u16>(search_rows(m.io_table, cpu, kIoFastBase + i) + 1);
  // Set last, since find_io_row trusts the index as soon as this is true and searches the rows
  // until then.
  m.io_fast_filled = true;
}

int find_io_row(const Machine& m, Cpu cpu, u32 address) {
  // The unsigned subtraction wraps for addresses below the base, so one comparison checks both
  // ends of the range.
  if (address - kIoFastBase < kIoFastSize && m.io_fast_filled) return m.io_fast[cpu][address - kIoFastBase] - 1;
  return search_rows(m.io_table, cpu, address);
}

// The result is assembled low byte first. A 4-byte read over two 2-byte registers takes the first
// at d = 0 and puts the second in bits 16 to 31 at d = 2.
u32 machine_io_read(Machine& m, Context& c, u32 address, u32 width, u32 pc) {
  const Cpu cpu = cpu_of(c);
  IoAccess access(m, cpu, pc);
  if (address - kWifiBegin < kWifiSize) {
    u32 value = 0;
    // When the wireless code declines the access, it falls through to the table.
    if (wifi_access(m, cpu, false, address, width, value)) return value;
  }
  u32 result = 0;
  for (u32 d = 0; d < width;) {
    u32 at = address + d;
    int index = find_io_row(m, cpu, at);
    if (index < 0) {
      // In survey mode this call returns, and the read yields 0 even if earlier registers had
      // already supplied bytes.
      io_problem(c, m, address, width, false, 0, pc, nullptr, StopReason::UnimplementedIo);
      return 0;
    }
    IoRegister& row = m.io_table[static_cast<std::size_t>(index)];
    if (row.read == nullptr) {
      io_problem(c, m, address, width, false, 0, pc, "the register has no read handler", StopReason::UnimplementedIo);
      return 0;
    }
    ++row.counts[cpu_slot(cpu)];
    u32 value;
    u32 range;
    // The direct path needs the access to start at the register and cover it whole.
    if (at == row.address && width - d >= row.width) {
      value = row.read(m, cpu, row.address);
      range = row.width;
    } else {
      if (row.narrow_by_merge == 0) {
        io_problem(c, m, address, width, false, 0, pc, "a read narrower than the register",
                   StopReason::UnimplementedRegisterBit);
        return 0;
      }
      u32 offset = at - row.address;
      // The handler still reads the full register, with any effect that has. For one byte at
      // offset 1 the value is shifted right by 8 and masked to 0xFF below.
      value = row.read(m, cpu, row.address) >> (8 * offset);
      range = std::min(row.width - offset, width - d);
    }
    result |= (value & byte_mask(range)) << (8 * d);
    d += range;
  }
  return result;
}

// Registers are written one after another, so when a later part of the access has no handler, the
// earlier parts have already taken effect.
void machine_io_write(Machine& m, Context& c, u32 address, u32 width, u32 value, u32 pc) {
  const Cpu cpu = cpu_of(c);
  IoAccess access(m, cpu, pc);
  if (address - kWifiBegin < kWifiSize && wifi_access(m, cpu, true, address, width, value)) {
    ++m.progress;
    return;
  }
  // Logged before the handlers run, with the access as the guest made it and not split by
  // register.
  if (cpu == Cpu::arm7 && address - kSpuBegin < kSpuEnd - kSpuBegin && m.spu.sound_log != nullptr)
    log_sound_register_write(m, address, width, value);
  ++m.progress;
  for (u32 e = 0; e < width;) {
    u32 at = address + e;
    int index = find_io_row(m, cpu, at);
    if (index < 0) return io_problem(c, m, address, width, true, value, pc, nullptr, StopReason::UnimplementedIo);
    IoRegister& row = m.io_table[static_cast<std::size_t>(index)];
    if (row.write == nullptr)
      return io_problem(c, m, address, width, true, value, pc, "the register has no write handler",
                        StopReason::UnimplementedIo);
    // Writes are counted two places after the reads of the same CPU.
    ++row.counts[2 + cpu_slot(cpu)];
    u32 v = value >> (8 * e);
    if (at == row.address && width - e >= row.width) {
      row.write(m, cpu, row.address, v & byte_mask(row.width));
      e += row.width;
      continue;
    }
    // Bytes left in this register or in the access, whichever ends first.
    u32 n = std::min(row.address + row.width - at, width - e);
    u32 mask = byte_mask(n);
    // A partial handler takes precedence over merging and receives the byte address and count
    // itself.
    if (row.write_partial != nullptr) {
      row.write_partial(m, at, n, v & mask);
    } else if (row.narrow_by_merge != 0 && row.read != nullptr) {
      u32 old = row.narrow_write_zero_fill != 0 ? 0 : row.read(m, cpu, row.address);
      u32 shift = 8 * (at - row.address);
      // Writing 0x12 at offset 1 over 0xAABBCCDD gives 0xAABB12DD; with zero fill the handler gets
      // 0x00001200.
      u32 merged = (old & ~(mask << shift)) | ((v & mask) << shift);
      row.write(m, cpu, row.address, merged & byte_mask(row.width));
    } else {
      return io_problem(c, m, address, width, true, value, pc, "a write narrower than the register",
                        StopReason::UnimplementedRegisterBit);
    }
    e += n;
  }
}

// Records the access in the survey in both modes. In survey mode it then returns, so callers must
// be ready to carry on without a handler.
void io_problem(Context& c, Machine& m, u32 address, u32 width, bool write, u32 value, u32 pc, const char* text,
                StopReason reason) {
  const Cpu cpu = cpu_of(c);
  SurveyEntry entry;
  entry.cpu = cpu;
  entry.address = address;
  entry.width = width;
  entry.pc = pc;
  entry.thread = c.thread;
  entry.write = write;
  entry.value = value;
  entry.name = io_register_name(cpu, address);
  if (text != nullptr) entry.name += std::string(" (") + text + ")";
  entry.group = io_group_of(cpu, address);
  survey_unimplemented(m, entry);
  if (m.config.survey) return;
  guest_stop(c, reason,
             StopDetail{.pc = pc,
                        .address = address,
                        .width = width,
                        .value = value,
                        .text = text != nullptr ? text : (write ? "write" : "read")});
}

// The tests run in rising order and the first match wins, so each bound relies on the ones before
// it. The high addresses are sorted out first, because the final return would otherwise claim
// them.
const char* io_group_of(Cpu cpu, u32 a) {
  if (a >= 0x04800000) return "wireless";
  if (a == io::kIpcfiforecv) return "ipc";
  if (a > io::kIpcfiforecv) return "card";
  if (a < 0x04000060) return "display";
  // On the ARM7 these four bytes fall through to the display group.
  if (a < 0x04000064 && cpu == Cpu::arm9) return "geometry";
  if (a < 0x040000B0) return "display";
  if (a < 0x04000100) return "dma";
  if (a < 0x04000120) return "timers";
  if (a < 0x04000130) return "serial";
  if (a < 0x04000138) return "input";
  if (a < 0x04000140) return "rtc";
  if (a < 0x04000180) return "dma";
  if (a < 0x04000190) return "ipc";
  if (a < 0x040001C0) return "card";
  if (a < 0x040001C4) return "spi";
  if (a < 0x04000208) return "system";
  if (a < 0x04000240) return "interrupts";
  if (a < 0x0400024A) return "memory control";
  if (a < 0x04000280) return "system";
  if (a < 0x040002C0) return "math";
  if (a < 0x04000320) return "system";
  // One range with two meanings: 0x04000400 is sound on the ARM7 and geometry on the ARM9.
  if (a < 0x04000520) return cpu == Cpu::arm7 ? "sound" : "geometry";
  if (a < 0x04000700) return "geometry";
  if (a < 0x04001000) return "system";
  if (a < 0x04001070) return "display";
  return "system";
}

u32 io_read(Context& c, u32 address, u32 width, u32 pc) {
  Machine* m = current_machine();
  if (m == nullptr) io_unhandled(c, address, width, false, 0, pc);
  return machine_io_read(*m, c, address, width, pc);
}

void io_write(Context& c, u32 address, u32 width, u32 value, u32 pc) {
  Machine* m = current_machine();
  if (m == nullptr) io_unhandled(c, address, width, true, value, pc);
  machine_io_write(*m, c, address, width, value, pc);
}

}  // namespace mvale
