#pragma once
// Which CPU, as the host code names it. Context::cpu and the tables translated code
// is built with hold 9 or 7 instead: cpu_number and cpu_from_number convert there.
#include <string_view>

#include "common/types.h"

namespace mvale {

enum class Cpu : u8 { arm9 = 0, arm7 = 1 };

// "arm9" for the ARM9, "arm7" for any other value.
constexpr std::string_view cpu_name(Cpu cpu) { return cpu == Cpu::arm9 ? "arm9" : "arm7"; }

}  // namespace mvale

namespace mvale {

// The CPU a Context::cpu number names: 7 is the ARM7, anything else the ARM9.
constexpr Cpu cpu_from_number(u32 number) { return number == 7 ? Cpu::arm7 : Cpu::arm9; }

// The number Context::cpu holds for the CPU: 9 or 7.
constexpr u32 cpu_number(Cpu cpu) { return cpu == Cpu::arm9 ? 9 : 7; }

// The CPU's entry in the machine's per-CPU arrays: 0 the ARM9, 1 the ARM7.
constexpr u32 cpu_slot(Cpu cpu) { return static_cast<u32>(cpu); }
// The CPU of a per-CPU array's entry (0 the ARM9, anything else the ARM7).
constexpr Cpu cpu_at_slot(u32 slot) { return slot == 0 ? Cpu::arm9 : Cpu::arm7; }

constexpr Cpu other_cpu(Cpu cpu) { return cpu == Cpu::arm9 ? Cpu::arm7 : Cpu::arm9; }

// One value per CPU, looked up by Cpu.
template <typename T>
struct PerCpu {
  T items[2];

  constexpr T& operator[](Cpu cpu) { return items[cpu_slot(cpu)]; }
  constexpr const T& operator[](Cpu cpu) const { return items[cpu_slot(cpu)]; }
  constexpr T* begin() { return items; }
  constexpr T* end() { return items + 2; }
  constexpr const T* begin() const { return items; }
  constexpr const T* end() const { return items + 2; }
};

}  // namespace mvale
