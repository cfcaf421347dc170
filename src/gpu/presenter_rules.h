#pragma once
// The presenter's small decisions, kept apart from Vulkan objects so that each can
// be checked on its own: the present mode, the swap chain's image count and extent,
// the surface format, where a screen starts in a present slot, and the push block
// of each quad.
#include <span>
#include <vector>

#include "common/types.h"
#include "gpu/vulkan.h"
#include "gpu/window_view.h"

namespace mvale {

// The 64 bytes every quad pushes, for the vertex and the fragment stage alike.
struct PresentPushConstants {
  float viewport[2];  // the swap chain's extent
  float origin[2];    // screen: the placement's origin; marker or badge: its centre
  float x_axis[2];    // screen: window pixels per DS pixel along the screen's x
  float y_axis[2];    // screen: the same along the screen's y
  u32 kind;           // 0 screen, 1 marker or badge
  u32 filter;         // screens only: PresentFilter
  u32 source_offset;  // screens only: the first pixel word in the slot buffer
  float integer_factor;
  float params[4];  // screen: (u, 0, 0, 0); marker or badge: (half size, style, 0, 0)
};
static_assert(sizeof(PresentPushConstants) == 64);

inline constexpr u32 kQuadScreen = 0;
inline constexpr u32 kQuadShape = 1;

// Styles of the shape quads: the markers are the cursor kinds 0-2.
inline constexpr float kStyleMicOpen = 3;     // red microphone
inline constexpr float kStyleMicWaiting = 4;  // grey microphone
inline constexpr float kStyleBlowing = 5;     // blue wind

inline constexpr float kMarkerHalfSize = 48;
inline constexpr float kBadgeHalfSize = 24;

// MAILBOX, else IMMEDIATE without vsync when offered; FIFO otherwise.
VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> offered, bool vsync);

// "FIFO (vsync)", "mailbox" or "immediate".
const char* present_mode_text(VkPresentModeKHR mode);

// max(min + 1, 3), held to max when max is not 0.
u32 swap_chain_image_count(u32 min_image_count, u32 max_image_count);

// The surface's current extent, or (when the surface leaves it to the swap chain) the
// view's pixel size held to the surface's limits.
VkExtent2D swap_chain_extent(const VkSurfaceCapabilitiesKHR& capabilities, s32 pixel_width, s32 pixel_height);

// The lowest composite-alpha bit the surface supports.
VkCompositeAlphaFlagBitsKHR lowest_composite_alpha(VkCompositeAlphaFlagsKHR supported);

// The first B8G8R8A8_UNORM with sRGB colour space, else the first R8G8B8A8_UNORM with it;
// fails with the display's texts when neither is offered.
VkSurfaceFormatKHR pick_surface_format(std::span<const VkSurfaceFormatKHR> offered);

// The scale the screens are sampled at: the frame's scale, 1 below 2.
u32 sampled_scale(u32 frame_scale);

// The word at which a screen (0 top, 1 bottom) begins in a present slot of a frame scale.
u32 screen_source_offset(u32 frame_scale, u32 screen);

// How many window pixels a sharp bilinear texel spans: max(floor(placement scale / u), 1).
float integer_factor(float placement_scale, u32 sampled);

// One status badge: its centre's x (y is always 26) and its style.
struct Badge {
  float x;
  float style;
};

// The badges of a view, right to left from width - 26, 34 pixels apart: the microphone
// when mic_state is not 0, then the wind while blowing.
std::vector<Badge> status_badges(s32 mic_state, bool blowing, u32 width);
inline constexpr float kBadgeY = 26;

// The push block of one screen quad, and of one marker or badge quad.
PresentPushConstants screen_push_constants(const ScreenPlacement& placement, VkExtent2D extent, u8 filter,
                                           u32 frame_scale, u32 screen);
PresentPushConstants shape_push_constants(VkExtent2D extent, float centre_x, float centre_y, float half_size,
                                          float style);

}  // namespace mvale
