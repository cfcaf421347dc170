// The presenter's small rules, each a table of the cases its users meet.
#include "gpu/presenter_rules.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "gpu/present_ring.h"

namespace mvale {
namespace {

using testing_support::failure_of;

// With vsync each row wants FIFO, even where immediate is offered first, so the surface's order
// does not decide. Without vsync mailbox beats immediate, and FIFO is the fallback; a surface that
// adds only FIFO_RELAXED still gets plain FIFO.
TEST(PresenterRules, PresentModeFollowsVsyncAndWhatTheSurfaceOffers) {
  constexpr VkPresentModeKHR kFifo = VK_PRESENT_MODE_FIFO_KHR, kMailbox = VK_PRESENT_MODE_MAILBOX_KHR,
                             kImmediate = VK_PRESENT_MODE_IMMEDIATE_KHR;
  struct Row {
    std::vector<VkPresentModeKHR> offered;
    bool vsync;
    VkPresentModeKHR want;
    const char* text;
  };
  const Row rows[] = {
      {{kFifo, kMailbox, kImmediate}, false, kMailbox, "mailbox"},
      {{kFifo, kMailbox, kImmediate}, true, kFifo, "FIFO (vsync)"},
      {{kImmediate, kFifo}, false, kImmediate, "immediate"},
      {{kImmediate, kFifo}, true, kFifo, "FIFO (vsync)"},
      {{kFifo}, false, kFifo, "FIFO (vsync)"},
      {{kFifo}, true, kFifo, "FIFO (vsync)"},
      {{kFifo, VK_PRESENT_MODE_FIFO_RELAXED_KHR}, false, kFifo, "FIFO (vsync)"},
  };
  for (const Row& r : rows) {
    const VkPresentModeKHR mode = choose_present_mode(r.offered, r.vsync);
    EXPECT_EQ(mode, r.want) << r.offered.size() << " modes, vsync " << r.vsync;
    EXPECT_STREQ(present_mode_text(mode), r.text);
  }
}

// The maximum is applied last and 0 means no maximum. {1, 8} goes 1 + 1 = 2, is raised to 3 and
// fits; {1, 2} is raised to 3 as well but then held to 2; {4, 4} would be 5 and stays at 4.
TEST(PresenterRules, ImageCountIsOneAboveTheMinimumAtLeastThreeHeldToTheMaximum) {
  struct Row {
    u32 min, max, want;
  };
  // lavapipe asks for at least 3 and sets no maximum.
  for (const Row& r : {Row{2, 2, 2}, Row{2, 0, 3}, Row{3, 0, 4}, Row{1, 8, 3}, Row{4, 4, 4}, Row{1, 2, 2}})
    EXPECT_EQ(swap_chain_image_count(r.min, r.max), r.want) << r.min << ".." << r.max;
}

// A current extent of 0xFFFFFFFF is Vulkan's sign that the swap chain decides the size; only then
// do the view's width and height count, each held to the limits on its own. The width of -5 has to
// be clamped while still signed: turned into an unsigned number first it would be huge and end at
// 4096 instead of 1.
TEST(PresenterRules, ExtentIsTheSurfacesOwnOrTheViewHeldToItsLimits) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageExtent = {1, 1};
  caps.maxImageExtent = {4096, 2048};
  struct Row {
    VkExtent2D current;
    s32 w, h;
    VkExtent2D want;
  };
  const Row rows[] = {
      {{640, 480}, 800, 600, {640, 480}},  // the surface decides
      {{0, 0}, 800, 600, {0, 0}},          // a minimised window: nothing to draw
      {{0xFFFFFFFF, 0xFFFFFFFF}, 800, 600, {800, 600}},
      {{0xFFFFFFFF, 0xFFFFFFFF}, 9000, 0, {4096, 1}},
      {{0xFFFFFFFF, 0xFFFFFFFF}, -5, 3000, {1, 2048}},
  };
  for (const Row& r : rows) {
    caps.currentExtent = r.current;
    const VkExtent2D e = swap_chain_extent(caps, r.w, r.h);
    EXPECT_EQ(e.width, r.want.width) << r.w;
    EXPECT_EQ(e.height, r.want.height) << r.h;
  }
}

// A swap chain is created with exactly one composite alpha bit, while the surface reports a mask
// of several, so a single bit has to be isolated. Post-multiplied (4) is below inherit (8), which
// is why it wins the second case.
TEST(PresenterRules, CompositeAlphaIsTheLowestSupportedBit) {
  EXPECT_EQ(lowest_composite_alpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR),
            VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
  EXPECT_EQ(lowest_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR),
            VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
}

// Preference goes by format, not by the order offered: in the second row BGRA is listed last and
// still wins. A pair counts only if both halves fit, so the BGRA entry in another colour space
// loses to RGBA in the last row, and an _SRGB format is passed over.
TEST(PresenterRules, SurfaceFormatPrefersBgraThenRgbaInTheSrgbColourSpace) {
  constexpr VkColorSpaceKHR kSrgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, kOther = VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT;
  struct Row {
    std::vector<VkSurfaceFormatKHR> offered;
    VkFormat want;
  };
  const Row rows[] = {
      {{{VK_FORMAT_B8G8R8A8_SRGB, kSrgb}, {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}}, VK_FORMAT_B8G8R8A8_UNORM},  // lavapipe
      {{{VK_FORMAT_R8G8B8A8_UNORM, kSrgb}, {VK_FORMAT_B8G8R8A8_UNORM, kSrgb}}, VK_FORMAT_B8G8R8A8_UNORM},
      {{{VK_FORMAT_R8G8B8A8_UNORM, kSrgb}}, VK_FORMAT_R8G8B8A8_UNORM},
      {{{VK_FORMAT_B8G8R8A8_UNORM, kOther}, {VK_FORMAT_R8G8B8A8_UNORM, kSrgb}}, VK_FORMAT_R8G8B8A8_UNORM},
  };
  for (const Row& r : rows) {
    const VkSurfaceFormatKHR f = pick_surface_format(r.offered);
    EXPECT_EQ(f.format, r.want);
    EXPECT_EQ(f.colorSpace, kSrgb);
  }
  EXPECT_EQ(failure_of([] { pick_surface_format({}); }), "the display has no surface formats");
  // Each entry misses by one property: the first is an _SRGB format, the second has the wrong
  // colour space and the third is not 8-bit. This failure has its own message, apart from the one
  // for an empty list.
  const std::vector<VkSurfaceFormatKHR> none_fit = {{VK_FORMAT_B8G8R8A8_SRGB, kSrgb},
                                                    {VK_FORMAT_B8G8R8A8_UNORM, kOther},
                                                    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kSrgb}};
  EXPECT_EQ(failure_of([&] { pick_surface_format(none_fit); }),
            "the display has no 8-bit BGRA or RGBA UNORM surface with sRGB colour space");
}

// Offsets count 32-bit words, and 0xC000 words are one screen of 256 x 192. From scale 2 on, the
// two small screens come first (0x18000 words), then the large top and the large bottom, each
// scale * scale small screens long. At scale 2 the bottom therefore starts at 0x18000 + 4 *
// 0xC000; scale 0 is treated as scale 1.
TEST(PresenterRules, ScreensStartWhereTheSlotLayoutPutsThem) {
  struct Row {
    u32 scale, top, bottom, sampled;
  };
  const Row rows[] = {
      {0, 0, 0xC000, 1},
      {1, 0, 0xC000, 1},
      {2, 0x18000, 0x18000 + 4 * 0xC000, 2},
      {3, 0x18000, 0x18000 + 9 * 0xC000, 3},
      {4, 0x18000, 0x18000 + 16 * 0xC000, 4},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(screen_source_offset(r.scale, 0), r.top) << r.scale;
    EXPECT_EQ(screen_source_offset(r.scale, 1), r.bottom) << r.scale;
    EXPECT_EQ(sampled_scale(r.scale), r.sampled);
  }
  // The large bottom screen of the largest slot ends at the slot's end.
  EXPECT_EQ(u64{screen_source_offset(4, 1) + 16 * 0xC000} * 4, present_slot_bytes(4));
}

// The quotient is rounded down but never below 1: 3.99 / 1 gives 3 and 6 / 3 gives 2, while 2.5 /
// 3 is under one pixel per texel and is raised from 0 to 1.
TEST(PresenterRules, IntegerFactorIsTheWholeWindowPixelsPerSampledTexel) {
  struct Row {
    float placement;
    u32 sampled;
    float want;
  };
  for (const Row& r :
       {Row{2.5f, 1, 2}, Row{0.5f, 1, 1}, Row{1, 1, 1}, Row{3.99f, 1, 3}, Row{6, 3, 2}, Row{2.5f, 3, 1}, Row{8, 2, 4}})
    EXPECT_EQ(integer_factor(r.placement, r.sampled), r.want) << r.placement << " / " << r.sampled;
}

// Badges fill places from the right, so the wind badge moves into the first place (x 614) when no
// microphone badge is there. Microphone state 0 shows none, 1 gives style 3, and the other states
// tried, 2 and 7, give style 4.
TEST(PresenterRules, BadgesLineUpFromTheRightEdge) {
  struct Row {
    s32 mic_state;
    bool blowing;
    std::vector<Badge> want;
  };
  const Row rows[] = {
      {0, false, {}},
      {1, false, {{614, 3}}},
      {2, false, {{614, 4}}},
      {2, true, {{614, 4}, {580, 5}}},  // grey microphone at width - 26, blue wind at width - 60
      {0, true, {{614, 5}}},
      {7, false, {{614, 4}}},
  };
  for (const Row& r : rows) {
    const std::vector<Badge> badges = status_badges(r.mic_state, r.blowing, 640);
    ASSERT_EQ(badges.size(), r.want.size()) << r.mic_state << r.blowing;
    for (size_t i = 0; i < badges.size(); ++i) {
      EXPECT_EQ(badges[i].x, r.want[i].x);
      EXPECT_EQ(badges[i].style, r.want[i].style);
    }
  }
}

TEST(PresenterRules, PushBlocksCarryTheQuadsGeometryAndLook) {
  // These offsets are checked when compiling, so moving or resizing a field ahead of them breaks
  // the build rather than the drawing.
  static_assert(offsetof(PresentPushConstants, kind) == 32);
  static_assert(offsetof(PresentPushConstants, source_offset) == 40);
  static_assert(offsetof(PresentPushConstants, params) == 48);
  // A placement turned by a quarter: the screen's x axis runs down the window and its y axis runs
  // to the left, each at 2.5 window pixels per small texel.
  const ScreenPlacement placement{
      .visible = true, .origin_x = 384, .origin_y = 0, .x_axis = {0, 2.5f}, .y_axis = {-2.5f, 0}, .scale = 2.5f};
  const PresentPushConstants s = screen_push_constants(placement, {800, 600}, kFilterSharpBilinear, 3, 1);
  EXPECT_EQ(s.viewport[0], 800);
  EXPECT_EQ(s.viewport[1], 600);
  EXPECT_EQ(s.origin[0], 384);
  EXPECT_EQ(s.x_axis[1], 2.5f);
  EXPECT_EQ(s.y_axis[0], -2.5f);
  EXPECT_EQ(s.kind, kQuadScreen);
  EXPECT_EQ(s.filter, 1u);
  // The arguments 3 and 1 are the slot's scale and the bottom screen, so this is the scale 3 row
  // of the layout table: past both small screens and the large top one.
  EXPECT_EQ(s.source_offset, 0x18000u + 9 * 0xC000);
  EXPECT_EQ(s.params[0], 3);
  EXPECT_EQ(s.integer_factor, 1);  // 2.5 window pixels per large texel of scale 3

  // A shape has no axes and no place in the slot, so those fields stay zero; its half size and
  // style travel in params instead.
  const PresentPushConstants m = shape_push_constants({800, 600}, 10.5f, 20, kMarkerHalfSize, 1);
  EXPECT_EQ(m.kind, kQuadShape);
  EXPECT_EQ(m.origin[0], 10.5f);
  EXPECT_EQ(m.origin[1], 20);
  EXPECT_EQ(m.x_axis[0], 0);
  EXPECT_EQ(m.params[0], 48);
  EXPECT_EQ(m.params[1], 1);
  EXPECT_EQ(m.source_offset, 0u);
}

}  // namespace
}  // namespace mvale
