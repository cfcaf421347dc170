#pragma once
// Dear ImGui without a backend, for tests of the overlay's drawing code: a context with
// the overlay's fonts built into its atlas, frames run by the test, input put into ImGuiIO
// as a backend would, and the items of the last frame found by their labels.
//
// A label path names an item as its drawing code did: the window first ("Settings", a
// child as "Settings/page", a combo's list as "##Combo_00"), then each ID pushed on the
// way and the item's own label, e.g. {"Settings/page", "clips", "1", "Remove"}. A path
// entry of the form "#N" is an integer ID (PushID(N)). What the UI helpers draw without
// an item of ImGui's own (a page header, the sidebar's rows, the level meter) is found by
// the name they report it under.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvale::test {

class OverlayHarness {
 public:
  // A display of `size` pixels; `draw` runs inside every frame.
  explicit OverlayHarness(std::function<void()> draw, ImVec2 size = ImVec2(1280, 720));
  ~OverlayHarness();
  OverlayHarness(const OverlayHarness&) = delete;
  OverlayHarness& operator=(const OverlayHarness&) = delete;

  // One frame with the input as it stands; the text it drew is kept in `text()`.
  void frame();
  void frames(int count);

  // The item's ID, and whether the last frame submitted it. A missing window gives 0.
  ImGuiID id(const std::vector<std::string>& path) const;
  bool exists(const std::vector<std::string>& path);
  // The item's rectangle in display pixels, found by focusing it for one frame and, unless
  // told not to, scrolled into view; fails the test (and returns an empty rectangle) when
  // the item is not there.
  ImRect rect(const std::vector<std::string>& path, bool scroll_into_view = true);
  // The part of a window (as named in a path) that shows its items.
  ImRect visible_area(std::string_view window) const;

  // Input, each over as many frames as ImGui needs to see it; the last frame ran the
  // item's reaction. Clicks are single clicks, never doubles.
  void move_mouse(ImVec2 position);
  void click_at(ImVec2 position, bool ctrl = false);
  void click(const std::vector<std::string>& path, bool ctrl = false);
  // The mouse wheel turned by `clicks` at `position` (negative: down, as a wheel's click
  // towards the player).
  void wheel(ImVec2 position, float clicks);
  // The mouse pressed at `from`, moved to `to`, released there.
  void drag(ImVec2 from, ImVec2 to);
  // Ctrl+click into a slider, then the text and Enter.
  void type_into_slider(const std::vector<std::string>& path, std::string_view text);
  // Activates the item as keyboard navigation would (a button is pressed, a combo opens).
  // This ImGui lets it reach a disabled combo, which no player can: click those.
  void activate(const std::vector<std::string>& path);
  // A key press and release (SDL scancodes, as the SDL backend feeds ImGui).
  void press_key(int scancode, bool ctrl = false);
  void type_text(std::string_view text);
  // A gamepad navigation input pressed and released (as the program feeds pads in).
  void press_nav(ImGuiNavInput input);

  // Where the last frame's UI helpers reported `name` (the last report of it).
  std::optional<ImRect> reported(std::string_view name) const;

  // Whether a combo's list or a popup window is open after the last frame.
  bool window_open(std::string_view name) const;
  // Every text the last frame drew, in drawing order (ImGui's text log). The log stops at
  // the end of a window that is not a child (a combo's list, a popup, a tooltip) and
  // starts again at the next item a UI helper reports.
  const std::string& text() const { return text_; }
  // Whether the last frame drew a vertex of exactly `colour` inside `area` (a dimmed item
  // draws its colours at a lower alpha).
  bool drew_colour(ImU32 colour, const ImRect& area) const;

  ImGuiContext* context() const { return context_; }

 private:
  ImGuiWindow* find_window(std::string_view path) const;
  void key_frame(int scancode, bool down, bool ctrl);
  static void record_item(std::string_view name, ImVec2 min, ImVec2 max, void* user);

  std::function<void()> draw_;
  ImGuiContext* context_ = nullptr;
  std::string text_;
  std::map<std::string, ImRect, std::less<>> reported_;
  float nav_inputs_[ImGuiNavInput_COUNT] = {};
};

}  // namespace mvale::test
