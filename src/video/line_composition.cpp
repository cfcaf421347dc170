// One scanline of one 2D engine: what the line displays, the layers under the windows
// and colour effects, master brightness, and the explanation of one pixel on request.
// It works on fixed line buffers and allocates nothing but the explanation's text.
#include <algorithm>

#include "cpu/io_fields.h"
#include "video/composition.h"

namespace mvale {
namespace {

constexpr u32 kWhite = 0x3F3F3F;
// Layer numbers 0-3 are the BGs, 4 the OBJ and 5 the backdrop; they index kLayerNames and, below
// the backdrop, give the layer's bit in the window bits.
constexpr u32 kBackdrop = 5;
constexpr u32 kObj = 4;
constexpr const char* kLayerNames[6] = {"BG0", "BG1", "BG2", "BG3", "OBJ", "backdrop"};

// Colours hold three 6-bit channels, one in the low bits of each byte, so 0x3F3F3F is full white.
u32 channel(u32 colour, u32 i) { return (colour >> (8 * i)) & 0x3F; }

// The cap at 63 is what lets callers return sums that exceed a channel: two white layers with both
// weights at 16 give 126, stored as 63 instead of spilling towards the next byte.
template <class F>
u32 per_channel(F f) {
  u32 out = 0;
  for (u32 i = 0; i < 3; ++i) out |= std::min<u32>(63, f(i)) << (8 * i);
  return out;
}

// The weights are sixteenths and need not add up to 16; the 8 rounds to nearest.
u32 blend(u32 top, u32 second, u32 eva, u32 evb) {
  return per_channel([&](u32 i) { return (channel(top, i) * eva + channel(second, i) * evb + 8) >> 4; });
}
u32 brighten(u32 c, u32 evy) {
  return per_channel([&](u32 i) { return channel(c, i) + (((63 - channel(c, i)) * evy + 8) >> 4); });
}
// Relies on evy being at most 16. At 16 a channel of 20 loses (320 + 7) >> 4 = 20 and reaches 0; a
// larger evy would wrap below zero and per_channel would turn that into 63.
u32 darken(u32 c, u32 evy) {
  return per_channel([&](u32 i) { return channel(c, i) - ((channel(c, i) * evy + 7) >> 4); });
}

// Unlike brighten and darken this truncates without a rounding term: channel 20 raised by factor 8
// gains 344 >> 4 = 21 and becomes 41, where brighten gives 42. A factor of 16 reaches full white
// or black.
u32 master_brightness(u32 c, io::MasterBright master) {
  const u32 f = std::min<u32>(master.factor(), 16);
  switch (master.mode()) {
    case io::BrightnessMode::up:
      return per_channel([&](u32 i) { return channel(c, i) + (((63 - channel(c, i)) * f) >> 4); });
    case io::BrightnessMode::down:
      return per_channel([&](u32 i) { return channel(c, i) - ((channel(c, i) * f) >> 4); });
    default: return c;
  }
}

// One line's registers, decoded once so that the pixel loop does no unpacking. The plain fields
// have no initialisers, so line_setup has to assign each of them.
struct LineSetup {
  io::Dispcnt dispcnt;
  u32 winin, winout, win0h, win1h, vertical;
  io::Bgcnt bgcnt[4];
  io::Bldcnt blend;
  u32 eva, evb, evy;
  io::BlendEffect effect;
  u32 backdrop;
};

// Fills the pixels of one window's horizontal span (none, one run, or two when it wraps).
void fill_window(u8 bits[256], u32 h, u8 value) {
  // The left edge is in the high byte and the right edge, which is exclusive, in the low byte. A
  // right edge of 0 means 256, except that 0 for both leaves the window empty.
  const u32 x1 = (h >> 8) & 0xFF, x2_raw = h & 0xFF;
  if (x1 == 0 && x2_raw == 0) return;
  const u32 x2 = x2_raw == 0 ? 256 : x2_raw;
  if (x1 <= x2) {
    std::fill(bits + x1, bits + x2, value);
  } else {
    // A left edge beyond the right one wraps: 200 and 50 cover pixels 200-255 and 0-49. Equal
    // nonzero edges take the branch above and fill nothing.
    std::fill(bits + x1, bits + 256, value);
    std::fill(bits, bits + x2, value);
  }
}

// The window bits of every pixel of the line: the outside, then the OBJ window, window 1
// and window 0 over it, each taking precedence over the ones before.
void window_bits(const LineSetup& s, const ObjLines& objs, u8 bits[256]) {
  if (!s.dispcnt.any_window_on()) {
    // With no window on, each pixel allows all layers: bits 0-3 for the BGs, bit 4 for the OBJ and
    // bit 5 for the colour effects.
    std::fill(bits, bits + 256, u8{0x3F});
    return;
  }
  std::fill(bits, bits + 256, static_cast<u8>(s.winout & 0x3F));
  if (s.dispcnt.obj_window_on()) {
    const u8 inside = static_cast<u8>((s.winout >> 8) & 0x3F);
    for (u32 x = 0; x < 256; ++x)
      if (objs.window[x]) bits[x] = inside;
  }
  // The latches in `vertical` say whether the line lies inside each window's vertical range, bit 0
  // for window 0 and bit 1 for window 1; here only the horizontal span is left to apply.
  if (s.dispcnt.window_on(1) && (s.vertical & 2) != 0)
    fill_window(bits, s.win1h, static_cast<u8>((s.winin >> 8) & 0x3F));
  if (s.dispcnt.window_on(0) && (s.vertical & 1) != 0) fill_window(bits, s.win0h, static_cast<u8>(s.winin & 0x3F));
}

// The BG and OBJ lines the line shows; the disabled ones empty.
void draw_layers(const EngineContext& ctx, u32 line, io::Dispcnt dispcnt, BgLines& bgs, ObjLines& objs) {
  if (dispcnt.any_bg_on()) {
    draw_backgrounds(ctx, line, bgs);
  } else {
    // alpha_3d is not cleared here, so has_3d must be false to keep compose_pixel and
    // explain_layers from reading it. A BG entry of 0 means no pixel.
    bgs.has_3d = false;
    std::fill(&bgs.bg[0][0], &bgs.bg[0][0] + std::size_t{4} * 256, 0u);
  }
  if (dispcnt.obj_on()) {
    if (draw_sprites(ctx, line, objs)) ++ctx.output->sprite_limit_lines[ctx.engine];
  } else {
    // layer_order lists the OBJ even when it is off, so these entries must be reset for top_layers
    // to read.
    std::fill(std::begin(objs.obj), std::end(objs.obj), ObjPixel{});
    std::fill(std::begin(objs.window), std::end(objs.window), false);
  }
}

LineSetup line_setup(const EngineContext& ctx, const video::LineRegisters& regs, u32 line) {
  LineSetup s;
  s.dispcnt = io::Dispcnt{regs.dispcnt};
  s.winin = regs.window_control & 0xFFFF;
  s.winout = regs.window_control >> 16;
  s.win0h = regs.window_h & 0xFFFF;
  s.win1h = regs.window_h >> 16;
  s.vertical = regs.window_latches;
  for (u32 i = 0; i < 4; ++i) s.bgcnt[i] = io::Bgcnt{regs.bgcnt[i]};
  s.blend = io::Bldcnt{regs.blend};
  // Register values above 16 count as 16. For evy this also keeps the subtraction in darken from
  // wrapping.
  s.eva = std::min<u32>(s.blend.eva(), 16);
  s.evb = std::min<u32>(s.blend.evb(), 16);
  s.evy = std::min<u32>(regs.bldy & 31, 16);
  s.effect = s.blend.effect();
  // The backdrop is the first entry of the palette in effect on this line.
  s.backdrop = intensity_of(le16(ctx.palette(line)));
  return s;
}

// The two topmost layers at a pixel, by priority, OBJ before BG at equal priority.
struct TopLayers {
  u32 found[2] = {kBackdrop, kBackdrop};
  u32 colours[2];
};

// The line's layers from the front: at each priority the OBJ (kObj, drawn only where an
// OBJ pixel has that priority), then the enabled BGs of that priority in number order.
struct LayerOrder {
  // Eight entries suffice: the OBJ appears once for each of the four priorities and an enabled BG
  // only at its own.
  u8 layer[8];
  u8 priority[8];
  u32 count = 0;
};

// With BG0 at priority 1, BG1 at priority 0 and the other BGs off, the order is OBJ 0, BG1, OBJ 1,
// BG0, OBJ 2, OBJ 3. It holds for the whole line, so it is built once before the pixel loop.
LayerOrder layer_order(const LineSetup& s) {
  LayerOrder order;
  for (u32 p = 0; p < 4; ++p) {
    order.layer[order.count] = kObj;
    order.priority[order.count++] = static_cast<u8>(p);
    for (u32 i = 0; i < 4; ++i) {
      if (!s.dispcnt.bg_on(i) || s.bgcnt[i].priority() != p) continue;
      order.layer[order.count] = static_cast<u8>(i);
      order.priority[order.count++] = static_cast<u8>(p);
    }
  }
  return order;
}

// Walks the order from the front and stops at the second visible layer. With one visible layer the
// second stays the backdrop; with none both are the backdrop.
TopLayers top_layers(const LineSetup& s, const LayerOrder& order, const BgLines& bgs, const ObjPixel& obj, u32 wbits,
                     u32 x) {
  // Two scalars rather than the record's arrays: an indexed store per layer stalls the loop.
  u32 found[2] = {kBackdrop, kBackdrop}, colours[2] = {s.backdrop, s.backdrop};
  bool first = true;
  for (u32 k = 0; k < order.count; ++k) {
    const u32 layer = order.layer[k];
    u32 colour;
    if (layer == kObj) {
      // A sprite pixel has a single priority, so it matches one OBJ entry at most and can't be
      // both top and second.
      if ((wbits & 0x10) == 0 || !obj.present || obj.priority != order.priority[k]) continue;
      colour = obj.colour;
    } else {
      if ((wbits & (1u << layer)) == 0 || bgs.bg[layer][x] == 0) continue;
      // The low 24 bits are the colour; a bit above them has to be set for a black pixel to count
      // as present in the test against 0.
      colour = bgs.bg[layer][x] & 0xFFFFFFu;
    }
    if (first) {
      found[0] = layer;
      colours[0] = colour;
      first = false;
    } else {
      found[1] = layer;
      colours[1] = colour;
      break;
    }
  }
  return TopLayers{.found = {found[0], found[1]}, .colours = {colours[0], colours[1]}};
}

// BLDCNT's effect on a top layer that is not blended by itself; `text` says which rule applied.
u32 colour_effect(const LineSetup& s, const TopLayers& t, bool second_target, const char*& text) {
  const bool first_target = s.blend.first_target(t.found[0]);
  switch (s.effect) {
    case io::BlendEffect::none: text = "no effect"; return t.colours[0];
    case io::BlendEffect::alpha:
      if (first_target && second_target) {
        text = "alpha blend (BLDCNT effect 1) of a first target over a second target, BLDALPHA's EVA and EVB";
        return blend(t.colours[0], t.colours[1], s.eva, s.evb);
      }
      text =
          "alpha blend selected but the top layer is not a first target or the one below not a second "
          "target: unblended";
      return t.colours[0];
    default:
      if (!first_target) {
        text = "brightness effect selected but the top layer is not a first target";
        return t.colours[0];
      }
      text = s.effect == io::BlendEffect::brighten ? "brightness increase (BLDCNT effect 2) of a first target by BLDY"
                                                   : "brightness decrease (BLDCNT effect 3) of a first target by BLDY";
      return s.effect == io::BlendEffect::brighten ? brighten(t.colours[0], s.evy) : darken(t.colours[0], s.evy);
  }
}

// The pixel's colour after blending and the colour effects.
u32 compose_pixel(const LineSetup& s, const BgLines& bgs, const ObjPixel& obj, const TopLayers& t, u32 wbits, u32 x,
                  const char*& text) {
  const u32 top = t.found[0];
  const bool second_target = s.blend.second_target(t.found[1]);
  const bool effects = (wbits & 0x20) != 0;
  if (top == 0 && bgs.has_3d && bgs.alpha_3d[x] != 0 && second_target) {
    const u32 a = bgs.alpha_3d[x];
    text =
        "3D layer on top of a second target: blended with the 3D pixel's own alpha (ColorBlend5), whatever "
        "BLDCNT says";
    // Alpha 31 gives the top colour unchanged, as the formula would too. At alpha 15, channels 40
    // and 20 give (640 + 320 + 16) >> 5 = 30.
    if (a == 31) return t.colours[0];
    return per_channel(
        [&](u32 i) { return ((a + 1) * channel(t.colours[0], i) + (31 - a) * channel(t.colours[1], i) + 16) >> 5; });
  }
  if (top == kObj && obj.blends && second_target) {
    if (obj.alpha_plus_1 != 0) {
      const u32 e = obj.alpha_plus_1;
      text = "bitmap sprite over a second target: its own alpha (EVA = alpha + 1, EVB = 16 - EVA)";
      // The cap keeps 16 minus the weight from going below zero; a stored value of 8 mixes both
      // layers equally, 16 shows the sprite alone.
      return blend(t.colours[0], t.colours[1], std::min<u32>(e, 16), 16 - std::min<u32>(e, 16));
    }
    text = "semi-transparent sprite over a second target: alpha blend with BLDALPHA";
    return blend(t.colours[0], t.colours[1], s.eva, s.evb);
  }
  // The backdrop is on top only when no layer is visible, so there is nothing below it to blend
  // with and only the brightness effects are handled for it.
  if (effects && top != kBackdrop) return colour_effect(s, t, second_target, text);
  const bool brightness = s.effect == io::BlendEffect::brighten || s.effect == io::BlendEffect::darken;
  if (effects && brightness && s.blend.first_target(kBackdrop)) {
    text = "brightness effect on the backdrop as the first target";
    return s.effect == io::BlendEffect::brighten ? brighten(t.colours[0], s.evy) : darken(t.colours[0], s.evy);
  }
  text = effects ? "no effect" : "the window's colour effects bit is clear: no effect";
  return t.colours[0];
}

// Records all six layers, including those that are off, hidden by a window or covered, so the
// explanation can show why a layer did not win.
void explain_layers(const LineSetup& s, const BgLines& bgs, const ObjPixel& obj, u32 wbits, u32 x,
                    PixelExplanation& explain) {
  for (u32 i = 0; i < 6; ++i) {
    LayerExplanation& l = explain.layers[i];
    l.name = kLayerNames[i];
    if (i < 4) {
      l.enabled = s.dispcnt.bg_on(i);
      l.allowed_by_window = (wbits & (1u << i)) != 0;
      l.has_pixel = bgs.bg[i][x] != 0;
      l.priority = s.bgcnt[i].priority();
      l.colour = bgs.bg[i][x] & 0xFFFFFFu;
      if (i == 0 && bgs.has_3d) l.alpha_3d = bgs.alpha_3d[x];
    } else if (i == kObj) {
      l.enabled = s.dispcnt.obj_on();
      l.allowed_by_window = (wbits & 0x10) != 0;
      l.has_pixel = obj.present;
      l.priority = obj.priority;
      l.colour = obj.colour;
      l.blends_by_itself = obj.blends;
      l.bitmap_alpha_plus_1 = obj.alpha_plus_1;
    } else {
      l.enabled = true;
      l.has_pixel = true;
      l.colour = s.backdrop;
    }
  }
}

// The graphics of one line as intensity colours.
void compose_graphics(const EngineContext& ctx, u32 line, PixelExplanation* explain, u32 composed[256]) {
  const video::LineRegisters& regs = ctx.regs(line);
  const io::Dispcnt dispcnt{regs.dispcnt};
  const u32 bg_mode = dispcnt.bg_mode();
  // These modes give a black line and return before any layer is drawn, so sprite limits are not
  // counted and the explanation is left as it was.
  if (bg_mode == 7 || (ctx.engine == 1 && bg_mode == 6)) {
    std::fill(composed, composed + 256, 0u);
    return;
  }
  BgLines bgs;
  ObjLines objs;
  draw_layers(ctx, line, dispcnt, bgs, objs);
  const LineSetup s = line_setup(ctx, regs, line);
  // The test on the line is made once here; the pixel loop then only compares x.
  const bool explain_line = explain != nullptr && explain->y == static_cast<s32>(line);
  u8 line_window_bits[256];
  window_bits(s, objs, line_window_bits);
  const LayerOrder order = layer_order(s);

  for (u32 x = 0; x < 256; ++x) {
    const u32 wbits = line_window_bits[x];
    const ObjPixel& obj = objs.obj[x];
    const TopLayers t = top_layers(s, order, bgs, obj, wbits, x);
    // Left unset because compose_pixel assigns it on each of its return paths.
    const char* text;
    const u32 result = compose_pixel(s, bgs, obj, t, wbits, x, text);
    composed[x] = result;
    if (!explain_line || explain->x != static_cast<s32>(x)) continue;
    explain->found = true;
    explain->dispcnt = s.dispcnt.raw;
    explain->window_bits = wbits;
    explain->bldcnt = s.blend.bldcnt();
    explain->bldalpha = s.blend.bldalpha();
    explain->bldy = regs.bldy;
    explain->master_bright = regs.master_bright;
    explain_layers(s, bgs, obj, wbits, x, *explain);
    explain->top = t.found[0];
    explain->second = t.found[1];
    explain->effect = text;
    explain->composed = result;
  }
}

}  // namespace

void compose_line(const EngineContext& ctx, u32 line, u32* before_brightness, u32* screen) {
  const video::LineRegisters& regs = ctx.regs(line);
  const io::Dispcnt dispcnt{regs.dispcnt};
  const bool engine_b = ctx.engine == 1;
  u32 mode = dispcnt.display_mode(engine_b);
  // Forced blank, or engine B with its bit in POWCNT1 clear, shows the line white through mode 0.
  if (dispcnt.forced_blank() || (engine_b && (ctx.input->powcnt1[line] & 0x200) == 0)) mode = 0;
  // Engine A also composes while a capture is requested, even if the screen shows something else.
  // `composed` is filled only when this is true, and each read of it below depends on that.
  const bool composes = mode == 1 || (!engine_b && ctx.input->capture);
  u32 composed[256];
  PixelExplanation* explain = mode == 1 ? ctx.explain : nullptr;
  if (composes) compose_graphics(ctx, line, explain, composed);
  // `found` may already be set from another line, so y is compared as well.
  const bool explained = explain != nullptr && explain->found && explain->y == static_cast<s32>(line);
  const io::MasterBright master{regs.master_bright};
  const std::vector<u16>& fifo = ctx.input->display_fifo;
  const u32 bank_base = dispcnt.vram_bank() * 0x20000;
  for (u32 x = 0; x < 256; ++x) {
    u32 shown;
    switch (mode) {
      case 0: shown = kWhite; break;
      case 1: shown = composed[x]; break;
      case 2: {
        const u32 at = bank_base + line * 512 + 2 * x;
        mark_page(ctx.output->pages_read, at);
        shown = intensity_of(le16(ctx.vram + at));
        break;
      }
      // A display FIFO that does not hold a whole screen of pixels shows black, which also keeps
      // the index in range.
      default: shown = fifo.size() == kScreenPixels ? intensity_of(fifo[line * 256 + x]) : 0; break;
    }
    // Receives the composed graphics whenever they exist, even if the screen shows VRAM, the FIFO
    // or white; otherwise it gets the shown colour before master brightness.
    if (before_brightness != nullptr) before_brightness[x] = composes ? composed[x] : shown;
    // Mode 0 skips master brightness, so a blanked line stays white even when the register would
    // darken it.
    if (mode != 0) shown = master_brightness(shown, master);
    screen[x] = screen_colour(shown);
    if (explained && explain->x == static_cast<s32>(x)) explain->final = screen[x];
  }
}

}  // namespace mvale
