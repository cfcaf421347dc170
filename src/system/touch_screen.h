#pragma once
// The touch screen controller on the ARM7's SPI bus (device 2): a control byte
// starts a conversion of one channel, whose 12-bit (or 8-bit) result is shifted out
// top bit first in the bytes that follow. Its auxiliary input is the microphone.
#include "common/types.h"

namespace mvale {

class Machine;

// The control byte's channel select (bits 4-6).
enum class TouchChannel : u8 {
  temperature0 = 0,
  y_position = 1,
  battery = 2,
  pressure1 = 3,
  pressure2 = 4,
  x_position = 5,
  microphone = 6,
  temperature1 = 7
};

// The two temperature diodes' fixed readings: TP1 - TP0 = 142 is about 24 degrees
// Celsius by the uncalibrated formula K = (TP1 - TP0) x 8568 / 4096.
inline constexpr u16 kTemperature0Reading = 0x6AC;
inline constexpr u16 kTemperature1Reading = kTemperature0Reading + 142;

struct TouchScreenController {
  u32 shift = 0;  // shifted out top byte first
  bool pen_down = false;
  u16 pen_x = 0;  // controller units: 16 per pixel, 0-4095
  u16 pen_y = 0;  // 0-3071
};

// One byte exchanged; returns the byte shifted out.
u8 touch_controller_read(Machine& m, u8 byte);
// The pen from screen pixels (x 0-255, y 0-191, fractions allowed).
void set_touch_pen(Machine& m, bool down, float x, float y);

}  // namespace mvale
