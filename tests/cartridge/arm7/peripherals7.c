// The ARM7's peripheral exercises: the RTC in both hour modes and across a written midnight,
// the firmware's user settings over SPI, the touch screen controller each frame, the power
// management chip, the keys and the lid, and a wireless start as a start-up does it.
#include "os.h"
#include "input_log.h"
#include "peripherals.h"

#define R PERIPHERALS
#define SPICNT REG16(0x040001C0)
#define SPIDATA REG16(0x040001C2)
#define RTC REG16(0x04000138)
#define KEYCNT REG16(0x04000132)
#define EXTKEYIN REG16(0x04000136)
#define POWCNT2 REG16(0x04000304)
#define WIFI(offset) REG16(0x04808000 + (offset))
#define SETTINGS_RAM ((const volatile u8*)0x027FFC80)
#define IRQ_KEYPAD 0x1000u
#define IRQ_LID 0x400000u

#define SPI_ON 0x8000
#define SPI_HOLD 0x0800
#define SPI_POWER (0 << 8)
#define SPI_FIRMWARE (1 << 8)
#define SPI_TOUCH (2 << 8)

u32 header_crc(const void* data, u32 length);  // GetCRC16 from 0xFFFF, through the BIOS

static u32 frame;
static u32 date_written;
static u8 settings[2][0x74];
static u16 calibration[8];

static u32 divide(u32 n, u32 d) {
  u32 q = 0;
  for (int bit = 31; bit >= 0; bit--) {
    if ((n >> bit) >= d) {
      n -= d << bit;
      q |= 1u << bit;
    }
  }
  return q;
}

static u8 spi_byte(u16 control, u8 byte) {
  SPICNT = control;
  SPIDATA = byte;
  while (SPICNT & 0x80) {
  }
  return (u8)SPIDATA;
}

static void firmware_read(u32 address, u8* out, u32 length) {
  const u16 held = SPI_ON | SPI_HOLD | SPI_FIRMWARE;
  spi_byte(held, 0x03);
  spi_byte(held, (u8)(address >> 16));
  spi_byte(held, (u8)(address >> 8));
  spi_byte(held, (u8)address);
  for (u32 i = 0; i < length; i++) out[i] = spi_byte(i + 1 < length ? held : SPI_ON | SPI_FIRMWARE, 0);
}

static u32 touch(u8 command) {
  spi_byte(SPI_ON | SPI_HOLD | SPI_TOUCH, command);
  u32 high = spi_byte(SPI_ON | SPI_HOLD | SPI_TOUCH, 0);
  u32 low = spi_byte(SPI_ON | SPI_TOUCH, 0);
  return (high << 5) | (low >> 3);
}

static u8 power_read(u8 reg) {
  spi_byte(SPI_ON | SPI_HOLD | SPI_POWER, 0x80 | reg);
  return spi_byte(SPI_ON | SPI_POWER, 0);
}

static void power_write(u8 reg, u8 value) {
  spi_byte(SPI_ON | SPI_HOLD | SPI_POWER, reg);
  spi_byte(SPI_ON | SPI_POWER, value);
}

// Bits 0-2 the data, clock and select pins, bits 4-6 their directions (1: output).
static void rtc_begin(void) {
  RTC = 0x62;
  RTC = 0x66;
}

static void rtc_send(u8 byte) {
  for (int i = 0; i < 8; i++) {
    u16 bit = (byte >> i) & 1;
    RTC = 0x74 | bit;
    RTC = 0x76 | bit;
  }
}

static u8 rtc_receive(void) {
  u8 value = 0;
  for (int i = 0; i < 8; i++) {
    RTC = 0x64;
    value |= (u8)((RTC & 1) << i);
    RTC = 0x66;
  }
  return value;
}

static void rtc_read_date(volatile u32* out) {
  rtc_begin();
  rtc_send(0xA6);
  for (int i = 0; i < 7; i++) out[i] = rtc_receive();
  RTC = 0x62;
}

static void rtc_write(u8 command, const u8* bytes, int count) {
  rtc_begin();
  rtc_send(command);
  for (int i = 0; i < count; i++) rtc_send(bytes[i]);
  RTC = 0x62;
}

static void keypad_handler(void) { R->and_irqs[0]++; }
static void lid_handler(void) { R->lid_irqs[0]++; }

static u16 get16(const u8* p) { return (u16)(p[0] | p[1] << 8); }

static void read_firmware_settings(void) {
  u8 header[2];
  firmware_read(0x20, header, 2);
  u32 base = (u32)get16(header) * 8;
  R->fw_header[0] = get16(header);
  firmware_read(base, settings[0], sizeof settings[0]);
  firmware_read(base + 0x100, settings[1], sizeof settings[1]);
  u32 counters[2] = {get16(settings[0] + 0x70), get16(settings[1] + 0x70)};
  R->fw_counters[0] = counters[0];
  R->fw_counters[1] = counters[1];
  u32 newer = ((counters[0] + 1) & 0x7F) == counters[1] ? 1 : 0;
  const u8* s = settings[newer];
  R->fw_newer[0] = base + 0x100 * newer;
  R->fw_crc_ok[0] = header_crc(s, 0x70) == get16(s + 0x72);
  u32 length = get16(s + 0x1A);
  R->fw_nickname_length[0] = length;
  for (u32 i = 0; i < length && i < 10; i++) R->fw_nickname[i] = get16(s + 6 + 2 * i);
  u32 equal = 1;
  for (u32 i = 0; i < 0x70; i++) equal &= s[i] == SETTINGS_RAM[i];
  R->fw_equal_ram[0] = equal;
  for (int i = 0; i < 2; i++) calibration[i] = get16(s + 0x58 + 2 * i);
  calibration[2] = s[0x5C];
  calibration[3] = s[0x5D];
  for (int i = 0; i < 2; i++) calibration[4 + i] = get16(s + 0x5E + 2 * i);
  calibration[6] = s[0x62];
  calibration[7] = s[0x63];
}

// A touch left of or above the first calibration point lies before it: the quotient is rounded
// down there too, so that every pixel of the screen comes back as itself.
static u32 to_pixel(u32 adc, int axis) {
  u32 adc1 = calibration[axis], screen1 = calibration[2 + axis];
  u32 adc2 = calibration[4 + axis], screen2 = calibration[6 + axis];
  u32 span = adc2 - adc1;
  if (adc >= adc1) return divide((adc - adc1) * (screen2 - screen1), span) + screen1;
  return screen1 - divide((adc1 - adc) * (screen2 - screen1) + span - 1, span);
}

static void wifi_start(void) {
  R->wifi_id[0] = WIFI(0x000);
  for (int i = 0; i < 3; i++) R->wifi_random[i] = WIFI(0x044);
  WIFI(0x004) = 1;  // W_MODE_RST
  WIFI(0x004) = 0;
  WIFI(0x168) = 0;  // W_BB_POWER
  WIFI(0x15A) = 0x5A;
  WIFI(0x158) = 0x5013;  // write baseband register 0x13
  while (WIFI(0x15E) & 1) {
  }
  WIFI(0x158) = 0x6013;
  while (WIFI(0x15E) & 1) {
  }
  R->wifi_baseband[0] = WIFI(0x15C);
  WIFI(0x17E) = 0x1234;
  WIFI(0x17C) = 0x0014;  // RF register 5
  while (WIFI(0x180) & 1) {
  }
  // The 8K RAM at 0x04804000, the registers mirrored at 0x04806000 (the chip ID, and
  // RF_DATA1 written through the mirror).
  REG32(0x04804000) = 0xC0FFEE11u;
  REG16(0x0480617E) = 0x4321;
  R->wifi_mirrors_ok[0] = REG32(0x04804000) == 0xC0FFEE11u && REG16(0x04806000) == R->wifi_id[0] &&
                          WIFI(0x17E) == 0x4321;
}

static void first_frame(void) {
  POWCNT2 |= 2;     // the wireless unit's power
  WIFI(0x0E8) = 1;  // the microsecond counter, read again one frame on
  rtc_read_date(R->rtc_12h);
  const u8 twenty_four_hours = 0x02;
  rtc_write(0x06, &twenty_four_hours, 1);
  rtc_read_date(R->rtc_24h);
  read_firmware_settings();
  R->pm_register0[0] = power_read(0);
  R->tsc_aux[0] = touch(0xE0);
  power_write(2, 0xFF);
  R->pm_register2[0] = power_read(2);
  R->tsc_aux[1] = touch(0xE0);
  os_set_irq_handler(IRQ_KEYPAD, keypad_handler);
  os_set_irq_handler(IRQ_LID, lid_handler);
  KEYCNT = 0xC300;  // interrupt when L and R are both held
  u32 old = os_disable_irq();
  IE |= IRQ_KEYPAD | IRQ_LID;
  os_restore_irq(old);
  R->arm7_done[0] = 1;
}

static void every_frame(void) {
  u32 ext = EXTKEYIN;
  if (ext & 0x80) R->lid_frames[0]++;
  if ((ext & 1) == 0) R->x_frames[0]++;
  u32 x = touch(0xD0), y = touch(0x90), z1 = touch(0xB0), z2 = touch(0xC0);
  R->tsc_temperatures[0] = touch(0x80);
  R->tsc_temperatures[1] = touch(0xF0);
  if ((ext & 0x40) == 0) {
    R->tsc_down_frames[0]++;
    R->tsc_x[0] = x;
    R->tsc_y[0] = y;
    R->tsc_z1[0] = z1;
    R->tsc_z2[0] = z2;
    R->tsc_extkeyin[0] = ext;
    R->tsc_pixel[0] = to_pixel(x, 0);
    R->tsc_pixel[1] = to_pixel(y, 1);
    INPUT_LOG->arm7_pixel[0] = R->tsc_pixel[0] | R->tsc_pixel[1] << 16;
  } else {
    R->tsc_up[0] = x;
    R->tsc_up[1] = y;
  }
  // The ARM9 cannot read these itself: its input log takes them from main RAM.
  INPUT_LOG->arm7_extkeyin[0] = ext;
  INPUT_LOG->arm7_ready[0] = 1;
}

void peripherals_arm7_frame(void) {
  frame++;
  if (frame == 1) {
    first_frame();
    wifi_start();
  } else if (frame == 2) {
    R->wifi_us_frame[0] = (u32)WIFI(0x0F8) | (u32)WIFI(0x0FA) << 16;
    static const u8 new_year_eve[7] = {0x30, 0x12, 0x31, 0x02, 0x23, 0x59, 0x58};
    rtc_write(0x26, new_year_eve, 7);
    date_written = 1;
  } else if (date_written && R->rtc_new_day_frame[0] == 0) {
    volatile u32 date[7];
    rtc_read_date(date);
    if (date[2] != 0x31) {
      for (int i = 0; i < 7; i++) R->rtc_new_day[i] = date[i];
      R->rtc_new_day_frame[0] = frame;
    }
  }
  every_frame();
}
