// What the composer's 2D passes share: the push constants, the reads of the frame's
// buffers (VRAM through a line's page map, palettes, OAM, line registers) and the
// colour words. The including shader declares the buffers it uses first.

layout(push_constant) uniform Push {
  uint capture_control;
  uint capture_active;
  uint fifo_present;
  uint first_line;
  uint scale;
} pc;

const uint kVramSize = 0xA4000u;
const uint kNoPage = 0xFFFFFFFFu;
const uint kOpaque = 1u << 24;
const uint kBank = 0x20000u;
const uint kOamVersions = 0x80000u;

#ifdef USES_LINE_REGISTERS
uint line_word(uint engine, uint line, uint word) { return line_regs[(engine * 192u + line) * 32u + word]; }
#endif

#ifdef USES_VRAM
uint vram_byte(uint at) {
  if (at >= kVramSize) return 0u;
  return (vram[at >> 2] >> ((at & 3u) * 8u)) & 0xFFu;
}
uint vram_half(uint at) { return vram_byte(at) | (vram_byte(at + 1u) << 8); }
#endif

#ifdef USES_PAGE_MAPS
const uint kRegionPages[10] = uint[10](32u, 16u, 8u, 8u, 2u, 1u, 2u, 1u, 32u, 8u);

// The VRAM image offset of a region byte through page map `map`, or kNoPage.
uint locate(uint map, uint region, uint address) {
  address %= kRegionPages[region] * 0x4000u;
  uint base = page_maps[map * 320u + region * 32u + address / 0x4000u];
  return base == kNoPage ? kNoPage : base + (address & 0x3FFFu);
}
bool region_mapped(uint map, uint region, uint address) { return locate(map, region, address) != kNoPage; }
uint region_byte(uint map, uint region, uint address) {
  uint at = locate(map, region, address);
  return at == kNoPage ? 0u : vram_byte(at);
}
uint region_half(uint map, uint region, uint address) {
  return region_byte(map, region, address) | (region_byte(map, region, address + 1u) << 8);
}
#endif

#ifdef USES_VERSIONS
// A halfword of a palette or OAM version block (byte offset even).
uint version_half(uint offset) { return (versions[offset >> 2] >> ((offset & 2u) * 8u)) & 0xFFFFu; }
uint palette_base(uint line, uint engine) { return line_versions[line].x * 2048u + engine * 0x400u; }
uint oam_base(uint line, uint engine) { return kOamVersions + line_versions[line].y * 2048u + engine * 0x400u; }
#endif

// A DS colour's 5-bit components as 6-bit intensities.
uint intensity_of(uint ds) {
  return ((ds & 0x1Fu) * 2u) | ((((ds >> 5) & 0x1Fu) * 2u) << 8) | ((((ds >> 10) & 0x1Fu) * 2u) << 16);
}

uint channel(uint colour, uint i) { return (colour >> (8u * i)) & 0x3Fu; }

uint pack_channels(uint r, uint g, uint b) { return min(r, 63u) | (min(g, 63u) << 8) | (min(b, 63u) << 16); }

uint screen_colour(uint intensity) {
  uint out_colour = 0xFF000000u;
  for (uint i = 0u; i < 3u; ++i) {
    uint v = channel(intensity, i);
    out_colour |= ((v << 2) | (v >> 4)) << (8u * i);
  }
  return out_colour;
}

uint blend(uint top, uint second, uint eva, uint evb) {
  uint c[3];
  for (uint i = 0u; i < 3u; ++i) c[i] = (channel(top, i) * eva + channel(second, i) * evb + 8u) >> 4;
  return pack_channels(c[0], c[1], c[2]);
}
uint brighten(uint colour, uint evy) {
  uint c[3];
  for (uint i = 0u; i < 3u; ++i) c[i] = channel(colour, i) + (((63u - channel(colour, i)) * evy + 8u) >> 4);
  return pack_channels(c[0], c[1], c[2]);
}
uint darken(uint colour, uint evy) {
  uint c[3];
  for (uint i = 0u; i < 3u; ++i) c[i] = channel(colour, i) - ((channel(colour, i) * evy + 7u) >> 4);
  return pack_channels(c[0], c[1], c[2]);
}
// The 3D layer's own blend: (a + 1) / 32 of the 3D pixel over the second layer.
uint blend_3d(uint top, uint second, uint a) {
  uint c[3];
  for (uint i = 0u; i < 3u; ++i) c[i] = ((a + 1u) * channel(top, i) + (31u - a) * channel(second, i) + 16u) >> 5;
  return pack_channels(c[0], c[1], c[2]);
}

uint master_brightness(uint colour, uint master) {
  uint f = min(master & 31u, 16u);
  uint mode = (master >> 14) & 3u;
  uint c[3];
  for (uint i = 0u; i < 3u; ++i) {
    uint v = channel(colour, i);
    if (mode == 1u)
      c[i] = v + (((63u - v) * f) >> 4);
    else if (mode == 2u)
      c[i] = v - ((v * f) >> 4);  // the amount truncated, as the hardware does
    else
      c[i] = v;
  }
  return pack_channels(c[0], c[1], c[2]);
}

// An engine's display mode on a line: 0 under forced blank and for a powered-off engine B.
uint display_mode(uint engine, uint dispcnt, uint powcnt1) {
  uint mode = engine == 1u ? (dispcnt >> 16) & 1u : (dispcnt >> 16) & 3u;
  if ((dispcnt & 0x80u) != 0u || (engine == 1u && (powcnt1 & 0x200u) == 0u)) mode = 0u;
  return mode;
}

// Whether the engine's BGs and OBJs are composed on the line (engine A always while a capture runs).
bool layers_composed(uint engine, uint dispcnt, uint powcnt1) {
  uint mode = display_mode(engine, dispcnt, powcnt1);
  if (!(mode == 1u || (engine == 0u && pc.capture_active != 0u))) return false;
  uint bg_mode = dispcnt & 7u;
  return !(bg_mode == 7u || (engine == 1u && bg_mode == 6u));
}

// The screen (0 top, 1 bottom) an engine's line goes to.
uint screen_of(uint engine, uint powcnt1) { return engine ^ ((powcnt1 & 0x8000u) != 0u ? 0u : 1u); }
