/*
 * Turns surface data, window sizes and screen placements into plain values, from its arguments
 * alone: no state is kept and no Vulkan function is called, so calls can come in any order and
 * from any thread. The screen path hangs together through sampled_scale: the source offset, the
 * integer factor and params[0] of a screen's push block must come from the same sampled scale, or
 * the block would point at one image and describe another. Marker and badge quads share the block
 * layout but read no slot pixels.
 */
#include "gpu/presenter_rules.h"

#include <algorithm>
#include <cmath>

#include "common/failure.h"

namespace mvale {
namespace {

constexpr u32 kScreenWords = 256 * 192;

bool offers(std::span<const VkPresentModeKHR> offered, VkPresentModeKHR mode) {
  return std::find(offered.begin(), offered.end(), mode) != offered.end();
}

}  // namespace

VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> offered, bool vsync) {
  // FIFO needs no lookup in the offered list, here or as the last fallback, because Vulkan
  // requires it of every surface that can present.
  if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
  if (offers(offered, VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
  if (offers(offered, VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
  return VK_PRESENT_MODE_FIFO_KHR;
}

const char* present_mode_text(VkPresentModeKHR mode) {
  if (mode == VK_PRESENT_MODE_FIFO_KHR) return "FIFO (vsync)";
  if (mode == VK_PRESENT_MODE_MAILBOX_KHR) return "mailbox";
  return "immediate";
}

u32 swap_chain_image_count(u32 min_image_count, u32 max_image_count) {
  // One image above the minimum, and at least three: a minimum of 2 gives 3, a minimum of 3 gives
  // 4. A maximum of 0 is Vulkan's "no limit" and must not reach std::min, which would return 0
  // images.
  const u32 count = std::max(min_image_count + 1, 3u);
  return max_image_count != 0 ? std::min(count, max_image_count) : count;
}

VkExtent2D swap_chain_extent(const VkSurfaceCapabilitiesKHR& capabilities, s32 pixel_width, s32 pixel_height) {
  if (capabilities.currentExtent.width != 0xFFFFFFFFu) return capabilities.currentExtent;
  // Negative sizes become 0 before the cast; otherwise -1 would wrap to 4294967295 and be clamped
  // to the largest extent.
  const u32 w = static_cast<u32>(std::max(pixel_width, 0));
  const u32 h = static_cast<u32>(std::max(pixel_height, 0));
  return {std::clamp(w, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
          std::clamp(h, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

VkCompositeAlphaFlagBitsKHR lowest_composite_alpha(VkCompositeAlphaFlagsKHR supported) {
  // The loop ends when the bit is shifted out of the 32-bit value and becomes 0.
  for (u32 bit = 1; bit != 0; bit <<= 1)
    if (supported & bit) return static_cast<VkCompositeAlphaFlagBitsKHR>(bit);
  // Every surface supports one; opaque is the one that asks nothing of the compositor.
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

VkSurfaceFormatKHR pick_surface_format(std::span<const VkSurfaceFormatKHR> offered) {
  if (offered.empty()) fail("the display has no surface formats");
  // The wanted format is the outer loop, so BGRA wins even when the surface lists RGBA first.
  for (VkFormat wanted : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM})
    for (const VkSurfaceFormatKHR& f : offered)
      if (f.format == wanted && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
  fail("the display has no 8-bit BGRA or RGBA UNORM surface with sRGB colour space");
}

u32 sampled_scale(u32 frame_scale) { return frame_scale < 2 ? 1 : frame_scale; }

u32 screen_source_offset(u32 frame_scale, u32 screen) {
  const u32 u = sampled_scale(frame_scale);
  // At scale 1 the slot holds the two screens alone; above it the large screens follow them.
  if (u == 1) return screen * kScreenWords;
  // At scale 3 the top screen starts at word 98304 and the bottom one at 98304 + 9 * 49152 =
  // 540672.
  return 2 * kScreenWords + screen * u * u * kScreenWords;
}

float integer_factor(float placement_scale, u32 sampled) {
  // A placement scale of 5 over a sampled scale of 2 gives floor(2.5) = 2, and 1.5 over 2 gives 1
  // instead of 0. The divisor must not be 0, which sampled_scale ensures.
  return std::max(std::floor(placement_scale / static_cast<float>(sampled)), 1.0f);
}

std::vector<Badge> status_badges(s32 mic_state, bool blowing, u32 width) {
  std::vector<Badge> badges;
  // At width 800 the microphone sits at 774 and the wind at 740; without a microphone the wind
  // moves up to 774.
  float x = static_cast<float>(width) - 26;
  if (mic_state != 0) {
    badges.push_back({x, mic_state == 1 ? kStyleMicOpen : kStyleMicWaiting});
    x -= 34;
  }
  if (blowing) badges.push_back({x, kStyleBlowing});
  return badges;
}

PresentPushConstants screen_push_constants(const ScreenPlacement& placement, VkExtent2D extent, u8 filter,
                                           u32 frame_scale, u32 screen) {
  const u32 u = sampled_scale(frame_scale);
  return {.viewport = {static_cast<float>(extent.width), static_cast<float>(extent.height)},
          .origin = {placement.origin_x, placement.origin_y},
          .x_axis = {placement.x_axis[0], placement.x_axis[1]},
          .y_axis = {placement.y_axis[0], placement.y_axis[1]},
          .kind = kQuadScreen,
          .filter = filter,
          .source_offset = screen_source_offset(frame_scale, screen),
          .integer_factor = integer_factor(placement.scale, u),
          .params = {static_cast<float>(u), 0, 0, 0}};
}

PresentPushConstants shape_push_constants(VkExtent2D extent, float centre_x, float centre_y, float half_size,
                                          float style) {
  return {.viewport = {static_cast<float>(extent.width), static_cast<float>(extent.height)},
          .origin = {centre_x, centre_y},
          .x_axis = {0, 0},
          .y_axis = {0, 0},
          .kind = kQuadShape,
          .filter = 0,
          .source_offset = 0,
          .integer_factor = 0,
          .params = {half_size, style, 0, 0}};
}

}  // namespace mvale
