#pragma once
// Named fields of the registers whose bits the video, the machine and the sound chip
// test: a view holds the value as stored (`raw`) and names its fields. The views are
// plain values with no state of their own, so a record keeps the u32 and a reader
// wraps it where it asks a question (`io::Dispcnt{regs.dispcnt}.bg_mode()`).
#include "common/types.h"

namespace mvale::io {

// DISPCNT of either 2D engine (engine B has no 3D, VRAM or FIFO display and no bases).
struct Dispcnt {
  u32 raw = 0;

  constexpr u32 bg_mode() const { return raw & 7; }
  constexpr bool bg0_is_3d() const { return (raw & 8) != 0; }
  constexpr bool obj_tiles_1d() const { return (raw & 0x10) != 0; }
  constexpr bool obj_bitmap_256_wide() const { return (raw & 0x20) != 0; }  // the 2D bitmap layout's width
  constexpr bool obj_bitmaps_1d() const { return (raw & 0x40) != 0; }
  constexpr bool forced_blank() const { return (raw & 0x80) != 0; }
  constexpr bool bg_on(u32 bg) const { return (raw & (0x100u << bg)) != 0; }
  constexpr bool any_bg_on() const { return (raw & 0xF00) != 0; }
  constexpr bool obj_on() const { return (raw & 0x1000) != 0; }
  constexpr bool window_on(u32 window) const { return (raw & (0x2000u << window)) != 0; }
  constexpr bool obj_window_on() const { return (raw & 0x8000) != 0; }
  constexpr bool any_window_on() const { return (raw & 0xE000) != 0; }
  // 0 off (white), 1 graphics, 2 a VRAM bank, 3 the main memory FIFO; engine B has bit 16 only.
  constexpr u32 display_mode(bool engine_b) const { return (raw >> 16) & (engine_b ? 1u : 3u); }
  constexpr u32 vram_bank() const { return (raw >> 18) & 3; }  // the bank the VRAM display mode reads
  constexpr u32 obj_tile_boundary() const { return (raw >> 20) & 3; }
  constexpr bool obj_bitmap_boundary_256() const { return (raw & 0x400000) != 0; }
  constexpr bool obj_hblank_free() const { return (raw & 0x800000) != 0; }
  constexpr u32 char_base() const { return ((raw >> 24) & 7) * 0x10000; }    // engine A's BG tiles, bytes
  constexpr u32 screen_base() const { return ((raw >> 27) & 7) * 0x10000; }  // engine A's BG maps, bytes
  constexpr bool bg_ext_palettes() const { return (raw & 0x40000000) != 0; }
  constexpr bool obj_ext_palettes() const { return (raw & 0x80000000) != 0; }
};

// BG0CNT to BG3CNT.
struct Bgcnt {
  u32 raw = 0;

  constexpr u32 priority() const { return raw & 3; }
  constexpr u32 char_base() const { return ((raw >> 2) & 15) * 0x4000; }
  constexpr bool direct_colour() const { return (raw & 4) != 0; }  // an extended bitmap BG: 16-bit pixels
  constexpr bool mosaic() const { return (raw & 0x40) != 0; }
  constexpr bool colours_256() const { return (raw & 0x80) != 0; }
  constexpr u32 screen_base() const { return ((raw >> 8) & 31) * 0x800; }
  constexpr u32 bitmap_base() const { return ((raw >> 8) & 31) * 0x4000; }
  // Bit 13: BG0 and BG1 take extended palette slots 2 and 3; BG2 and BG3 wrap around.
  constexpr bool ext_palette_slot_high() const { return (raw & 0x2000) != 0; }
  constexpr bool wraps() const { return (raw & 0x2000) != 0; }
  constexpr u32 size() const { return (raw >> 14) & 3; }
  constexpr bool wide() const { return (raw & 0x4000) != 0; }  // a text BG's two blocks side by side
  constexpr bool tall() const { return (raw & 0x8000) != 0; }  // a text BG's two blocks one above the other
};

enum class BlendEffect : u8 { none, alpha, brighten, darken };

// BLDCNT, read as a word with BLDALPHA above it. Layers 0-3 are BG0-BG3, 4 OBJ, 5 the backdrop.
struct Bldcnt {
  u32 raw = 0;

  constexpr u32 bldcnt() const { return raw & 0xFFFF; }
  constexpr u32 bldalpha() const { return raw >> 16; }
  constexpr bool first_target(u32 layer) const { return (raw & (1u << layer)) != 0; }
  constexpr BlendEffect effect() const { return static_cast<BlendEffect>((raw >> 6) & 3); }
  constexpr bool second_target(u32 layer) const { return (raw & (0x100u << layer)) != 0; }
  constexpr u32 eva() const { return (raw >> 16) & 31; }  // as written; the blend uses min(16, eva)
  constexpr u32 evb() const { return (raw >> 24) & 31; }
};

enum class BrightnessMode : u8 { none, up, down, reserved };

// MASTER_BRIGHT.
struct MasterBright {
  u32 raw = 0;

  constexpr u32 factor() const { return raw & 31; }  // as written; the effect uses min(16, factor)
  constexpr BrightnessMode mode() const { return static_cast<BrightnessMode>((raw >> 14) & 3); }
};

// What a display capture writes: source A, source B, or the two blended (DISPCAPCNT 2 and 3).
enum class CaptureSource : u8 { a, b, blended };

// DISPCAPCNT.
struct Dispcapcnt {
  static constexpr u32 kEnable = 0x80000000;

  u32 raw = 0;

  constexpr u32 eva() const { return raw & 31; }
  constexpr u32 evb() const { return (raw >> 8) & 31; }
  constexpr u32 write_bank() const { return (raw >> 16) & 3; }
  constexpr u32 write_offset() const { return ((raw >> 18) & 3) * 0x8000; }
  constexpr u32 size() const { return (raw >> 20) & 3; }
  constexpr u32 width() const { return size() == 0 ? 128 : 256; }
  constexpr u32 lines() const { return size() == 1 ? 64 : size() == 3 ? 192 : 128; }
  constexpr bool a_is_3d() const { return (raw & (1u << 24)) != 0; }    // else the graphics before brightness
  constexpr bool b_is_fifo() const { return (raw & (1u << 25)) != 0; }  // else a VRAM bank
  constexpr u32 read_offset() const { return ((raw >> 26) & 3) * 0x8000; }
  constexpr CaptureSource source() const {
    const u32 bits = (raw >> 29) & 3;
    return bits >= 2 ? CaptureSource::blended : static_cast<CaptureSource>(bits);
  }
  constexpr bool enabled() const { return (raw & kEnable) != 0; }
};

// DISP3DCNT.
struct Disp3dcnt {
  static constexpr u32 kUnderflow = 1u << 12;  // the colour buffer underflowed (acknowledged by writing 1)
  static constexpr u32 kOverflow = 1u << 13;   // the polygon or vertex RAM overflowed (the same)

  u32 raw = 0;

  constexpr bool texture_mapping() const { return (raw & 1) != 0; }
  constexpr bool highlight_shading() const { return (raw & 2) != 0; }  // else toon shading
  constexpr bool alpha_test() const { return (raw & 4) != 0; }
  constexpr bool alpha_blending() const { return (raw & 8) != 0; }
  constexpr bool anti_aliasing() const { return (raw & 0x10) != 0; }
  constexpr bool edge_marking() const { return (raw & 0x20) != 0; }
  constexpr bool fog_alpha_only() const { return (raw & 0x40) != 0; }
  constexpr bool fog() const { return (raw & 0x80) != 0; }
  constexpr u32 fog_shift() const { return (raw >> 8) & 15; }
  constexpr bool rear_plane_bitmap() const { return (raw & 0x4000) != 0; }
};

enum class SoundFormat : u8 { pcm8, pcm16, adpcm, psg };

// SOUNDxCNT of one of the sixteen sound channels.
struct SoundChannelCnt {
  static constexpr u32 kHold = 1u << 15;
  static constexpr u32 kLoop = 1u << 27;  // repeat mode 1: loop from the loop start
  static constexpr u32 kStart = 1u << 31;

  u32 raw = 0;

  constexpr u32 volume() const { return raw & 0x7F; }
  constexpr u32 divider() const { return (raw >> 8) & 3; }
  constexpr bool hold() const { return (raw & kHold) != 0; }
  constexpr u32 pan() const { return (raw >> 16) & 0x7F; }
  constexpr u32 duty() const { return (raw >> 24) & 7; }
  constexpr u32 repeat_mode() const { return (raw >> 27) & 3; }  // 0 manual, 1 loop, 2 one-shot
  constexpr bool loops() const { return (raw & kLoop) != 0; }
  constexpr SoundFormat format() const { return static_cast<SoundFormat>((raw >> 29) & 3); }
  constexpr bool started() const { return (raw & kStart) != 0; }
};

}  // namespace mvale::io
