#pragma once
// Where each DS screen lies in a window's pixels, and the mapping of points
// between window pixels and DS screen pixels. Pure functions over plain records.
#include "app/settings.h"
#include "common/types.h"
#include "gpu/window_view.h"

namespace mvale {

enum LayoutKind : u8 { kLayoutVertical = 0, kLayoutHorizontal, kLayoutFocus, kLayoutSingle, kLayoutSeparate };

// `window` is 0 for the main window and 1 for the touch-screen window (read by the
// separate layout only).
ScreenLayout compute_screen_layout(s32 pixel_width, s32 pixel_height, const LayoutSettings& layout, s32 window);

// The layout's natural size in DS pixels, rotation applied.
void layout_content_size(const LayoutSettings& layout, s32 window, s32& width, s32& height);

void screen_to_window(const ScreenPlacement& placement, float sx, float sy, float& wx, float& wy);

// False when the point lies off the screen (or the screen is not shown).
bool window_to_screen(const ScreenPlacement& placement, float wx, float wy, float& sx, float& sy);

// The point held to the screen, for drags that leave it.
void window_to_screen_clamped(const ScreenPlacement& placement, float wx, float wy, float& sx, float& sy);

u8 next_layout(u8 kind);
const char* layout_name(u8 kind);
const char* filter_name(u8 filter);

}  // namespace mvale
