/*
 * Emulates the clock chip behind one register: rtc_write watches the select and clock pins,
 * gathers bits into bytes and passes each full byte to received_byte. The first byte after
 * selection is the command. A read command has command_reply fill `data`, which falling clock
 * edges then shift out; a write command leaves its following bytes to command_write_byte. No
 * running time is stored: date and time are the time base plus `offset`, and a guest's date or
 * time write is turned into a new offset.
 */
#include "system/rtc.h"

#include <ctime>

#include "common/state_mix.h"
#include "cpu/io_addresses.h"
#include "cpu/stop.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr s64 kDay = 86400;

// The RTC register's pins (bits 0-2) and their directions (bits 4-6, 1: the CPU drives it).
constexpr u16 kDataPin = 0x01, kClockPin = 0x02, kSelectPin = 0x04;
constexpr u16 kDataOutput = 0x10, kClockOutput = 0x20, kSelectOutput = 0x40;

// C++ division rounds toward zero; these two round down, so moments before 2000 still get a time
// of day from 0 to 86399. For -1 second the day is -1 and the remainder 86399.
s64 floor_div(s64 a, s64 b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
s64 floor_mod(s64 a, s64 b) { return a - floor_div(a, b) * b; }

// Days from 2000-01-01 to a proleptic Gregorian date; any month and day are folded
// in arithmetically (month 0 is December of the year before, day 0 the last of the
// month before), so out-of-range values never index a table.
s64 days_from_date(s64 year, s64 month, s64 day) {
  year += floor_div(month - 1, 12);
  month = floor_mod(month - 1, 12) + 1;
  // Years are counted from March, so a leap day falls at the end and one formula gives the month
  // lengths. 2000-01-01 belongs to year 1999: era 4, year of era 399, day of year 306, and 584388
  // + 146037 - 730425 = 0.
  year -= month <= 2 ? 1 : 0;
  s64 era = floor_div(year, 400);
  s64 yoe = year - era * 400;
  s64 doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  s64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 730425;  // 730425: days from 0000-03-01 to 2000-01-01
}

struct Date {
  s64 year, month, day;
};

// Inverse of days_from_date over the same March-based years. Day 0 gives era 4, day of era 146037,
// year of era 399 and day of year 306; `mp` is then 10, hence January 1, and the year goes up by
// one to 2000.
Date date_from_days(s64 days) {
  s64 z = days + 730425;
  s64 era = floor_div(z, 146097);
  s64 doe = z - era * 146097;
  s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  s64 mp = (5 * doy + 2) / 153;
  s64 day = doy - (153 * mp + 2) / 5 + 1;
  s64 month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// One decimal digit per nibble: 59 becomes 0x59. This holds for 0 to 99, so the year is reduced
// modulo 100 before it comes here.
u8 to_bcd(s64 value) { return static_cast<u8>((value / 10) << 4 | value % 10); }
// Nibbles above 9 are not refused: 0x1F gives 25, and the date and time sums carry the excess.
s64 from_bcd(u8 value) { return (value >> 4) * 10 + (value & 0x0F); }

s64 host_local_seconds() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return days_from_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * kDay + s64{local.tm_hour} * 3600 +
         s64{local.tm_min} * 60 + local.tm_sec;
}

RtcHostClock g_host_clock = &host_local_seconds;

bool twenty_four_hours(const Rtc& rtc) { return (rtc.status1 & 0x02) != 0; }

// Bit 6 marks the afternoon in both modes: 13 o'clock reads as 0x53 in 24-hour mode and as 0x41 in
// 12-hour mode, where noon is hour 0 with the bit set.
u8 hour_byte(const Rtc& rtc, s64 hour) {
  u8 afternoon = hour >= 12 ? 0x40 : 0;
  if (!twenty_four_hours(rtc) && hour >= 12) hour -= 12;
  return static_cast<u8>(to_bcd(hour) | afternoon);
}

// Bit 6 is ignored in 24-hour mode. In 12-hour mode the modulo comes before the 12 is added, so
// 0x40 and 0x52 both mean noon.
s64 decode_hour(const Rtc& rtc, u8 value) {
  s64 hour = from_bcd(value & 0x3F);
  if ((value & 0x40) != 0 && !twenty_four_hours(rtc)) hour = hour % 12 + 12;
  return hour;
}

void put_time(const Rtc& rtc, u8* out, s64 seconds_of_day) {
  out[0] = hour_byte(rtc, seconds_of_day / 3600);
  out[1] = to_bcd(seconds_of_day / 60 % 60);
  out[2] = to_bcd(seconds_of_day % 60);
}

s64 written_time_of_day(const Rtc& rtc, const u8* in) {
  return decode_hour(rtc, in[0]) * 3600 + from_bcd(in[1]) * 60 + from_bcd(in[2]);
}

bool alarm1_selected(const Rtc& rtc) { return (rtc.status2 & 0x0F) == 4; }

// The whole reply is built when the command arrives, so a date and time read out over many clock
// edges belong to one moment. `bytes_left` limits what rtc_write shifts out.
void command_reply(Machine& m, u32 reg) {
  Rtc& rtc = m.rtc;
  rtc.byte_index = 0;
  switch (reg) {
    case 0:
      rtc.data[0] = rtc.status1;
      // Reading status 1 clears its upper four bits, once the reply has taken them.
      rtc.status1 &= 0x0F;
      rtc.bytes_left = 1;
      break;
    case 1:
      if (alarm1_selected(rtc)) {
        for (int i = 0; i < 3; ++i) rtc.data[i] = rtc.alarm1[i];
        rtc.bytes_left = 3;
      } else {
        rtc.data[0] = rtc.frequency;
        rtc.bytes_left = 1;
      }
      break;
    case 2:
    case 6: {
      s64 t = rtc_time_base(m) + rtc.offset;
      s64 days = floor_div(t, kDay);
      if (reg == 6) {
        put_time(rtc, rtc.data, t - days * kDay);
        rtc.bytes_left = 3;
        break;
      }
      Date date = date_from_days(days);
      rtc.data[0] = to_bcd(floor_mod(date.year, 100));
      rtc.data[1] = to_bcd(date.month);
      rtc.data[2] = to_bcd(date.day);
      // Day 0 was a Saturday and gives 6, so 0 is Sunday until the guest sets a weekday of its
      // own.
      rtc.data[3] = static_cast<u8>((rtc.weekday_offset + floor_mod(days + 6, 7)) % 7);
      put_time(rtc, rtc.data + 4, t - days * kDay);
      rtc.bytes_left = 7;
      break;
    }
    case 3:
      rtc.data[0] = rtc.clock_adjustment;
      rtc.bytes_left = 1;
      break;
    case 4:
      rtc.data[0] = rtc.status2;
      rtc.bytes_left = 1;
      break;
    case 5:
      for (int i = 0; i < 3; ++i) rtc.data[i] = rtc.alarm2[i];
      rtc.bytes_left = 3;
      break;
    default:
      rtc.data[0] = rtc.free_register;
      rtc.bytes_left = 1;
      break;
  }
}

void command_write_byte(Machine& m, u32 reg, u32 index, u8 b) {
  Rtc& rtc = m.rtc;
  switch (reg) {
    // Bit 0 resets the register to 0. Otherwise bits 1 to 3 are taken and the upper four stay as
    // they were.
    case 0: rtc.status1 = (b & 1) != 0 ? 0 : static_cast<u8>((b & 0x0E) | (rtc.status1 & 0xF0)); break;
    case 1:
      if (alarm1_selected(rtc))
        rtc.alarm1[index] = b;
      else
        rtc.frequency = b;
      break;
    case 2:
      rtc.data[index] = b;
      // The clock is set by the seventh byte; a transfer broken off earlier leaves `offset` alone.
      if (index == 6) {
        s64 days = days_from_date(2000 + from_bcd(rtc.data[0]), from_bcd(rtc.data[1]), from_bcd(rtc.data[2]));
        s64 written = days * kDay + written_time_of_day(rtc, rtc.data + 4);
        // The guest's weekday is kept as a distance from the calendar's. Writing 0 on a Saturday
        // (6) stores 1, and a read then gives (1 + 6) % 7 = 0.
        rtc.weekday_offset = static_cast<u8>(floor_mod((rtc.data[3] & 7) - floor_mod(days + 6, 7), 7));
        rtc.offset = written - rtc_time_base(m);
      }
      break;
    case 3: rtc.clock_adjustment = b; break;
    case 4: rtc.status2 = b; break;
    case 5: rtc.alarm2[index] = b; break;
    case 6:
      rtc.data[index] = b;
      if (index == 2) {
        s64 base = rtc_time_base(m);
        // Writing the time alone keeps the current date: at 10:00, writing 09:00 lowers `offset`
        // by 3600.
        s64 day_start = floor_div(base + rtc.offset, kDay) * kDay;
        rtc.offset = day_start + written_time_of_day(rtc, rtc.data) - base;
      }
      break;
    default: rtc.free_register = b; break;
  }
}

void received_byte(Machine& m, u8 byte) {
  Rtc& rtc = m.rtc;
  if (!rtc.command_received) {
    if ((byte & 0x0F) != 0x06)
      guest_stop(m.contexts[Cpu::arm7], StopReason::UnimplementedRegisterBit,
                 StopDetail{.address = io::kRtc,
                            .width = 1,
                            .value = byte,
                            .text = "an RTC command whose fixed bits are not 0110b (the DSi's extended set)"});
    ++rtc.commands;
    rtc.command = byte;
    rtc.command_received = true;
    rtc.byte_index = 0;
    // Bits 4 to 6 name the register and bit 7 asks for a read: 0x26 writes date and time, 0xA6
    // reads them.
    u32 reg = (byte >> 4) & 7;
    if ((byte & 0x80) != 0) {
      command_reply(m, reg);
      return;
    }
    // This count also bounds `byte_index`, keeping the array writes in command_write_byte within
    // their 7 or 3 entries.
    rtc.bytes_left = reg == 5 || reg == 6 ? 3 : reg == 2 ? 7 : reg == 1 ? (alarm1_selected(rtc) ? 3 : 1) : 1;
    return;
  }
  // Bytes clocked in during a read command or beyond the expected count are dropped.
  if ((rtc.command & 0x80) != 0 || rtc.bytes_left == 0) return;
  command_write_byte(m, (rtc.command >> 4) & 7, rtc.byte_index++, byte);
  --rtc.bytes_left;
}

u32 read_rtc_register(Machine& m, Cpu, u32) { return rtc_read(m); }
void write_rtc_register(Machine& m, Cpu, u32, u32 v) { rtc_write(m, static_cast<u16>(v)); }

}  // namespace

void rtc_registers(std::vector<IoRegister>& rows) {
  rows.push_back(io_merged(io_row(io::kRtc, 2, kIoArm7, "RTC", "rtc", &read_rtc_register, &write_rtc_register)));
}

void rtc_set_host_clock(RtcHostClock clock) { g_host_clock = clock != nullptr ? clock : &host_local_seconds; }

// Outside a live run the time follows from the virtual clock alone, so it does not depend on when
// the run takes place.
s64 rtc_time_base(const Machine& m) {
  if (m.config.live) {
    s64 offset = m.config.shared_clock_offset != nullptr ? m.config.shared_clock_offset->load(std::memory_order_relaxed)
                                                         : m.config.clock_offset;
    return g_host_clock() + offset;
  }
  return static_cast<s64>(m.clock / kClockRate) + m.config.rtc_start;
}

u32 rtc_read(Machine& m) {
  // A pin the CPU drives reads back as written; one set as input reads what the chip
  // drives: its data bit on the data pin, nothing (low) on the clock and select pins.
  const Rtc& rtc = m.rtc;
  u32 value = rtc.reg & ~u32{kDataPin | kClockPin | kSelectPin};
  if ((rtc.reg & kClockOutput) != 0) value |= rtc.reg & kClockPin;
  if ((rtc.reg & kSelectOutput) != 0) value |= rtc.reg & kSelectPin;
  value |= (rtc.reg & kDataOutput) != 0 ? rtc.reg & kDataPin : rtc.data_out_bit;
  return value;
}

void rtc_write(Machine& m, u16 v) {
  Rtc& rtc = m.rtc;
  rtc.reg = v;
  // A pin set as input is not driven from the CPU's side: the chip keeps the level it had.
  bool select = (v & kSelectOutput) != 0 ? (v & kSelectPin) != 0 : rtc.select;
  bool was_selected = rtc.select;
  bool clock = (v & kClockOutput) != 0 ? (v & kClockPin) != 0 : rtc.clock_line;
  bool clock_was = rtc.clock_line;
  rtc.select = select;
  rtc.clock_line = clock;
  // Selecting the chip starts a new transfer and drops a half-received byte; the next full byte is
  // a command again.
  if (select && !was_selected) {
    rtc.shift_byte = 0;
    rtc.bit_count = 0;
    rtc.command_received = false;
  } else if (!select) {
    if (was_selected) rtc.command_received = false;
    return;
  }
  if (clock && !clock_was && (v & kDataOutput) != 0) {
    // Bits enter on the rising clock edge, lowest first, while the CPU drives the data pin.
    rtc.shift_byte = static_cast<u8>(rtc.shift_byte | (v & 1) << rtc.bit_count);
    if (++rtc.bit_count == 8) {
      u8 byte = rtc.shift_byte;
      rtc.bit_count = 0;
      rtc.shift_byte = 0;
      received_byte(m, byte);
    }
  } else if (!clock && clock_was && (v & kDataOutput) == 0 && rtc.command_received && (rtc.command & 0x80) != 0 &&
             rtc.bytes_left != 0) {
    // Bits leave on the falling edge, lowest first. The byte is fetched with its first bit, and
    // `data_out_bit` holds each bit for rtc_read until the next falling edge.
    if (rtc.bit_count == 0) rtc.out_byte = rtc.data[rtc.byte_index];
    rtc.data_out_bit = (rtc.out_byte >> rtc.bit_count) & 1;
    if (++rtc.bit_count == 8) {
      rtc.bit_count = 0;
      ++rtc.byte_index;
      --rtc.bytes_left;
    }
  }
}

// Covers each field of Rtc but the `commands` count; a new field that affects replies has to be
// added here as well.
void mix_rtc_state(StateMix& h, const Rtc& r) {
  for (u64 v : {u64{r.reg}, u64{r.select}, u64{r.clock_line}, u64{r.bit_count}, u64{r.command_received},
                u64{r.shift_byte}, u64{r.command}, u64{r.data_out_bit}, u64{r.out_byte}, u64{r.bytes_left}})
    h.value(v);
  h.span(r.data, sizeof(r.data));
  for (u64 v : {u64{r.byte_index}, u64{r.status1}, u64{r.status2}, u64{r.free_register}, u64{r.clock_adjustment}})
    h.value(v);
  h.span(r.alarm1, sizeof(r.alarm1));
  h.span(r.alarm2, sizeof(r.alarm2));
  for (u64 v : {u64{r.frequency}, u64{r.weekday_offset}, static_cast<u64>(r.offset)}) h.value(v);
}

}  // namespace mvale
