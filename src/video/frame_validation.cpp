/*
 * Collects the reasons a frame input cannot be rendered, as a list of texts. Sizes and per-line
 * version indices are checked first, because the later engine and capture checks index the VRAM
 * maps through them. Those checks then walk the lines and look for reserved modes, missing FIFO
 * data and VRAM banks that are not in LCDC mode. All findings go through one helper that drops
 * repeated texts.
 */
#include "video/frame_validation.h"

#include <algorithm>
#include <format>

#include "cpu/io_fields.h"

namespace mvale {
namespace {

constexpr u32 kMaxVersions = 256;
constexpr u32 kMaxPolygons = 2048;
constexpr char kBankLetters[] = "ABCD";

// A fault that holds on all 192 lines gives the same text each time, so it is listed once, at the
// place of its first finding.
void add(std::vector<std::string>& problems, std::string text) {
  if (std::find(problems.begin(), problems.end(), text) == problems.end()) problems.push_back(std::move(text));
}

// Indexes vram_maps with no check of its own; validate_frame_input must have accepted the line's
// map index first.
bool lcdc_on_line(const video::FrameInput& in, u32 line, u32 bank) {
  return in.vram_maps[in.line_vram_map[line]].lcdc[bank] != 0;
}

// DISPCNT's display mode, 0 while forced blank.
u32 display_mode(io::Dispcnt dispcnt, bool engine_b) {
  if (dispcnt.forced_blank()) return 0;
  return dispcnt.display_mode(engine_b);
}

void check_engine(const video::FrameInput& in, bool engine_b, std::vector<std::string>& problems) {
  const char* name = engine_b ? "B" : "A";
  for (u32 line = 0; line < kVideoLines; ++line) {
    // Engine B's lines with POWCNT1 bit 9 clear are not checked at all.
    if (engine_b && (in.powcnt1[line] & 0x200) == 0) continue;
    const io::Dispcnt dispcnt{(engine_b ? in.engine_b : in.engine_a)[line].dispcnt};
    const u32 mode = display_mode(dispcnt, engine_b);
    const u32 bg_mode = dispcnt.bg_mode();
    // Engine A's BG mode matters during a capture in every display mode, even forced blank. BG
    // mode 6 is reserved on engine B only.
    if (mode == 1 || (!engine_b && in.capture)) {
      if (bg_mode == 7 || (engine_b && bg_mode == 6))
        add(problems, std::format("engine {}: BG mode {} is reserved", name, bg_mode));
    }
    if (mode == 3 && in.display_fifo.empty())
      add(problems, std::format("engine {}: main memory display mode with no FIFO data in the frame (the display "
                                "FIFO DMA is not implemented)",
                                name));
    if (mode == 2) {
      const u32 bank = dispcnt.vram_bank();
      if (!lcdc_on_line(in, line, bank))
        add(problems, std::format("engine {}: VRAM display mode reads bank {}, which is not allocated to LCDC", name,
                                  kBankLetters[bank]));
    }
  }
}

void check_capture(const video::FrameInput& in, std::vector<std::string>& problems) {
  const io::Dispcapcnt cnt{in.dispcapcnt};
  // Every source setting other than A alone reads source B, so the blended ones count here too.
  const bool reads_b = cnt.source() != io::CaptureSource::a;
  const bool b_from_fifo = cnt.b_is_fifo();
  const bool b_from_vram = !b_from_fifo && reads_b;
  const u32 write_bank = cnt.write_bank();
  // Only the lines the capture covers are checked; a bank that leaves LCDC mode below them is no
  // problem.
  for (u32 line = 0; line < cnt.lines(); ++line) {
    if (!lcdc_on_line(in, line, write_bank))
      add(problems,
          std::format("display capture writes VRAM bank {}, which is not allocated to LCDC", kBankLetters[write_bank]));
    if (b_from_vram) {
      // The read bank comes from each line's own DISPCNT, so it can change within the frame, while
      // the write bank is fixed by DISPCAPCNT.
      const u32 read_bank = io::Dispcnt{in.engine_a[line].dispcnt}.vram_bank();
      if (!lcdc_on_line(in, line, read_bank))
        add(problems,
            std::format("display capture reads VRAM bank {} (DISPCNT bits 18-19), which is not allocated to LCDC",
                        kBankLetters[read_bank]));
    }
  }
  if (reads_b && b_from_fifo && in.display_fifo.empty())
    add(problems, "display capture from the main memory FIFO with no FIFO data in the frame");
}

}  // namespace

std::vector<std::string> validate_frame_input(const video::FrameInput& in) {
  std::vector<std::string> problems = in.problems;
  // The pointer counts only when own_vram is empty, the same choice frame_vram() makes.
  if ((!in.own_vram.empty() && in.own_vram.size() != kVramSize) || (in.own_vram.empty() && in.vram == nullptr))
    add(problems, "missing frame VRAM");
  if (!in.display_fifo.empty() && in.display_fifo.size() != kScreenPixels)
    add(problems, "incomplete main memory display FIFO frame");
  // The per-line indices are bytes, so no line could name a version past 255.
  if (in.vram_maps.size() > kMaxVersions || in.palettes.size() > kMaxVersions || in.oams.size() > kMaxVersions)
    add(problems, "too many frame data versions");
  for (u32 line = 0; line < kVideoLines; ++line) {
    // line_versions holds 192 palette indices followed by 192 OAM indices.
    if (in.line_vram_map[line] >= in.vram_maps.size() || in.line_versions[line] >= in.palettes.size() ||
        in.line_versions[kVideoLines + line] >= in.oams.size()) {
      add(problems, std::format("line {} uses a missing VRAM map, palette or OAM version", line));
      // Stops at once, since check_engine and check_capture would use this line's index to read
      // past the end of vram_maps.
      return problems;
    }
  }
  if (in.render_registers.fog_shift > 15) add(problems, "invalid 3D fog shift");
  if (in.polygons != nullptr) {
    if (in.polygons->size() > kMaxPolygons) add(problems, "too many polygons");
    for (const gx::Polygon& polygon : *in.polygons) {
      if (polygon.vertex_count < 3 || polygon.vertex_count > 10 || polygon.top_index >= polygon.vertex_count ||
          polygon.bottom_index >= polygon.vertex_count) {
        add(problems, "invalid polygon vertex count or index");
        // The text names no polygon, so one bad polygon is enough.
        break;
      }
    }
  }
  check_engine(in, false, problems);
  check_engine(in, true, problems);
  if (in.capture) check_capture(in, problems);
  return problems;
}

}  // namespace mvale
