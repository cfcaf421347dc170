/*
 * Compares guest RAM byte by byte with the extracted program images and stops the run through
 * guest_stop when they differ. Both checks fill an ImageCheck, compare through
 * describe_ram_difference and append the result to m.image_checks before they act on it, so a
 * failed check is on record when the stop is raised. The start-up check covers one CPU's images
 * that are not overlays, the overlay check one ARM9 overlay.
 */
#include "system/image_checks.h"

#include <format>

#include "cpu/arena.h"
#include "cpu/stop.h"
#include "system/bindings.h"

namespace mvale {
namespace {

const u8* ram_at(Cpu cpu, u32 address) { return reinterpret_cast<const u8*>(guest_base(cpu) + address); }

// Stop texts must outlive the report; a stop ends the process, so one per run is kept.
const char* keep_text(std::string text) {
  // The returned pointer stays valid until the next call, which replaces the text.
  static std::string kept;
  kept = std::move(text);
  return kept.c_str();
}

}  // namespace

// ram must point at the byte for image.base and have image.size readable bytes; an image of size 0
// counts as equal.
std::string describe_ram_difference(const ProgramImage& image, const u8* ram) {
  u64 differing = 0;
  u32 first = 0;
  for (u32 i = 0; i < image.size; ++i) {
    if (ram[i] == image.bytes[i]) continue;
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return {};
  return std::format("{} bytes differ, the first at offset 0x{:x} (0x{:08x}): RAM has 0x{:02x}, the image 0x{:02x}",
                     differing, first, image.base + first, ram[first], image.bytes[first]);
}

void check_startup_images(Machine& m, Context& c) {
  const Cpu cpu = cpu_of(c);
  BindingRow* row = find_binding(m, "startup_done", cpu);
  if (row != nullptr) ++row->condition_matched;
  ImageCheck check;
  check.what = std::format("{} RAM equals the extracted images after the start-up code", cpu_name(cpu));
  if (m.images != nullptr) {
    for (const ProgramImage& image : *m.images) {
      // An index of 0 or more marks an overlay, which check_overlay_image compares after its load.
      if (image.cpu != cpu || image.overlay >= 0) continue;
      std::string difference = describe_ram_difference(image, ram_at(cpu, image.base));
      check.bytes += image.size;
      if (difference.empty()) continue;
      check.ok = false;
      // Differences in several images are joined with "; ", so one stop reports them all.
      check.detail += std::format("{}{}: {}", check.detail.empty() ? "" : "; ", image_name(image), difference);
    }
  }
  m.image_checks.push_back(check);
  if (check.ok) return;
  // Without a startup_done binding the stop reports 0 as its pc.
  guest_stop(c, StopReason::ImageMismatch,
             StopDetail{.pc = row != nullptr ? row->address : 0, .text = keep_text(check.detail)});
}

void check_overlay_image(Machine& m, Context& c, u32 overlay, u32 address, u32 size, u32 site) {
  const ProgramImage* found = nullptr;
  if (m.images != nullptr)
    for (const ProgramImage& image : *m.images)
      if (image.cpu == Cpu::arm9 && image.overlay == static_cast<s32>(overlay)) found = &image;
  ImageCheck check;
  check.what = std::format("overlay {} in RAM equals the extracted overlay after the loader decompressed it", overlay);
  if (found == nullptr) {
    check.ok = false;
    check.detail = "no extracted image for the overlay";
  } else if (address != found->base) {
    check.ok = false;
    check.detail = std::format("the loader put the overlay at 0x{:08x}, not 0x{:08x}", address, found->base);
  } else if (size < found->size) {
    check.ok = false;
    check.detail = std::format("the loader reports {} bytes, the overlay has {}", size, found->size);
  } else {
    check.bytes = found->size;
    check.detail = describe_ram_difference(*found, ram_at(Cpu::arm9, address));
    check.ok = check.detail.empty();
  }
  m.image_checks.push_back(check);
  if (check.ok) {
    // The newest load record is the one marked, so this load must already have been appended.
    if (!m.overlays.loads.empty()) m.overlays.loads.back().checked = true;
    return;
  }
  guest_stop(c, StopReason::OverlayMismatch,
             StopDetail{.pc = site,
                        .address = address,
                        .value = overlay,
                        .text = keep_text(std::format("overlay {}: {}", overlay, check.detail))});
}

}  // namespace mvale
