/*
 * Derives facts about a frame from its recorded registers alone, without rendering: whether any
 * line or the capture needs the 3D image, and which VRAM bytes the capture overwrites. It also
 * turns one composition problem bit into its text.
 */
#include "video/frame_rules.h"

#include <algorithm>
#include <bit>

#include "cpu/io_fields.h"

namespace mvale {
namespace {

// Indexed by bit number, so the order must follow CompositionProblem: bit value 4 is bit 2, the
// third text.
constexpr const char* kProblemNames[7] = {
    "engine A: a bitmap OBJ with an alpha value other than 15 (attr2 bits 12-15): GBATEK does not give the blend rule",
    "engine B: a bitmap OBJ with an alpha value other than 15 (attr2 bits 12-15): GBATEK does not give the blend rule",
    "engine A: a BG reads an extended palette slot with no VRAM bank mapped there (GBATEK does not say what that "
    "reads)",
    "engine B: a BG reads an extended palette slot with no VRAM bank mapped there (GBATEK does not say what that "
    "reads)",
    "engine A: OBJs read extended palettes with no VRAM bank mapped there (GBATEK does not say what that reads)",
    "engine B: OBJs read extended palettes with no VRAM bank mapped there (GBATEK does not say what that reads)",
    "engine A: a large screen bitmap BG with size 2 or 3, which GBATEK does not define",
};

// BG0 shows the 3D layer: enabled, a BG mode other than 7, and BG mode 6 or DISPCNT bit 3.
bool shows_3d_layer(io::Dispcnt dispcnt) {
  const u32 mode = dispcnt.bg_mode();
  return dispcnt.bg_on(0) && mode != 7 && (mode == 6 || dispcnt.bg0_is_3d());
}

}  // namespace

const char* composition_problem_name(u32 bit) {
  // The single-bit test turns away 0 and combined flags, and the bound keeps the index below 7.
  if (std::popcount(bit) != 1 || bit > kLargeBitmapSizeA) return "an unknown composition problem";
  return kProblemNames[std::countr_zero(bit)];
}

bool frame_uses_3d(const video::FrameInput& input) {
  for (u32 line = 0; line < kVideoLines; ++line) {
    const io::Dispcnt dispcnt{input.engine_a[line].dispcnt};
    if (!shows_3d_layer(dispcnt)) continue;
    // With a capture, a line that shows the 3D layer needs the image in whatever display mode it
    // has, even forced blank.
    if (input.capture) return true;
    if (dispcnt.display_mode(false) == 1 && !dispcnt.forced_blank()) return true;
  }
  // The capture can also take the 3D image directly as source A, with no line showing it as BG0; a
  // capture of source B alone does not.
  const io::Dispcapcnt cnt{input.dispcapcnt};
  return input.capture && cnt.a_is_3d() && cnt.source() != io::CaptureSource::b;
}

// The write wraps inside its 128 KiB bank. A 256 x 192 capture is 0x18000 bytes; at offset 0x10000
// the first range takes the 0x10000 bytes up to the bank's end and the second the other 0x8000
// from its start. With one range, ranges[1] is not written.
int capture_destination(u32 dispcapcnt, CaptureRange ranges[2]) {
  const io::Dispcapcnt cnt{dispcapcnt};
  if (!cnt.enabled()) return 0;
  constexpr u32 kBank = 0x20000;
  const u32 base = cnt.write_bank() * kBank;
  const u32 write_offset = cnt.write_offset();
  const u32 size = cnt.width() * cnt.lines() * 2;
  const u32 first = std::min(size, kBank - write_offset);
  ranges[0] = {base + write_offset, first};
  if (first == size) return 1;
  ranges[1] = {base, size - first};
  return 2;
}

}  // namespace mvale
