/*
 * Builds the record one window is drawn from: the layout and state are copied in, then the marker
 * is decided in three steps. The pointers choose a marker first, an open overlay removes it, and a
 * valid cursor_at text puts one back, so the later step wins.
 */
#include "app/window_view.h"

#include <cstdio>

namespace mvale {
namespace {

// The kinds before the system pointer are markers of ours.
bool drawn_marker(CursorKind kind) { return kind < CursorKind::system; }

void place_marker(WindowView& view, const ScreenPlacement& screen, float sx, float sy, CursorKind kind) {
  view.cursor_shown = true;
  view.cursor_kind = static_cast<s32>(kind);
  screen_to_window(screen, sx, sy, view.cursor_x, view.cursor_y);
}

void remove_marker(WindowView& view) {
  // Kind and position are reset as well, so no stale marker data stays in the view.
  view.cursor_shown = false;
  view.cursor_kind = kMarkerStylus;
  view.cursor_x = 0;
  view.cursor_y = 0;
}

}  // namespace

WindowView build_window_view(const ScreenLayout& layout, const Settings& settings, const PointerMarker& pointer,
                             bool overlay_open, const std::string& cursor_at, s32 mic_state, bool blowing, bool vsync) {
  WindowView view;
  view.layout = layout;
  view.pixel_width = layout.width;
  view.pixel_height = layout.height;
  view.filter = settings.layout.filter;
  view.mic_state = mic_state;
  view.blowing = blowing;
  view.vsync = vsync;
  const ScreenPlacement& touch = layout.bottom;
  const CursorKind cursor = settings.touch.cursor;
  const float idle_seconds = settings.touch.cursor_idle_hide_seconds;
  // A limit of 0 or less turns idle hiding off. Seconds are scaled to nanoseconds, so 3 becomes
  // 3e9.
  const bool idle = idle_seconds > 0 && static_cast<double>(pointer.now_ns - pointer.last_activity_ns) >
                                            static_cast<double>(idle_seconds) * 1e9;
  if (drawn_marker(cursor) && touch.visible) {
    const CursorKind kind = cursor;
    // An idle pointer hides the marker unless the stylus is held.
    if (idle && !pointer.stylus_held) {
    } else if (pointer.stylus_held && pointer.stylus_in_this_window) {
      place_marker(view, touch, pointer.stylus_x, pointer.stylus_y, kind);
    } else if (pointer.stick_active) {
      place_marker(view, touch, pointer.stick_x, pointer.stick_y, kind);
    } else if (pointer.hovering) {
      view.cursor_shown = true;
      view.cursor_kind = static_cast<s32>(kind);
      // The hover position is already in window pixels, so it skips the conversion that
      // place_marker does.
      view.cursor_x = pointer.hover_x;
      view.cursor_y = pointer.hover_y;
    }
  }
  if (overlay_open) remove_marker(view);
  float x = 0;
  float y = 0;
  // Both numbers must parse and lie on the 256 by 192 screen, otherwise the text has no effect.
  if (!cursor_at.empty() && touch.visible && std::sscanf(cursor_at.c_str(), "%f,%f", &x, &y) == 2 && x >= 0 &&
      x < 256 && y >= 0 && y < 192)
    place_marker(view, touch, x + 0.5f, y + 0.5f, drawn_marker(cursor) ? cursor : CursorKind::stylus);
  return view;
}

}  // namespace mvale
