// The reference renderer's frame: the order of the work, the screen each engine's line
// goes to, the display capture into the frame's VRAM copy, and the problem texts.
#include "video/reference_renderer.h"

#include <algorithm>
#include <cstring>

#include "cpu/io_fields.h"
#include "video/composition.h"
#include "video/frame_rules.h"
#include "video/frame_validation.h"

namespace mvale {
namespace {

// Size in bytes of the VRAM bank that capture reads and writes wrap in.
constexpr u32 kBank = 0x20000;

// Halves each 6-bit component into a 5-bit field: 63 becomes 31, and both 2c and 2c + 1 return to
// c. Bit 15 stays clear, so a caller that needs the alpha bit adds it.
u16 ds_colour(u32 intensity) {
  return static_cast<u16>(((intensity & 0x3F) >> 1) | (((intensity >> 8) & 0x3F) >> 1) << 5 |
                          (((intensity >> 16) & 0x3F) >> 1) << 10);
}

// Source B of a capture line: the display FIFO or a VRAM bank.
void capture_source_b(const video::FrameInput& input, video::FrameOutput& output, u32 line, u32 width,
                      u16 source_b[256]) {
  const io::Dispcapcnt cnt{input.dispcapcnt};
  if (cnt.b_is_fifo()) {
    // A FIFO that does not hold exactly one screen leaves the caller's zeroed row as it is.
    if (input.display_fifo.size() == kScreenPixels)
      std::copy_n(input.display_fifo.begin() + std::ptrdiff_t{line} * 256, width, source_b);
    return;
  }
  // Reads the same copy the capture writes, so rows captured on earlier lines of this frame are
  // seen here.
  const u8* vram = output.vram_after_capture.data();
  const io::Dispcnt dispcnt{input.engine_a[line].dispcnt};
  const u32 bank = dispcnt.vram_bank() * kBank;
  // In display mode 2 the capture's read offset is ignored and rows count from the start of the
  // bank.
  const u32 read_offset = dispcnt.display_mode(false) == 2 ? 0 : cnt.read_offset();
  for (u32 x = 0; x < width; ++x) {
    const u32 at = bank + (read_offset + line * 512 + 2 * x) % kBank;
    mark_page(output.pages_read, at);
    source_b[x] = le16(vram + at);
  }
}

// Source A of a capture pixel: the 3D layer or the graphics before master brightness.
u16 capture_source_a(const video::FrameInput& input, const video::FrameOutput& output, u32 line, u32 x, bool& a_alpha) {
  const std::size_t pixel_at = std::size_t{line} * 256 + x;
  if (io::Dispcapcnt{input.dispcapcnt}.a_is_3d()) {
    // Without a full-size 3D image the source is a transparent black pixel.
    const u32 pixel = output.image_3d.size() == kScreenPixels ? output.image_3d[pixel_at] : 0;
    a_alpha = ((pixel >> 24) & 31) != 0;
    return static_cast<u16>(ds_colour(pixel) | (a_alpha ? 0x8000 : 0));
  }
  // Needs engine A's compose_line to have run for this line. Its pixels count as opaque
  // throughout.
  a_alpha = true;
  return static_cast<u16>(ds_colour(output.before_brightness[pixel_at]) | 0x8000);
}

// Mixes in sixteenths; a source with its alpha bit clear counts as black and weights above 16
// count as 16. The 8 rounds to nearest: 10 and 5 at weight 8 each give (80 + 40 + 8) >> 4 = 8. Two
// full weights can pass 31, so the sum is capped to stay in its field.
u16 capture_blend(io::Dispcapcnt cnt, u16 a, bool a_alpha, u16 b) {
  const u32 eva_raw = cnt.eva(), evb_raw = cnt.evb();
  const u32 eva = std::min<u32>(eva_raw, 16), evb = std::min<u32>(evb_raw, 16);
  const bool b_alpha = (b & 0x8000) != 0;
  // The result is opaque when at least one opaque source has a nonzero weight.
  u16 word = (eva_raw != 0 && a_alpha) || (evb_raw != 0 && b_alpha) ? 0x8000 : 0;
  for (u32 shift = 0; shift < 15; shift += 5) {
    const u32 ca = a_alpha ? (a >> shift) & 31 : 0;
    const u32 cb = b_alpha ? (b >> shift) & 31 : 0;
    word = static_cast<u16>(word | std::min<u32>(31, (ca * eva + cb * evb + 8) >> 4) << shift);
  }
  return word;
}

// One line of the display capture, written into the frame's VRAM copy.
void capture_line(const video::FrameInput& input, video::FrameOutput& output, u32 line) {
  const io::Dispcapcnt cnt{input.dispcapcnt};
  const u32 width = cnt.width();
  const u32 destination = cnt.write_bank() * kBank;
  const u32 write_offset = cnt.write_offset();
  const io::CaptureSource source = cnt.source();
  u8* vram = output.vram_after_capture.data();

  u16 source_b[256] = {};
  // The whole row of B is fetched before the first write below, so a capture onto its own source
  // row blends with the old pixels.
  if (source != io::CaptureSource::a) capture_source_b(input, output, line, width, source_b);
  for (u32 x = 0; x < width; ++x) {
    bool a_alpha = false;
    const u16 a = capture_source_a(input, output, line, x, a_alpha);
    const u16 b = source_b[x];
    u16 word;
    if (source == io::CaptureSource::a)
      word = a;
    else if (source == io::CaptureSource::b)
      word = b;
    else
      word = capture_blend(cnt, a, a_alpha, b);
    // Rows are packed at the capture's own width, unlike source B's fixed 512 bytes: 128 pixels
    // make rows of 256 bytes.
    const u32 at = destination + (line * width * 2 + write_offset + 2 * x) % kBank;
    vram[at] = static_cast<u8>(word);
    vram[at + 1] = static_cast<u8>(word >> 8);
  }
}

}  // namespace

void PixelExplanation::reset() {
  // The engine and position are the caller's request, and render_frame resets the record before it
  // reads them.
  const s32 keep_engine = engine, keep_x = x, keep_y = y;
  *this = PixelExplanation{};
  engine = keep_engine;
  x = keep_x;
  y = keep_y;
}

void render_frame(const video::FrameInput& input, video::FrameOutput& output, PixelExplanation* explain,
                  Pixel3DExplanation* explain_3d) {
  if (explain != nullptr) explain->reset();
  if (explain_3d != nullptr) explain_3d->reset();
  output.image_3d.clear();
  output.vram_after_capture.clear();
  output.problem_flags = 0;
  std::fill(std::begin(output.pages_read), std::end(output.pages_read), 0);
  output.sprite_limit_lines[0] = output.sprite_limit_lines[1] = 0;
  output.problems = validate_frame_input(input);
  // Sized before the problems are looked at, so a rejected input still yields full-size images,
  // filled with 0.
  output.top.resize(kScreenPixels);
  output.bottom.resize(kScreenPixels);
  output.before_brightness.resize(kScreenPixels);
  if (!output.problems.empty()) {
    std::fill(output.top.begin(), output.top.end(), 0u);
    std::fill(output.bottom.begin(), output.bottom.end(), 0u);
    std::fill(output.before_brightness.begin(), output.before_brightness.end(), 0u);
    return;
  }
  // Comes before the line loop because capture_source_a reads the finished image line by line.
  if (frame_uses_3d(input)) {
    static const std::vector<gx::Polygon> kNoPolygons;
    render_3d(input.polygons != nullptr ? *input.polygons : kNoPolygons, input.render_registers, input, output.image_3d,
              output.pages_read, explain_3d);
  }
  const u8* vram = input.frame_vram();
  u32 capture_lines = 0;
  // With a capture, both engines read the copy, so later lines can show captured rows. Both
  // contexts keep its pointer: the vector must not be resized during the loop.
  if (input.capture) {
    output.vram_after_capture.assign(vram, vram + kVramSize);
    vram = output.vram_after_capture.data();
    capture_lines = io::Dispcapcnt{input.dispcapcnt}.lines();
  }
  EngineContext a{&input, &output, vram, 0, nullptr};
  EngineContext b{&input, &output, vram, 1, nullptr};
  if (explain != nullptr) (explain->engine == 0 ? a : b).explain = explain;
  for (u32 line = 0; line < kVideoLines; ++line) {
    const bool a_on_top = (input.powcnt1[line] & 0x8000) != 0;
    const std::size_t first = std::size_t{line} * 256;
    u32* top = output.top.data() + first;
    u32* bottom = output.bottom.data() + first;
    compose_line(a, line, output.before_brightness.data() + first, a_on_top ? top : bottom);
    compose_line(b, line, nullptr, a_on_top ? bottom : top);
    // Runs after engine A's line, whose unbrightened pixels may be source A, so a captured row can
    // only be seen by later lines.
    if (line < capture_lines) capture_line(input, output, line);
  }
  // Flags gathered over the frame become texts here, so a problem met on many lines is listed
  // once.
  for (u32 bit = 0; bit < 32; ++bit)
    if ((output.problem_flags & (1u << bit)) != 0) output.problems.emplace_back(composition_problem_name(1u << bit));
}

void render_reference_frame(const video::FrameInput& input, video::FrameOutput& output) {
  render_frame(input, output, nullptr, nullptr);
}

}  // namespace mvale
