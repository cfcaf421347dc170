#include "system/rtc.h"

#include <gtest/gtest.h>

#include <array>

#include "../cpu/stop_catcher.h"
#include "common/option_texts.h"
#include "machine_support.h"
#include "run/machine_run.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kRtc = 0x04000138;
constexpr u8 kReadDate = 0xA6;
constexpr u8 kWriteDate = 0x26;
constexpr u8 kReadTime = 0xE6;
constexpr u8 kWriteStatus1 = 0x06;
constexpr u8 kReadStatus1 = 0x86;

class RtcTest : public testing_support::MachineTest {
 protected:
  void start_at(const char* text) {
    MachineConfig config;
    config.rtc_start = rtc_start_seconds(text);
    make(config);
  }
  void w(u16 v) { write(arm7(), kRtc, 2, v); }
  // Clock and select driven as outputs throughout (bits 5 and 6), the data pin as
  // output (bit 4) while sending.
  u16 pins = 0x60;
  void begin() {
    w(pins | 0x02);
    w(pins | 0x06);
  }
  void end() { w(pins | 0x02); }
  void send(u8 byte) {
    for (int i = 0; i < 8; ++i) {
      u16 bit = (byte >> i) & 1;
      w(pins | 0x14 | bit);
      w(pins | 0x16 | bit);
    }
  }
  u8 receive() {
    u8 v = 0;
    for (int i = 0; i < 8; ++i) {
      w(pins | 0x04);
      v = static_cast<u8>(v | (read(arm7(), kRtc, 2) & 1) << i);
      w(pins | 0x06);
    }
    return v;
  }
  template <std::size_t N>
  std::array<u8, N> command(u8 cmd) {
    begin();
    send(cmd);
    std::array<u8, N> out{};
    for (u8& b : out) b = receive();
    end();
    return out;
  }
  void command_write(u8 cmd, std::initializer_list<u8> bytes) {
    begin();
    send(cmd);
    for (u8 b : bytes) send(b);
    end();
  }
  void twenty_four_hours() { command_write(kWriteStatus1, {0x02}); }
};

using Bytes7 = std::array<u8, 7>;
using Bytes3 = std::array<u8, 3>;

TEST_F(RtcTest, DateAndTimeInBothModes) {
  start_at("2026-03-14T15:09:26");
  EXPECT_EQ(command<7>(kReadDate), (Bytes7{0x26, 0x03, 0x14, 0x06, 0x43, 0x09, 0x26}));
  twenty_four_hours();
  EXPECT_EQ(command<7>(kReadDate), (Bytes7{0x26, 0x03, 0x14, 0x06, 0x55, 0x09, 0x26}));
  EXPECT_EQ(command<3>(kReadTime), (Bytes3{0x55, 0x09, 0x26}));
  EXPECT_EQ(machine->rtc.commands, 4u);

  start_at("2000-01-01T00:00:00");
  machine->clock = kClockRate * 61;
  EXPECT_EQ(command<3>(kReadTime), (Bytes3{0x00, 0x01, 0x01}));
}

TEST_F(RtcTest, AWrittenDateReadsBackAndRunsOn) {
  start_at("2026-03-14T15:09:26");
  twenty_four_hours();
  // The hour reads with its afternoon bit in both modes.
  command_write(kWriteDate, {0x30, 0x12, 0x31, 0x02, 0x23, 0x59, 0x58});
  EXPECT_EQ(command<7>(kReadDate), (Bytes7{0x30, 0x12, 0x31, 0x02, 0x63, 0x59, 0x58}));
  machine->clock += 2 * kClockRate;
  EXPECT_EQ(command<7>(kReadDate), (Bytes7{0x31, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00}));
  // A written weekday that differs from the calendar's is kept as an offset.
  command_write(kWriteDate, {0x26, 0x03, 0x14, 0x01, 0x12, 0x00, 0x00});
  EXPECT_EQ(command<7>(kReadDate)[3], 0x01);
  // A time write keeps the date.
  command_write(0x66, {0x08, 0x30, 0x00});
  EXPECT_EQ(command<7>(kReadDate), (Bytes7{0x26, 0x03, 0x14, 0x01, 0x08, 0x30, 0x00}));
}

TEST_F(RtcTest, OutOfRangeBcdIsFoldedIntoTheCalendar) {
  start_at("2026-03-14");
  twenty_four_hours();
  // Month 0 is December of the year before; day 0 the last of the month before.
  command_write(kWriteDate, {0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(command<7>(kReadDate), (Bytes7{0x29, 0x11, 0x30, 0x00, 0x00, 0x00, 0x00}));
  // 0x1F is month 25 of 2030 (January 2032), day 0x3F the 45th, hour 0x3F the 45th,
  // minute and second 0x7F the 85th: 2032-02-15 22:26:25, the weekday one on.
  command_write(kWriteDate, {0x30, 0x1F, 0x3F, 0x00, 0x3F, 0x7F, 0x7F});
  EXPECT_EQ(command<7>(kReadDate), (Bytes7{0x32, 0x02, 0x15, 0x01, 0x62, 0x26, 0x25}));
}

TEST_F(RtcTest, StatusCommandsAndChipSelect) {
  using testing_support::stops;
  start_at("2026-03-14");
  machine->rtc.status1 = 0xF2;
  EXPECT_EQ(command<1>(kReadStatus1)[0], 0xF2);
  EXPECT_EQ(command<1>(kReadStatus1)[0], 0x02);
  command_write(kWriteStatus1, {0x01});  // reset
  EXPECT_EQ(command<1>(kReadStatus1)[0], 0x00);
  // Bits while chip select is low are ignored; raising it starts a command afresh.
  end();
  for (int i = 0; i < 5; ++i) {
    w(pins | 0x10 | 1);
    w(pins | 0x12 | 1);
  }
  command_write(0x76, {0x5A});  // the free register
  EXPECT_EQ(command<1>(0xF6)[0], 0x5A);
  EXPECT_TRUE(stops([&] {
    begin();
    send(0x07);
  }));
  EXPECT_EQ(stop_info().text, "an RTC command whose fixed bits are not 0110b (the DSi's extended set)");
  EXPECT_EQ(stop_info().detail.value, 0x07u);
}

// A pin set as input is driven by nothing from the CPU's side; it reads what the chip drives.
TEST_F(RtcTest, PinsSetAsInputDriveNothing) {
  struct Case {
    const char* what;
    u16 pins;
    u64 commands;
  };
  const Case cases[] = {{"clock and select driven: the command is taken", 0x60, 1},
                        {"select as input: no command starts", 0x20, 0},
                        {"clock as input: no bit is clocked in", 0x40, 0},
                        {"neither driven", 0x00, 0}};
  for (const Case& c : cases) {
    start_at("2026-03-14T15:09:26");
    pins = c.pins;
    const Bytes3 time = command<3>(kReadTime);
    EXPECT_EQ(machine->rtc.commands, c.commands) << c.what;
    EXPECT_EQ(time, c.commands != 0 ? (Bytes3{0x43, 0x09, 0x26}) : (Bytes3{})) << c.what;
  }
  struct Read {
    u16 written, read;
  };
  // The chip drives 0 on the data pin while it sends nothing.
  const Read reads[] = {{0x0077, 0x0077}, {0x0007, 0x0000}, {0x0067, 0x0066},
                        {0x0017, 0x0011}, {0x0F60, 0x0F60}, {0x0063, 0x0062}};
  for (const Read& r : reads) {
    start_at("2026-03-14");
    w(r.written);
    EXPECT_EQ(read(arm7(), kRtc, 2), r.read) << std::hex << r.written;
  }
}

s64 g_host_seconds = 0;

TEST_F(RtcTest, APlayRunFollowsTheHostClockAndTheSharedOffset) {
  std::atomic<s64> shared{3600};
  MachineConfig config;
  config.live = true;
  config.rtc_start = rtc_start_seconds("2000-01-01");  // not used when live
  config.shared_clock_offset = &shared;
  make(config);
  g_host_seconds = rtc_start_seconds("2026-03-14T15:09:26");
  rtc_set_host_clock([] { return g_host_seconds; });
  twenty_four_hours();
  EXPECT_EQ(command<3>(kReadTime), (Bytes3{0x56, 0x09, 0x26}));
  shared = 0;
  g_host_seconds += 60;
  EXPECT_EQ(command<3>(kReadTime), (Bytes3{0x55, 0x10, 0x26}));
  rtc_set_host_clock(nullptr);
}

}  // namespace
}  // namespace mvale
