#pragma once
// The look both programs' ImGui windows share (the game's settings overlay and the
// installer): the light, warm style and the small drawing helpers the pages are made of.
// Everything here draws into the current ImGui window of the current context.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace mvale {

// 0xRRGGBB with an alpha of 0 to 1, as ImGui's packed colour.
ImU32 rgb(u32 rgb, float alpha = 1.0f);
ImVec4 rgb_vec(u32 rgb, float alpha = 1.0f);

// Colours the pages use beyond the style's own.
inline constexpr u32 kWarningTextColour = 0xC03A22;  // a warning notice
inline constexpr u32 kGoodTextColour = 0x3A8A26;     // any other notice, the page titles
inline constexpr u32 kAmberTextColour = 0xB5650D;    // "restart to apply"
inline constexpr u32 kAccentColour = 0xEB6920;

// The overlay style over ImGui's dark preset, every size then scaled by `scale`.
void apply_overlay_style(ImGuiStyle& style, float scale);

// What this ImGui lacks in its style record: the separator heading's line and padding,
// as apply_overlay_style last set them.
struct SeparatorTextStyle {
  float border = 1.0f;
  ImVec2 padding{0.0f, 4.0f};
};
const SeparatorTextStyle& separator_text_style();

// The atlas's heading font at 1.3 times the base size (the second font added), or the
// current font when the atlas has no such font.
ImFont* heading_font();

// A dimmed "(?)" on the same line; hovering it shows `text` wrapped at 30 font sizes.
void help_marker(std::string_view text);
// A spacing line, then a separator line with `title` in it, in the dimmed text colour.
void section_heading(std::string_view title);
// The page's green band with its title, as wide as the content region left.
void page_header(std::string_view title, float scale);
// A button in the accent colours with white text.
bool warning_button(const char* label, const ImVec2& size = ImVec2(0, 0));
// The program's logo into the square at `top_left`, `size` across.
void draw_logo(ImDrawList* draw_list, ImVec2 top_left, float size);
// A combo box over `items`; picking one stores its index. The preview is empty when
// `index` is outside the list.
bool choice_combo(const char* label, int& index, const std::vector<std::string>& items);

// Tests see where the helpers drew: each helper reports the name it drew under and its
// rectangle in screen pixels. No hook is set outside tests.
using UiItemHook = void (*)(std::string_view name, ImVec2 min, ImVec2 max, void* user);
void set_ui_item_hook(UiItemHook hook, void* user);
// For drawing code beside the helpers that wants its rectangles seen the same way.
void report_ui_item(std::string_view name, ImVec2 min, ImVec2 max);

}  // namespace mvale
