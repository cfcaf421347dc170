/*
 * Checks the overlay's style, fonts and drawing helpers by laying out ImGui frames and reading the
 * geometry back, with no window or GPU. The fixture builds a context and a font atlas, then
 * installs a hook that files each reported rectangle in a map under its name. Its tests call
 * begin, draw, call end, and compare the map's entries with cursor positions and text heights
 * taken inside the frame. The style test needs no context and works on plain ImGuiStyle values.
 */
#include "host_ui/imgui/overlay_ui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <map>
#include <string>

#include "host_ui/imgui/overlay_layer.h"

namespace mvale {
namespace {

struct Rect {
  ImVec2 min;
  ImVec2 max;
};

// An ImGui context without a backend: the overlay's fonts in a built atlas, a display,
// and the rectangles the helpers report.
class HeadlessUi : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // A null name keeps ImGui from loading or saving a settings file, so no window state carries
    // over between runs.
    io.IniFilename = nullptr;
    // With no platform backend, the test must supply the display size and frame time that NewFrame
    // checks.
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    add_overlay_fonts(*io.Fonts, overlay_font_file());
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Asking for the pixels builds the atlas, which NewFrame needs; the pixels themselves go
    // unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    set_ui_item_hook(
        [](std::string_view name, ImVec2 min, ImVec2 max, void* user) {
          (*static_cast<std::map<std::string, Rect>*>(user))[std::string(name)] = {min, max};
        },
        &items);
  }
  void TearDown() override {
    // The hook holds a pointer to items, so it is cleared before the fixture goes away.
    set_ui_item_hook(nullptr, nullptr);
    ImGui::DestroyContext();
  }
  void begin(float scale) {
    // Style and font scale come before NewFrame, which works out the frame's font size from them.
    apply_overlay_style(ImGui::GetStyle(), scale);
    ImGui::GetIO().FontGlobalScale = scale;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoSavedSettings);
  }
  void end() {
    ImGui::End();
    ImGui::Render();
  }
  // Keyed by reported name: a second report under the same name replaces the first.
  std::map<std::string, Rect> items;
};

TEST(OverlayStyle, SetsItsSizesAndColoursAndScalesTheSizes) {
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  for (const float scale : {1.0f, 2.0f}) {
    // A fresh style for each scale, so the padding of 32 at scale 2 does not build on the 16 of
    // scale 1.
    ImGuiStyle style;
    apply_overlay_style(style, scale);
    EXPECT_EQ(style.WindowPadding.x, 16 * scale);
    EXPECT_EQ(style.WindowPadding.y, 14 * scale);
    EXPECT_EQ(style.FramePadding.y, 6 * scale);
    EXPECT_EQ(style.ItemSpacing.x, 10 * scale);
    EXPECT_EQ(style.WindowRounding, 10 * scale);
    EXPECT_EQ(style.WindowBorderSize, 2);  // borders are no sizes ImGui scales
    EXPECT_EQ(style.WindowTitleAlign.x, 0.5f);
    EXPECT_EQ(separator_text_style().padding.y, 4 * scale);
    EXPECT_EQ(separator_text_style().border, 1);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]), rgb(0x493820));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_PopupBg]), rgb(0xFFFDF7, 0.99f));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TabActive]), rgb(0xFFFFFF));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_NavHighlight]), rgb(0xEB6920));
    EXPECT_EQ(style.Colors[ImGuiCol_ChildBg].w, 0.0f);
    // Colours the overlay leaves alone keep the dark preset's.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_PlotLines]),
              ImGui::ColorConvertFloat4ToU32(dark.Colors[ImGuiCol_PlotLines]));
  }
}

TEST_F(HeadlessUi, PageHeaderIsABandOfTheHeadingFontAndTheCursorGoesOnBelowIt) {
  for (const float scale : {1.0f, 2.0f}) {
    begin(scale);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    page_header("Display", scale);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // Text height follows the current font, so the heading font is pushed for the measurement and
    // popped before the frame ends.
    ImGui::PushFont(heading_font());
    const float line = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    end();
    const Rect band = items.at("Display");
    EXPECT_EQ(band.min.x, start.x);
    EXPECT_EQ(band.min.y, start.y);
    EXPECT_FLOAT_EQ(band.max.x - band.min.x, width);
    // At scale 1 the line is 22.1 high and the band 30.1; at scale 2 they are 44.2 and 60.2.
    EXPECT_FLOAT_EQ(band.max.y - band.min.y, line + 8 * scale);
    EXPECT_FLOAT_EQ(line, 17 * 1.3f * scale);  // the atlas's second font, at the UI scale
    // ImGui keeps its cursor on whole pixels.
    EXPECT_NEAR(after.y, band.max.y + ImGui::GetStyle().ItemSpacing.y, 1.0f);
  }
}

TEST_F(HeadlessUi, SectionHeadingIsItsTextWithThePaddingAboveAndBelow) {
  begin(1.0f);
  ImGui::TextUnformatted("above");
  // The cursor already stands one item spacing below the text, so the spacing expected further
  // down is a second one.
  const float above = ImGui::GetCursorScreenPos().y;
  section_heading("Sound");
  const float text = ImGui::GetTextLineHeight();
  end();
  const Rect heading = items.at("Sound");
  // A spacing line first.
  EXPECT_FLOAT_EQ(heading.min.y, above + ImGui::GetStyle().ItemSpacing.y);
  EXPECT_FLOAT_EQ(heading.max.y - heading.min.y, text + 8);
}

TEST_F(HeadlessUi, TheLogoStaysInItsSquareShadedFromTopToBottom) {
  begin(1.0f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The window's list may already hold vertices, so only those added between the two sizes belong
  // to the logo.
  const int first = list->VtxBuffer.Size;
  draw_logo(list, ImVec2(100, 50), 256);
  const int last = list->VtxBuffer.Size;
  ASSERT_GT(last - first, 100);
  const ImDrawVert* top = nullptr;
  const ImDrawVert* bottom = nullptr;
  for (int i = first; i < last; ++i) {
    const ImDrawVert& v = list->VtxBuffer[i];
    // The square spans 100 to 356 across and 50 to 306 down; one pixel more on each side allows
    // for the anti-aliasing fringe.
    EXPECT_GE(v.pos.x, 99.0f);
    EXPECT_LE(v.pos.x, 357.0f);
    EXPECT_GE(v.pos.y, 49.0f);
    EXPECT_LE(v.pos.y, 307.0f);
    if (top == nullptr || v.pos.y < top->pos.y) top = &v;
    if (bottom == nullptr || v.pos.y > bottom->pos.y) bottom = &v;
  }
  end();
  // Opaque vertices take the gradient's colour at their height: orange at the toes, red
  // at the pad; the fringe's vertices keep their transparency.
  const auto red = [](ImU32 c) { return static_cast<int>(c & 0xFF); };
  // ImGui's default packing keeps red in the lowest byte and green in the next.
  const auto green = [](ImU32 c) { return static_cast<int>((c >> 8) & 0xFF); };
  EXPECT_NEAR(red(top->col), 0xF7, 3);
  // Green falls by 55 over the gradient and red by only 24, so green gets the wider tolerance.
  EXPECT_NEAR(green(top->col), 0x91, 8);
  EXPECT_NEAR(red(bottom->col), 0xDF, 3);
  EXPECT_NEAR(green(bottom->col), 0x5A, 8);
  EXPECT_EQ(items.at("logo").max.x, 356.0f);
}

TEST_F(HeadlessUi, WarningButtonAndHelpMarkerReportWhereTheyDrew) {
  begin(1.0f);
  ImGui::TextUnformatted("Volume");
  help_marker("How loud the game plays.");
  // No mouse or key input is fed to the context, so the button cannot be pressed.
  const bool pressed = warning_button("Close", ImVec2(120, 0));
  end();
  EXPECT_FALSE(pressed);
  const Rect close = items.at("Close");
  EXPECT_FLOAT_EQ(close.max.x - close.min.x, 120);
  EXPECT_TRUE(items.contains("(?)"));
  // On the same line as the text before it.
  EXPECT_LT(items.at("(?)").min.y, close.min.y);
}

}  // namespace
}  // namespace mvale
