#pragma once
// The wireless hardware as far as a game's start-up drives it without sending
// anything: the register file with its per-register rules, the wireless RAM, the
// baseband and RF serial ports, the microsecond counter and the random generator.
// Transmitting, receiving, its interrupts and power states stop the run.
#include "common/types.h"
#include "cpu/cpu_id.h"

namespace mvale {

class Machine;

inline constexpr u32 kWifiRegisters = 2048;

struct Wifi {
  u16 values[kWifiRegisters] = {};  // index (address - 0x04808000) / 2
  u8 kinds[kWifiRegisters] = {};    // 0 not modelled, 1 masked, 2 whole, 3 by rule, 4 writes ignored
  u8 touched[kWifiRegisters] = {};
  u16 masks[kWifiRegisters] = {};
  u8 ram[8192] = {};
  u8 baseband[256] = {};
  u32 rf[32] = {};
  u16 bb_write = 0;
  u16 bb_read = 0;
  u16 rf_data1 = 0;
  u16 rf_data2 = 0;
  u8 bb_busy = 0;
  u8 rf_busy = 0;
  u8 us_running = 0;
  u64 us_base = 0;
  u64 us_start = 0;
  u32 random = 0;
  u16 power_state = 0;
  u16 interrupt_flags = 0;
  u16 transmit_requests = 0;
  u64 baseband_transfers = 0;
  u64 rf_transfers = 0;
};

void wifi_reset(Wifi& w);
// The machine's wireless state, made and reset on first use.
Wifi& W(Machine& m);
// An access to 0x04800000-0x0480FFFF; true when served (only the ARM7's are).
bool wifi_access(Machine& m, Cpu cpu, bool write, u32 address, u32 width, u32& value);
// Scheduler source `wifi`: arg 0 ends a baseband transfer, arg 1 an RF transfer.
void wifi_event(Machine& m, u32 arg);
// Microseconds in `cycles` of the 33,513,982 Hz clock, exact for any 64-bit count.
u64 wifi_microseconds(u64 cycles);

// For the run report's census: modelled after reset, and touched by this run.
bool wifi_address_modelled(u32 address);
bool wifi_register_known(const Machine& m, u32 address);
u64 wifi_state_hash(const Machine& m);
u64 wifi_baseband_transfers(const Machine& m);
u64 wifi_rf_transfers(const Machine& m);

}  // namespace mvale
