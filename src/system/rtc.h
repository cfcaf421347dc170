#pragma once
// The real-time clock, a serial chip the ARM7 drives bit by bit through the RTC
// register. Its time is computed at each read command from a time base (the host's
// wall clock in a play run, the virtual clock from --rtc otherwise) plus an offset
// the guest's own date and time writes adjust.
#include <vector>

#include "common/types.h"

namespace mvale {

struct StateMix;

class Machine;
struct IoRegister;

struct Rtc {
  u16 reg = 0;
  bool select = false;
  bool clock_line = true;
  u32 bit_count = 0;
  bool command_received = false;
  u8 shift_byte = 0;
  u8 command = 0;
  u8 data_out_bit = 0;
  u8 out_byte = 0;
  u8 bytes_left = 0;
  u8 data[7] = {};
  u32 byte_index = 0;
  u8 status1 = 0;  // bit 1: 24-hour mode
  u8 status2 = 0;
  u8 free_register = 0;
  u8 clock_adjustment = 0;
  u8 alarm1[3] = {};
  u8 alarm2[3] = {};
  u8 frequency = 0;
  u8 weekday_offset = 0;
  s64 offset = 0;    // seconds added to the time base
  u64 commands = 0;  // "rtc_commands"
};

// The RTC register (group "rtc").
void rtc_registers(std::vector<IoRegister>& rows);

u32 rtc_read(Machine& m);
void rtc_write(Machine& m, u16 value);

// Seconds since 2000-01-01 00:00:00 that the RTC's time base gives now.
s64 rtc_time_base(const Machine& m);
// Host local time as seconds since 2000-01-01 (read as if it were UTC); tests replace it.
using RtcHostClock = s64 (*)();
void rtc_set_host_clock(RtcHostClock clock);

// The RTC's serial and register state, for the state hash.
void mix_rtc_state(StateMix& h, const Rtc& rtc);

}  // namespace mvale
