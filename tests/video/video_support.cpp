/*
 * Paints simple test pictures on the CPU and imitates a GPU composer, so frames can be followed
 * from input to read-back without a device. A frame that passes validation is painted line by
 * line, one engine to each screen. The imitation composer copies the changed pages into a VRAM
 * mirror, paints if a target was given and queues the frame number, which comes back from a later
 * compose or a drain. Its state sits in one global record that tests read and set, so
 * use_fake_composer must run before a test sets up faults or problem bits.
 */
#include "video_support.h"

#include <signal.h>

#include <cstring>
#include <format>

#include "cpu/guest_code.h"
#include "cpu/io_fields.h"
#include "gpu/gpu_fault.h"
#include "video/frame_validation.h"
#include "video/vram_bank_map.h"

namespace mvale::testing_support {
namespace {

// Kept outside the composer object, so a test can still read it whoever owns the composer, or
// after it is gone.
FakeComposer g_fake;

// Each 5-bit channel is doubled to 6 bits, then widened to 8 by repeating its top bits: 31 becomes
// 62, then 248 | 3 = 251, so full white is 0xFFFBFBFB. Red lands in the low byte.
u32 screen_colour(u16 ds) {
  auto widen = [](u32 c5) {
    u32 i = 2 * c5;
    return (i << 2) | (i >> 4);
  };
  return widen(ds & 31) | widen((ds >> 5) & 31) << 8 | widen((ds >> 10) & 31) << 16 | 0xFF000000u;
}

u16 palette_entry(const video::VersionBlock& palette, u32 offset) {
  return static_cast<u16>(palette[offset] | palette[offset + 1] << 8);
}

// The VRAM array offset of BG0's screen block on a line, or kNoPage.
u32 screen_block(const video::FrameInput& in, u32 line, bool engine_b) {
  const video::LineRegisters& regs = (engine_b ? in.engine_b : in.engine_a)[line];
  const u32 offset = io::Bgcnt{regs.bgcnt[0]}.screen_base() + (engine_b ? 0 : io::Dispcnt{regs.dispcnt}.screen_base());
  const video::VramPageMap& map = in.vram_maps[in.line_vram_map[line]];
  // The map works in 16 KB steps: offset 0x5800 looks up entry 1 and adds the remaining 0x1800 to
  // the page found there.
  const u32 page = map.page[engine_b ? 2 : 0][offset / 0x4000];
  return page == video::kNoPage ? page : page + offset % 0x4000;
}

void mark_screen_block(const video::FrameInput& in, u32 line, bool engine_b, video::FrameOutput& out) {
  const u32 at = screen_block(in, line, engine_b);
  if (at == video::kNoPage) return;
  // One bit for each 4 KB page: array offset 0x41800 is page 65, so bit 1 of word 1 is set.
  const u32 p = at / 0x1000;
  out.pages_read[p / 64] |= u64{1} << (p % 64);
}

void paint_line(const video::FrameInput& in, u32 line, bool engine_b, u32* row) {
  const video::LineRegisters& regs = (engine_b ? in.engine_b : in.engine_a)[line];
  const video::VersionBlock& palette = in.palettes[in.line_versions[line]];
  const u32 base = engine_b ? 0x400 : 0;
  const u32 hofs = regs.hofs(0);
  u32 c0 = screen_colour(palette_entry(palette, base)), c1 = screen_colour(palette_entry(palette, base + 2));
  // An odd first map entry swaps the stripes: the picture reads that VRAM byte.
  const u32 at = screen_block(in, line, engine_b);
  if (at != video::kNoPage && (in.frame_vram()[at] & 1) != 0) std::swap(c0, c1);
  // Multiplying by 0x0421 copies the value into all three colour channels: 3 gives 0x0C63, a dark
  // grey. Above 31 the copies run into each other.
  const u32 mark = screen_colour(static_cast<u16>((regs.bgcnt[1] & 0xFF) * 0x0421));
  // The mark stays put while the stripes scroll: with an offset of 4, pixels 8 to 11 take c0 and
  // pixel 12 starts c1.
  for (u32 x = 0; x < 256; ++x) row[x] = x < 8 ? mark : (((x + hofs) >> 4) & 1) != 0 ? c1 : c0;
}

std::unique_ptr<GpuComposer> make_fake(const ComposerOptions&);

class Fake : public GpuComposer {
 public:
  ComposeResult compose_frame(const video::FrameInput& input, u64 frame, const std::vector<u32>& changed,
                              video::FrameOutput* target) override {
    // Checked before anything is recorded, so the faulting frame does not show up in the lists.
    if (frame == g_fake.fault_frame) gpu_fault("compose", "the device was lost while composing");
    g_fake.frames.push_back(frame);
    g_fake.changed_pages.push_back(changed);
    g_fake.read_back.push_back(target != nullptr);
    // Only the pages named as changed are copied. A page missing from the list stays stale in the
    // mirror, which vram_mirror_matches then reports.
    for (u32 p : changed) std::memcpy(g_fake.mirror.data() + p * 0x1000, input.frame_vram() + p * 0x1000, 0x1000);
    // The picture is complete at once; only the report that the frame came back is delayed.
    if (target != nullptr) paint_frame(input, *target);
    // Composing frames 1, 2 and 3 makes the queue three long on the third call, which hands back
    // frame 1.
    g_fake.in_flight.push_back(frame);
    ComposeResult result;
    result.cpu_seconds = 0.001;
    while (g_fake.in_flight.size() > 2) take(result);
    return result;
  }
  ComposeResult drain() override {
    ++g_fake.drains;
    ComposeResult result;
    while (!g_fake.in_flight.empty()) {
      take(result);
      ++g_fake.drained;
    }
    return result;
  }
  void set_present_ring(PresentRing*) override {}
  void read_vram(u32 offset, u32 length, u8* destination) override {
    g_fake.reads.emplace_back(offset, length);
    // With a null first argument sigaltstack changes nothing and only reports the current state;
    // SS_ONSTACK is set while the thread runs on its alternate stack.
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    g_fake.reads_in_a_handler.push_back((stack.ss_flags & SS_ONSTACK) != 0);
    std::memcpy(destination, g_fake.mirror.data() + offset, length);
  }
  bool vram_mirror_matches(const u8* vram, u32& first) override {
    for (u32 i = 0; i < kVramSize; ++i)
      if (vram[i] != g_fake.mirror[i]) {
        // The lowest differing offset; on a match the caller's value is left as it was.
        first = i;
        return false;
      }
    return true;
  }
  void write_stats(JsonWriter& w) override {
    w.key("gpu_composer").begin_object().field("frames", static_cast<u64>(g_fake.frames.size())).end_object();
  }

 private:
  // Needs a non-empty queue, which both callers check first.
  static void take(ComposeResult& result) {
    ReadBackFrame& f = result.frames[result.count++];
    f.frame = g_fake.in_flight.front();
    g_fake.in_flight.pop_front();
    auto bits = g_fake.problem_bits.find(f.frame);
    f.problem_bits = bits != g_fake.problem_bits.end() ? bits->second : 0;
    f.gpu_seconds = 0.0005;
  }
};

std::unique_ptr<GpuComposer> make_fake(const ComposerOptions&) { return std::make_unique<Fake>(); }

}  // namespace

// In a section of their own, whose bounds the linker gives.
[[gnu::noinline, gnu::section("mvale_test_guest")]] u16 guest_load16(u64 host_address) {
  // Volatile forces a real load and noinline keeps it in this function, so its address falls
  // inside the range registered as guest code.
  return *reinterpret_cast<volatile u16*>(host_address);
}
[[gnu::noinline, gnu::section("mvale_test_guest")]] void guest_store16(u64 host_address, u16 value) {
  *reinterpret_cast<volatile u16*>(host_address) = value;
}

}  // namespace mvale::testing_support

extern "C" {
// The linker derives both symbols from the section's name, so renaming the section means renaming
// these too.
extern const char __start_mvale_test_guest[];
extern const char __stop_mvale_test_guest[];
}

namespace mvale::testing_support {

void make_test_guest_code() {
  add_guest_code(reinterpret_cast<std::uintptr_t>(__start_mvale_test_guest),
                 reinterpret_cast<std::uintptr_t>(__stop_mvale_test_guest));
}

void paint_frame(const video::FrameInput& in, video::FrameOutput& out) {
  out = video::FrameOutput();
  out.problems = validate_frame_input(in);
  // Invalid input gives a fresh output that carries only the problems.
  if (!out.problems.empty()) return;
  for (u32 line = 0; line < kVideoLines; ++line) {
    // Read for each line, so the engines can trade screens in the middle of a frame.
    const bool a_on_top = (in.powcnt1[line] & 0x8000) != 0;
    u32* top = out.top.data() + line * 256;
    u32* bottom = out.bottom.data() + line * 256;
    paint_line(in, line, false, a_on_top ? top : bottom);
    paint_line(in, line, true, a_on_top ? bottom : top);
    // This takes engine A's line, whichever screen it was painted on.
    std::memcpy(out.before_brightness.data() + line * 256, a_on_top ? top : bottom, 256 * 4);
    mark_screen_block(in, line, false, out);
    mark_screen_block(in, line, true, out);
  }
}

bool outputs_differ(const video::FrameOutput& a, const video::FrameOutput& b, std::string& description,
                    std::string& json) {
  u64 top = 0, bottom = 0;
  for (std::size_t i = 0; i < a.top.size() && i < b.top.size(); ++i) {
    top += a.top[i] != b.top[i];
    bottom += a.bottom[i] != b.bottom[i];
  }
  // Differing problem lists count as a difference even when the text then reports 0 pixels.
  if (top == 0 && bottom == 0 && a.problems == b.problems) return false;
  description = std::format("{} top and {} bottom pixels differ", top, bottom);
  json = std::format("{{\"top\": {}, \"bottom\": {}}}", top, bottom);
  return true;
}

// Taken before any test changes it.
const ReferenceRendererSeam g_built_renderer = reference_renderer();

void use_test_renderer() { set_reference_renderer({.render = &paint_frame, .differ = &outputs_differ}); }
void use_built_renderer() { set_reference_renderer(g_built_renderer); }
void use_no_renderer() { set_reference_renderer({}); }

FakeComposer& fake_composer() { return g_fake; }

void use_fake_composer() {
  // Assigned in place, so references from fake_composer stay valid and see the cleared state.
  g_fake = FakeComposer();
  set_gpu_composer_factory(&make_fake);
}

}  // namespace mvale::testing_support
