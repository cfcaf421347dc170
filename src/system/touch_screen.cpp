/*
 * Answers the SPI bytes sent to the touch controller and keeps the pen state they read. A byte
 * with bit 7 set starts a conversion, whose result is put in a 32-bit shift register that later
 * exchanges empty from the top. The pen comes from set_touch_pen, which a position or pressure
 * conversion calls itself when there is an input queue.
 */
#include "system/touch_screen.h"

#include <algorithm>
#include <cmath>

#include "system/machine.h"
#include "system/touch_trace.h"

namespace mvale {
namespace {

u16 pen_units(float pixels, u16 high) {
  float units = std::floor(16.0f * pixels);
  return static_cast<u16>(std::clamp(units, 0.0f, static_cast<float>(high)));
}

bool reads_pen(TouchChannel channel) {
  return channel == TouchChannel::y_position || channel == TouchChannel::pressure1 ||
         channel == TouchChannel::pressure2 || channel == TouchChannel::x_position;
}

}  // namespace

u8 touch_controller_read(Machine& m, u8 b) {
  TouchScreenController& tsc = m.spi.touch;
  // Taken before the control byte is handled, so a new conversion can start while the previous
  // result's last byte goes out.
  u8 reply = static_cast<u8>(tsc.shift >> 24);
  tsc.shift <<= 8;
  if ((b & 0x80) == 0) return reply;
  const auto channel = static_cast<TouchChannel>((b >> 4) & 7);
  // Position and pressure conversions of a windowed run read the stylus timeline.
  if (reads_pen(channel) && m.input_queue != nullptr) {
    TouchState pen = m.touch_timeline.sample(m.clock);
    set_touch_pen(m, pen.down != 0, pen.x, pen.y);
  }
  u32 value = 0;
  switch (channel) {
    case TouchChannel::temperature0: value = kTemperature0Reading; break;
    case TouchChannel::y_position: value = tsc.pen_down ? tsc.pen_y : 0xFFF; break;
    case TouchChannel::battery: value = 0; break;
    case TouchChannel::pressure1: value = tsc.pen_down ? 0x200 : 0; break;
    case TouchChannel::pressure2: value = tsc.pen_down ? 0x400 : 0xFFF; break;
    case TouchChannel::x_position: value = tsc.pen_down ? tsc.pen_x : 0; break;
    case TouchChannel::microphone: {
      const PowerManagement& power = m.spi.power;
      value = m.microphone.sample(m.clock, (power.registers[2] & 1) != 0, power.registers[3]);
      break;
    }
    case TouchChannel::temperature1: value = kTemperature1Reading; break;
  }
  trace_touch(m, static_cast<u16>(value), 1, static_cast<u8>(channel));
  // Bit 31 stays 0, so the result starts one bit late: 0x6AC goes out as 0x35, 0x60 in 12-bit mode
  // and as 0x35, 0x00 in 8-bit mode.
  tsc.shift = (value << 19) & ((b & 0x08) != 0 ? 0x7F800000u : 0x7FF80000u);
  return reply;
}

void set_touch_pen(Machine& m, bool down, float x, float y) {
  TouchScreenController& tsc = m.spi.touch;
  tsc.pen_down = down;
  // The old position stays stored, but conversions ignore it while the pen is up.
  if (!down) return;
  tsc.pen_x = pen_units(x, 4095);
  tsc.pen_y = pen_units(y, 3071);
}

}  // namespace mvale
