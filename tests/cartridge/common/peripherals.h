// The ARM7 peripheral exercises (RTC, firmware over SPI, touch screen controller, power
// management, keys and lid, the wireless start) and the ARM9's key checks: their region of the
// results block, one list of fields that the packer also reads to name them in the manifest.
#pragma once

#define PERIPHERAL_RESULTS_ADDR 0x02153400u
#define PERIPHERAL_RESULTS_SIZE 0x200u

// X(name, words): every field is an array of 32-bit words.
#define PERIPHERAL_RESULT_FIELDS(X)                                                                 \
  X(arm7_done, 1)           /* the first frame's exercises ran to their end */                     \
  X(rtc_12h, 7)             /* date and time in 12-hour mode, one byte a word */                   \
  X(rtc_24h, 7)             /* and in 24-hour mode */                                              \
  X(rtc_new_day, 7)         /* the first read after the written 2030-12-31 23:59:58 turned */      \
  X(rtc_new_day_frame, 1)                                                                          \
  X(fw_header, 1)           /* the halfword at 0x20: user settings at (value x 8) */               \
  X(fw_counters, 2)         /* each copy's update counter */                                      \
  X(fw_newer, 1)            /* the newer copy's address */                                         \
  X(fw_crc_ok, 1)           /* its CRC-16 (GetCRC16) matches the stored one */                     \
  X(fw_nickname_length, 1)                                                                         \
  X(fw_nickname, 10)        /* UTF-16 units */                                                     \
  X(fw_equal_ram, 1)        /* the newer copy equals the RAM copy at 0x027FFC80 */                 \
  X(tsc_down_frames, 1)                                                                            \
  X(tsc_x, 1)               /* X, Y, Z1 and Z2 while the pen was down */                           \
  X(tsc_y, 1)                                                                                      \
  X(tsc_z1, 1)                                                                                     \
  X(tsc_z2, 1)                                                                                     \
  X(tsc_extkeyin, 1)        /* EXTKEYIN with the pen down */                                       \
  X(tsc_pixel, 2)           /* the position in pixels by the firmware's calibration */            \
  X(tsc_up, 2)              /* X and Y with the pen up */                                          \
  X(tsc_temperatures, 2)                                                                           \
  X(tsc_aux, 2)             /* the microphone with the amplifier off, then on */                   \
  X(pm_register0, 1)                                                                               \
  X(pm_register2, 1)        /* after writing 0xFF */                                               \
  X(lid_frames, 1)          /* frames with EXTKEYIN bit 7 set */                                   \
  X(lid_irqs, 1)                                                                                   \
  X(x_frames, 1)            /* frames with X held */                                               \
  X(and_irqs, 1)            /* keypad interrupts of KEYCNT's AND mode on L and R */                \
  X(wifi_id, 1)                                                                                    \
  X(wifi_random, 3)                                                                                \
  X(wifi_baseband, 1)       /* the baseband byte read back */                                      \
  X(wifi_us_frame, 1)       /* microseconds counted over one frame */                             \
  X(wifi_mirrors_ok, 1)                                                                           \
  X(a_frames, 1)            /* the ARM9: frames with A held */                                     \
  X(or_irqs, 1)             /* keypad interrupts of KEYCNT's OR mode on A */

#ifndef __cplusplus
#include "hw.h"

struct PeripheralResults {
#define PERIPHERAL_RESULT_MEMBER(name, words) u32 name[words];
  PERIPHERAL_RESULT_FIELDS(PERIPHERAL_RESULT_MEMBER)
#undef PERIPHERAL_RESULT_MEMBER
};
_Static_assert(sizeof(struct PeripheralResults) <= PERIPHERAL_RESULTS_SIZE, "the peripheral results outgrow their region");

#define PERIPHERALS ((volatile struct PeripheralResults*)PERIPHERAL_RESULTS_ADDR)

void peripherals_arm7_frame(void);  // once per VBlank of the ARM7's main loop
void peripherals_arm9_frame(void);  // once per VBlank of the ARM9's main loop
#endif
