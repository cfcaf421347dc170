/*
 * Shows one sentence in a borderless window, using SDL's software surface and glyphs rasterised
 * with stb_truetype. Opening the splash renders the sentence once into a surface with alpha; each
 * pump then empties the event queue and paints frame, background and text again. There is no event
 * loop or thread of its own, so the owner has to pump between pieces of work. A non-null window_
 * means that SDL is running: every failure to open leaves it null, which turns the other calls
 * into no-ops.
 */
#include "launcher/splash.h"

#include <SDL.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/file.h"
#include "host_ui/ui_scale.h"

namespace mvale::launcher {
namespace {

// Sizes at scale 1, which open multiplies by the UI scale: at 1.5 the window is 540 by 144.
constexpr int kWidth = 360;
constexpr int kHeight = 96;
constexpr float kTextEm = 16.0f;
constexpr SDL_Color kBackground = {251, 248, 240, 255};
constexpr SDL_Color kFrame = {195, 178, 146, 255};
constexpr SDL_Color kText = {73, 56, 32, 255};
// UTF-32, so each element is one code point, which is what the stb_truetype calls take.
constexpr std::u32string_view kSentence = U"Harbor Setup is getting ready\u2026";

// Row-major offset of (row, column) in a buffer `stride` wide.
std::size_t index(int row, int stride, int column) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(column);
}

bool display_named() { return !get_env("DISPLAY").empty() || !get_env("WAYLAND_DISPLAY").empty(); }

// The sentence in kText with its coverage as alpha, on one line; null when the
// font is missing or unreadable (the splash then shows without text).
SDL_Surface* render_sentence(float scale) {
  // stbtt_fontinfo keeps a pointer into these bytes, so they must outlive `font`.
  Bytes font_file;
  try {
    font_file = read_file(kSplashFont, 16u << 20);
  } catch (const std::exception&) {
    return nullptr;
  }
  stbtt_fontinfo font;
  const int offset = stbtt_GetFontOffsetForIndex(font_file.data(), 0);
  if (offset < 0 || !stbtt_InitFont(&font, font_file.data(), offset)) return nullptr;
  // The em, not the line, is 16 px: the size a 12 pt font has at 96 dpi.
  const float px = stbtt_ScaleForMappingEmToPixels(&font, kTextEm * scale);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
  // The pen's move past glyph i: its advance and the kerning with the next.
  const auto step = [&](std::size_t i) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font, static_cast<int>(kSentence[i]), &advance, &bearing);
    const int kern = i + 1 < kSentence.size() ? stbtt_GetCodepointKernAdvance(&font, static_cast<int>(kSentence[i]),
                                                                              static_cast<int>(kSentence[i + 1]))
                                              : 0;
    return static_cast<float>(advance + kern) * px;
  };
  float width = 0.0f;
  for (std::size_t i = 0; i < kSentence.size(); ++i) width += step(i);
  // One spare pixel on each side; the pen starts at x = 1 and rows at 1 + baseline to match. A
  // width of 200.3 gives 201 + 2 = 203.
  const int w = static_cast<int>(std::ceil(width)) + 2;
  // The descent is negative below the baseline, so subtracting it adds its depth.
  const int h = static_cast<int>(std::ceil(static_cast<float>(ascent - descent) * px)) + 2;
  const int baseline = static_cast<int>(std::lround(static_cast<float>(ascent) * px));
  std::vector<u8> coverage(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  std::vector<u8> glyph;
  float x = 1.0f;
  for (std::size_t i = 0; i < kSentence.size(); ++i) {
    const int cp = static_cast<int>(kSentence[i]);
    // The pen's fraction goes into the rasteriser and its whole part into the column. At x = 12.4
    // the glyph is drawn shifted by 0.4 and placed from column 12 + x0.
    const float shift = x - std::floor(x);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBoxSubpixel(&font, cp, px, px, shift, 0.0f, &x0, &y0, &x1, &y1);
    const int gw = x1 - x0, gh = y1 - y0;
    // A blank has an empty box: nothing is drawn, but the pen still moves on below.
    if (gw > 0 && gh > 0) {
      glyph.assign(static_cast<std::size_t>(gw) * static_cast<std::size_t>(gh), 0);
      stbtt_MakeCodepointBitmapSubpixel(&font, glyph.data(), gw, gh, gw, px, px, shift, 0.0f, cp);
      // Neighbouring glyphs may overlap by a pixel: the darker coverage wins.
      for (int gy = 0; gy < gh; ++gy) {
        // y0 counts from the baseline and is negative above it. With a baseline of 15 and y0 = -12
        // the glyph starts in row 4.
        const int ty = 1 + baseline + y0 + gy;
        // A glyph's box may reach past its advance or the font's line height, so pixels outside
        // the buffer are dropped.
        if (ty < 0 || ty >= h) continue;
        for (int gx = 0; gx < gw; ++gx) {
          const int tx = static_cast<int>(std::floor(x)) + x0 + gx;
          if (tx < 0 || tx >= w) continue;
          u8& cell = coverage[index(ty, w, tx)];
          cell = std::max(cell, glyph[index(gy, gw, gx)]);
        }
      }
    }
    x += step(i);
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return nullptr;
  for (int row = 0; row < h; ++row) {
    // The pitch is in bytes and may exceed 4 * w, so the row is found on the byte pointer before
    // the cast to pixels.
    auto* pixels = reinterpret_cast<u32*>(static_cast<u8*>(surface->pixels) + index(row, surface->pitch, 0));
    // Coverage goes into the top byte as alpha over a constant colour: 0x80 gives 0x80493820.
    for (int col = 0; col < w; ++col)
      pixels[col] = static_cast<u32>(coverage[index(row, w, col)]) << 24 | static_cast<u32>(kText.r) << 16 |
                    static_cast<u32>(kText.g) << 8 | kText.b;
  }
  // With blending on, the blit in draw mixes the text into the background by its alpha instead of
  // copying the rectangle.
  SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_BLEND);
  return surface;
}

}  // namespace

void Splash::open() {
  if (window_ || !display_named()) return;
  // HarborSetup takes the stop signals itself (to pass them on to the install).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A plain window surface: the splash needs no GL context (which costs a driver start).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The hints are set before this call because SDL reads the signal one while it starts.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
  const float scale = ui_scale(0);
  const int w = static_cast<int>(static_cast<float>(kWidth) * scale);
  const int h = static_cast<int>(static_cast<float>(kHeight) * scale);
  window_ = SDL_CreateWindow(kSplashTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                             SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
  // close does nothing without a window, so SDL has to be shut down here.
  if (!window_) {
    SDL_Quit();
    return;
  }
  text_ = render_sentence(scale);
  // Paints the first frame at once, since the caller goes straight on to other work.
  pump();
}

void Splash::pump() {
  if (!window_) return;
  SDL_Event event;
  // The events themselves are dropped. Polling is what keeps the window answering the desktop.
  while (SDL_PollEvent(&event)) {
  }
  draw();
}

void Splash::draw() {
  // Asked for anew at each draw, because SDL may replace the surface when the window changes. It
  // belongs to the window and must not be freed here.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  const auto colour = [&](SDL_Color c) { return SDL_MapRGB(surface->format, c.r, c.g, c.b); };
  const int w = surface->w, h = surface->h;
  // The frame is what stays visible of this full fill once the inside, one pixel smaller on each
  // side, is painted over it.
  SDL_FillRect(surface, nullptr, colour(kFrame));
  const SDL_Rect inside = {1, 1, w - 2, h - 2};
  SDL_FillRect(surface, &inside, colour(kBackground));
  if (text_) {
    SDL_Rect at = {(w - text_->w) / 2, (h - text_->h) / 2, text_->w, text_->h};
    SDL_BlitSurface(text_, nullptr, surface, &at);
  }
  SDL_UpdateWindowSurface(window_);
}

// Both pointers are cleared, so the destructor may call this again after an explicit close, and
// open may start afresh.
void Splash::close() {
  if (!window_) return;
  if (text_) SDL_FreeSurface(text_);
  text_ = nullptr;
  SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_Quit();
}

}  // namespace mvale::launcher
