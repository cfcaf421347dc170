#pragma once
// The I/O register table: one row per register and CPU view, built once per
// machine from the device registrars, with a fast byte index over 0x04000000-
// 0x04001FFF. Accesses wider than a register are assembled from several rows;
// narrower ones are served only where the row allows it. Anything else stops.
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/context.h"
#include "cpu/cpu_id.h"
#include "cpu/stop.h"

namespace mvale {

class Machine;

inline constexpr u32 kIoFastBase = 0x04000000;
inline constexpr u32 kIoFastSize = 0x2000;

using IoReadFn = u32 (*)(Machine& m, Cpu cpu, u32 address);
using IoWriteFn = void (*)(Machine& m, Cpu cpu, u32 address, u32 value);

struct IoRegister {
  u32 address = 0;
  u8 width = 0;  // 1, 2 or 4
  u8 cpus = 0;   // bit 0 the ARM9, bit 1 the ARM7
  const char* name = "";
  const char* group = "";
  IoReadFn read = nullptr;
  IoWriteFn write = nullptr;
  void (*write_partial)(Machine& m, u32 address, u32 byte_count, u32 value) = nullptr;
  u8 narrow_by_merge = 0;
  u8 narrow_write_zero_fill = 0;  // write-one-to-clear registers such as IF
  u8 ignored_on_purpose = 0;
  u64 counts[4] = {};  // reads ARM9, reads ARM7, writes ARM9, writes ARM7
};

inline constexpr u8 kIoArm9 = 1;
inline constexpr u8 kIoArm7 = 2;
inline constexpr u8 kIoBoth = 3;

// A row served whole by its handlers (either may be null: that access stops).
IoRegister io_row(u32 address, u8 width, u8 cpus, const char* name, const char* group, IoReadFn read, IoWriteFn write);
// The row also serves narrower accesses by merging them with its current value (or
// with zeros, for write-one-to-clear registers).
IoRegister io_merged(IoRegister row, bool zero_fill = false);
// The row is served without modelling what it does, on purpose.
IoRegister io_ignored(IoRegister row);

// One unmodelled access (or software interrupt) met by the run.
struct SurveyEntry {
  Cpu cpu = Cpu::arm9;
  u32 address = 0;
  u32 width = 0;
  u32 pc = 0;
  u32 thread = 0;
  bool write = false;
  u32 value = 0;
  u64 count = 0;
  std::string name;
  std::string group;
};

// Every registrar's rows and the system rows, sorted by (address, cpus).
std::vector<IoRegister> build_io_table();
// Builds the table into the machine and fills its fast index.
void install_io_table(Machine& m);

// The row index covering a byte for a CPU, or -1.
int find_io_row(const Machine& m, Cpu cpu, u32 address);

u32 machine_io_read(Machine& m, Context& c, u32 address, u32 width, u32 pc);
void machine_io_write(Machine& m, Context& c, u32 address, u32 width, u32 value, u32 pc);

// The one exit of an unmodelled access: a survey record, then a stop unless the run surveys.
void io_problem(Context& c, Machine& m, u32 address, u32 width, bool write, u32 value, u32 pc, const char* text,
                StopReason reason);

// The report name of the register group of an address.
const char* io_group_of(Cpu cpu, u32 address);

// Each device's registrar is declared beside its record (system/<device>.h) and run by build_io_table.

}  // namespace mvale
