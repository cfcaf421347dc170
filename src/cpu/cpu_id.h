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

}  // namespace mvale
