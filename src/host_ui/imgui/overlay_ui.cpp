/*
 * Gives the overlay its look and draws the widgets ImGui lacks or would draw differently.
 * apply_overlay_style fills the ImGui style and, beside it, the separator style that
 * section_heading reads, so it has to run before the first heading is drawn. The widgets are
 * called between ImGui::NewFrame and Render inside an open window, and each passes its name and
 * screen rectangle to report_ui_item, which forwards them to the hook if one is set. The separator
 * style and the hook are plain globals without a lock, so callers must not change them while
 * another thread draws.
 */
#include "host_ui/imgui/overlay_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mvale {
namespace {

// Written by apply_overlay_style and read when a section heading is drawn.
SeparatorTextStyle g_separator_text;
UiItemHook g_item_hook = nullptr;
void* g_item_hook_user = nullptr;

// `value` is 0xRRGGBB; the opacity stands apart in `alpha`, so an entry with alpha 0 is invisible
// whatever its colour.
struct StyleColour {
  ImGuiCol colour;
  u32 value;
  float alpha;
};

// Colours the overlay sets; the rest keep the dark preset's. This ImGui names the
// selected tab TabActive and the navigation cursor NavHighlight, and has no tab overline.
constexpr StyleColour kColours[] = {
    {ImGuiCol_Text, 0x493820, 1.0f},
    {ImGuiCol_TextDisabled, 0x8A7658, 1.0f},
    {ImGuiCol_WindowBg, 0xFBF8F0, 1.0f},
    {ImGuiCol_ChildBg, 0x000000, 0.0f},
    {ImGuiCol_PopupBg, 0xFFFDF7, 0.99f},
    {ImGuiCol_Border, 0xC3B292, 1.0f},
    {ImGuiCol_BorderShadow, 0x000000, 0.0f},
    {ImGuiCol_FrameBg, 0xFFFFFF, 1.0f},
    {ImGuiCol_FrameBgHovered, 0xFFF3DF, 1.0f},
    {ImGuiCol_FrameBgActive, 0xFDE7C0, 1.0f},
    {ImGuiCol_TitleBg, 0xC3B292, 1.0f},
    {ImGuiCol_TitleBgActive, 0xC3B292, 1.0f},
    {ImGuiCol_TitleBgCollapsed, 0xC3B292, 1.0f},
    {ImGuiCol_ScrollbarBg, 0x000000, 0.0f},
    {ImGuiCol_ScrollbarGrab, 0xC3B292, 1.0f},
    {ImGuiCol_ScrollbarGrabHovered, 0xB09D7A, 1.0f},
    {ImGuiCol_ScrollbarGrabActive, 0xEB6920, 1.0f},
    {ImGuiCol_CheckMark, 0x59BA41, 1.0f},
    {ImGuiCol_SliderGrab, 0xEB6920, 1.0f},
    {ImGuiCol_SliderGrabActive, 0xC9541A, 1.0f},
    {ImGuiCol_NavHighlight, 0xEB6920, 1.0f},
    {ImGuiCol_ModalWindowDimBg, 0x493820, 0.35f},
    {ImGuiCol_Button, 0xF3E7CF, 1.0f},
    {ImGuiCol_ButtonHovered, 0xFBD58A, 1.0f},
    {ImGuiCol_ButtonActive, 0xFBBA18, 1.0f},
    {ImGuiCol_Header, 0xC3B292, 0.6f},
    {ImGuiCol_HeaderHovered, 0xFBBA18, 0.4f},
    {ImGuiCol_HeaderActive, 0xFBBA18, 0.65f},
    {ImGuiCol_Separator, 0xC3B292, 0.7f},
    {ImGuiCol_SeparatorHovered, 0xEB6920, 0.5f},
    {ImGuiCol_SeparatorActive, 0xEB6920, 1.0f},
    {ImGuiCol_ResizeGrip, 0x000000, 0.0f},
    {ImGuiCol_TabHovered, 0xFBBA18, 0.4f},
    {ImGuiCol_Tab, 0xF3E7CF, 1.0f},
    {ImGuiCol_TabActive, 0xFFFFFF, 1.0f},
    {ImGuiCol_PlotHistogram, 0x59BA41, 1.0f},
    {ImGuiCol_TableHeaderBg, 0xF3DBCB, 1.0f},
    {ImGuiCol_TableBorderStrong, 0xC3B292, 1.0f},
    {ImGuiCol_TableBorderLight, 0xC3B292, 0.45f},
    {ImGuiCol_TableRowBgAlt, 0x493820, 0.035f},
    {ImGuiCol_TextSelectedBg, 0xFBBA18, 0.4f},
};

// A filled ellipse turned by `degrees` about its centre; this ImGui draws no ellipses.
void fill_rotated_ellipse(ImDrawList* list, ImVec2 centre, ImVec2 radii, float degrees, ImU32 colour) {
  // Points are set every 11.25 degrees and the first is not repeated, since PathFillConvex closes
  // the shape and empties the path. Screen y grows downwards, so a positive angle turns clockwise:
  // at 90 degrees the point (radii.x, 0) lands straight below the centre.
  constexpr int kSegments = 32;
  const float turn = degrees * std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(turn);
  const float s = std::sin(turn);
  for (int i = 0; i < kSegments; ++i) {
    const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / kSegments;
    const float x = radii.x * std::cos(a);
    const float y = radii.y * std::sin(a);
    list->PathLineTo(ImVec2(centre.x + x * c - y * s, centre.y + x * s + y * c));
  }
  list->PathFillConvex(colour);
}

}  // namespace

// Splits 0xRRGGBB into channels from 0 to 1 and ignores the bits above them: 0xEB6920 gives 235,
// 105 and 32 over 255, about 0.92, 0.41 and 0.13.
ImVec4 rgb_vec(u32 value, float alpha) {
  return ImVec4(static_cast<float>((value >> 16) & 0xFF) / 255.0f, static_cast<float>((value >> 8) & 0xFF) / 255.0f,
                static_cast<float>(value & 0xFF) / 255.0f, alpha);
}

// Draw lists take ImGui's packed colour, whose channel order differs from 0xRRGGBB by default, so
// a table value must pass through here first. The style's global alpha is not applied.
ImU32 rgb(u32 value, float alpha) { return ImGui::ColorConvertFloat4ToU32(rgb_vec(value, alpha)); }

// Starts from a fresh ImGuiStyle, so a second call does not scale sizes that were already scaled.
// The dark preset goes in before the table, which overrides only its own entries.
void apply_overlay_style(ImGuiStyle& style, float scale) {
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(16, 14);
  style.WindowRounding = 10;
  style.WindowBorderSize = 2;
  style.WindowTitleAlign = ImVec2(0.5f, 0.5f);
  style.ChildRounding = 8;
  style.ChildBorderSize = 0;
  style.PopupRounding = 8;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(10, 6);
  style.FrameRounding = 6;
  style.FrameBorderSize = 1;
  style.ItemSpacing = ImVec2(10, 8);
  style.ItemInnerSpacing = ImVec2(8, 6);
  style.ScrollbarSize = 12;
  style.ScrollbarRounding = 8;
  style.GrabMinSize = 12;
  style.GrabRounding = 6;
  style.TabRounding = 6;
  for (const StyleColour& c : kColours) style.Colors[c.colour] = rgb_vec(c.value, c.alpha);
  // Has to follow the sizes it multiplies. Results are rounded down: at a scale of 1.25 a rounding
  // of 6 becomes 7, not 7.5.
  style.ScaleAllSizes(scale);
  // Scaled as ImGui scales its paddings; lines keep their width, as the borders do.
  g_separator_text.border = 1.0f;
  // At a scale of 1.3 the padding is floor(5.2) = 5 pixels above and below the text.
  g_separator_text.padding = ImVec2(0.0f, std::floor(4.0f * scale));
}

const SeparatorTextStyle& separator_text_style() { return g_separator_text; }

// Entry 1 is the first heading size, because add_overlay_fonts adds the base size before it;
// reordering the fonts there changes what headings use. An atlas with a single font falls back to
// the current one.
ImFont* heading_font() {
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas->Fonts.Size > 1 ? atlas->Fonts[1] : ImGui::GetFont();
}

// A null hook turns reporting off. `user` is handed back untouched with each report, so it must
// stay valid while the hook is set.
void set_ui_item_hook(UiItemHook hook, void* user) {
  g_item_hook = hook;
  g_item_hook_user = user;
}

// The rectangle is in screen coordinates, top left to bottom right. `name` only views the caller's
// text, so a hook that keeps it has to copy it.
void report_ui_item(std::string_view name, ImVec2 min, ImVec2 max) {
  if (g_item_hook != nullptr) g_item_hook(name, min, max, g_item_hook_user);
}

// Goes right after the item it explains, since SameLine puts the mark on that item's line.
void help_marker(std::string_view text) {
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  // Reported before the hover test, so the mark is known in frames that show no tooltip.
  report_ui_item("(?)", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  // The width follows the font: 30 times a size of 17 wraps at 510 pixels.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
  // The end is passed because a string_view need not be terminated by a zero.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void section_heading(std::string_view title) {
  ImGui::Spacing();
  // A separator with its text in it, drawn by hand: the text at the left after the
  // padding, the line from after it to the right edge, through the middle.
  const ImGuiStyle& style = ImGui::GetStyle();
  const SeparatorTextStyle& sep = separator_text_style();
  const char* begin = title.data();
  const char* end = title.data() + title.size();
  // With the last argument true, text from "##" on is not measured, so a title that is empty or
  // starts with "##" has no width and gets a plain line below.
  const ImVec2 text = ImGui::CalcTextSize(begin, end, true);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // In a region narrower than the text the heading still takes the text's width and both paddings.
  const float right = pos.x + std::max(ImGui::GetContentRegionAvail().x, text.x + sep.padding.x * 2.0f);
  const float height = std::max(text.y + sep.padding.y * 2.0f, sep.border);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Adding 0.99999 before the floor rounds up to whole pixels. For text 17 high with a padding of
  // 4 the height is 25: the text starts 4 below the top, and from a y of 100 the line falls at
  // floor(113.49999) = 113.
  const ImVec2 text_pos(pos.x + sep.padding.x, pos.y + std::floor((height - text.y) * 0.5f + 0.99999f));
  const float line_y = std::floor(pos.y + height * 0.5f + 0.99999f);
  const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
  if (text.x > 0.0f) {
    const float line_x = text_pos.x + text.x + style.ItemSpacing.x;
    // Text that reaches the right edge leaves no room for a line, and none is drawn.
    if (right > line_x && sep.border > 0.0f) list->AddLine(ImVec2(line_x, line_y), ImVec2(right, line_y), line, sep.border);
    list->AddText(text_pos, ImGui::GetColorU32(ImGuiCol_TextDisabled), begin, end);
  } else if (sep.border > 0.0f) {
    list->AddLine(ImVec2(pos.x, line_y), ImVec2(right, line_y), line, sep.border);
  }
  // Draw list calls take no room in the layout; the Dummy moves the cursor past the heading.
  ImGui::Dummy(ImVec2(right - pos.x, height));
  report_ui_item(title, pos, ImVec2(right, pos.y + height));
}

// The font is pushed before measuring, so the band fits the heading's line height plus 4 scaled
// pixels above and below: a line of 22 at a scale of 1 gives 30.
void page_header(std::string_view title, float scale) {
  ImGui::PushFont(heading_font());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size(ImGui::GetContentRegionAvail().x, ImGui::GetTextLineHeight() + 8.0f * scale);
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 left = rgb(0xE3F3D3);
  // The same colour at zero opacity, so the band fades out without drifting towards black.
  const ImU32 faded = rgb(0xE3F3D3, 0.0f);
  // The corners run clockwise from the top left, so both left ones are solid and both right ones
  // clear.
  list->AddRectFilledMultiColor(pos, end, left, faded, faded, left);
  list->AddLine(ImVec2(pos.x, end.y), end, rgb(0x59BA41, 0.6f), scale);
  list->AddText(ImVec2(pos.x + 10.0f * scale, pos.y + 4.0f * scale), rgb(kGoodTextColour), title.data(),
                title.data() + title.size());
  ImGui::PopFont();
  // The item spacing after the band is the Dummy's own.
  ImGui::Dummy(size);
  report_ui_item(title, pos, end);
}

// The five colours apply to this button alone; the count in PopStyleColor has to match the pushes,
// or later items would inherit them.
bool warning_button(const char* label, const ImVec2& size) {
  ImGui::PushStyleColor(ImGuiCol_Button, rgb_vec(kAccentColour));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb_vec(0xF5843C));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb_vec(0xC9541A));
  ImGui::PushStyleColor(ImGuiCol_Border, rgb_vec(0xC9541A));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(0xFFFFFF));
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleColor(5);
  report_ui_item(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  return pressed;
}

// The shape is laid out on a 256 by 256 grid and scaled by `u`: at a size of 64 a radius of 41
// becomes 10.25. It only adds to `list`, so the caller reserves the room in the layout.
void draw_logo(ImDrawList* list, ImVec2 top_left, float size) {
  const float u = size / 256.0f;
  auto at = [&](float x, float y) { return ImVec2(top_left.x + x * u, top_left.y + y * u); };
  const ImU32 white = IM_COL32_WHITE;
  // Marks where the logo's vertices begin, so the gradient at the end leaves earlier drawing in
  // the list alone.
  const int first = list->VtxBuffer.Size;
  // The pad: one convex shape traced by three arcs.
  constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;
  // Each arc starts at the angle where the one before ended, and 3.8812 is -2.4020 plus a full
  // turn, so the straight edges between the circles meet them without a corner.
  list->PathArcTo(at(128, 147), 41 * u, -2.4020f, -0.7396f);
  list->PathArcTo(at(180, 204), 41 * u, -0.7396f, kHalfPi);
  list->PathArcTo(at(76, 204), 41 * u, kHalfPi, 3.8812f);
  list->PathFillConvex(white);
  // The four toes, leaning outwards.
  fill_rotated_ellipse(list, at(38, 96), ImVec2(29 * u, 38 * u), -30.0f, white);
  fill_rotated_ellipse(list, at(93, 49), ImVec2(29 * u, 38 * u), -10.0f, white);
  fill_rotated_ellipse(list, at(163, 49), ImVec2(29 * u, 38 * u), 10.0f, white);
  fill_rotated_ellipse(list, at(218, 96), ImVec2(29 * u, 38 * u), 30.0f, white);
  // Replaces the white with a vertical gradient but keeps each vertex's alpha, and with it the
  // smoothed edges. It runs from about the top of the upper toes (49 - 38 = 11) to the bottom of
  // the pad (204 + 41 = 245).
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, first, list->VtxBuffer.Size, at(0, 11), at(0, 245),
                                                rgb(0xF7913A), rgb(0xDF5A18));
  report_ui_item("logo", top_left, ImVec2(top_left.x + size, top_left.y + size));
}

// `index` is written only when an item is picked; picking the current one again also returns true.
// An index outside the list shows an empty preview and marks no item.
bool choice_combo(const char* label, int& index, const std::vector<std::string>& items) {
  // The sign is tested before the cast, which would turn -1 into a huge number.
  const bool inside = index >= 0 && static_cast<std::size_t>(index) < items.size();
  const char* preview = inside ? items[static_cast<std::size_t>(index)].c_str() : "";
  // The combo's frame, before its popup becomes the current window.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Covers the frame only; the label to its right is left out.
  const ImVec2 end(pos.x + ImGui::CalcItemWidth(), pos.y + ImGui::GetFrameHeight());
  bool changed = false;
  if (ImGui::BeginCombo(label, preview)) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool selected = static_cast<int>(i) == index;
      // Ids by position keep items with equal texts apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(items[i].c_str(), selected)) {
        index = static_cast<int>(i);
        changed = true;
      }
      ImGui::PopID();
      // Puts keyboard and pad navigation on the current choice when the list opens.
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  // Outside the block, so the combo is reported whether its list is open or closed.
  report_ui_item(label, pos, end);
  return changed;
}

}  // namespace mvale
