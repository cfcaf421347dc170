// The headless harness itself, on plain ImGui items: what it reports about a frame
// must be what ImGui did in it.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "overlay_harness.h"

namespace mvale::test {
namespace {

// What the drawn items act on. ImGui keeps no copy of these values between frames: draw_items
// passes their addresses in every frame and the tests read the results here, so an Items has to
// outlive the frames that draw it.
struct Items {
  int presses = 0;
  bool check = false;
  float speed = 55.0f;
  char name[16] = "Player";
  int choice = 0;
  bool locked = true;
  // -1 stands for no row pressed, since 0 is a real row.
  int removed = -1;
  float level = 0.5f;
};

void draw_items(Items& items) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 1000));
  ImGui::Begin("Test", nullptr, ImGuiWindowFlags_NoSavedSettings);
  if (ImGui::Button("Press")) ++items.presses;
  ImGui::Checkbox("Check", &items.check);
  // Ctrl+click can enter a value beyond a slider's range; AlwaysClamp is what turns a typed 400
  // into 300.
  ImGui::SliderFloat("Speed", &items.speed, 1.0f, 300.0f, "%.0f px/s", ImGuiSliderFlags_AlwaysClamp);
  ImGui::InputText("Name", items.name, sizeof(items.name));
  const char* choices[] = {"First", "Second", "Third"};
  // ImGui names a combo's list by its popup depth, not by its label, so this combo and the locked
  // one both open as ##Combo_00.
  ImGui::Combo("Choice", &items.choice, choices, 3);
  ImGui::BeginDisabled(items.locked);
  ImGui::Combo("Locked", &items.choice, choices, 3);
  ImGui::EndDisabled();
  ImGui::ProgressBar(items.level, ImVec2(200, 0), "Meter");
  ImGui::BeginChild("inner", ImVec2(0, 200));
  for (int row = 0; row < 3; ++row) {
    // The three buttons share one label. The pushed row number keeps their IDs apart and is what a
    // path entry such as #1 matches.
    ImGui::PushID(row);
    if (ImGui::SmallButton("Remove")) items.removed = row;
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::End();
}

TEST(OverlayHarness, FindsItemsByLabelAndDrivesThemAsAPlayerWould) {
  Items items;
  OverlayHarness ui([&] { draw_items(items); });
  ui.frame();

  // exists() is no passive look: it moves the navigation focus and runs up to two frames. An
  // unknown window ends it before any frame.
  EXPECT_TRUE(ui.exists({"Test", "Press"}));
  EXPECT_FALSE(ui.exists({"Test", "Pressed"}));
  EXPECT_FALSE(ui.exists({"Nowhere", "Press"}));

  const ImRect press = ui.rect({"Test", "Press"});
  EXPECT_GT(press.GetWidth(), 10.0f);
  EXPECT_LT(press.Min.y, ui.rect({"Test", "Check"}).Min.y);

  ui.click({"Test", "Press"});
  EXPECT_EQ(items.presses, 1);
  ui.click({"Test", "Press"});
  EXPECT_EQ(items.presses, 2);
  ui.activate({"Test", "Check"});
  EXPECT_TRUE(items.check);

  // Ctrl+click types into a slider; the slider clamps what is typed.
  ui.type_into_slider({"Test", "Speed"}, "400");
  EXPECT_EQ(items.speed, 300.0f);
  ui.type_into_slider({"Test", "Speed"}, "12");
  EXPECT_EQ(items.speed, 12.0f);
  // A drag to the far left stops at the minimum.
  const ImRect speed = ui.rect({"Test", "Speed"});
  // The target lies 50 pixels left of the slider. A held slider keeps following the mouse outside
  // its own rectangle, and its value stops at 1.
  ui.drag(speed.GetCenter(), ImVec2(speed.Min.x - 50, speed.GetCenter().y));
  EXPECT_EQ(items.speed, 1.0f);

  ui.click({"Test", "Name"});
  // End puts the cursor behind the last letter wherever the click landed, so the text is appended.
  ui.press_key(SDL_SCANCODE_END);
  ui.type_text("é!");
  ui.press_key(SDL_SCANCODE_RETURN);
  // The result takes 9 bytes in UTF-8 (é is two) and a terminator, which fits the 16 of the
  // buffer.
  EXPECT_STREQ(items.name, "Playeré!");

  // A combo opens and an entry of its list is chosen, by mouse and by activation.
  ui.click({"Test", "Choice"});
  EXPECT_TRUE(ui.window_open("##Combo_00"));
  ui.click({"##Combo_00", "#2", "Third"});
  EXPECT_EQ(items.choice, 2);
  EXPECT_FALSE(ui.window_open("##Combo_00"));
  ui.activate({"Test", "Choice"});
  ui.activate({"##Combo_00", "#1", "Second"});
  EXPECT_EQ(items.choice, 1);
  EXPECT_FALSE(ui.window_open("##Combo_00"));

  // A disabled combo does not open; enabled, it does.
  ui.click({"Test", "Locked"});
  EXPECT_FALSE(ui.window_open("##Combo_00"));
  // The draw callback holds items by reference, so the next frame already draws the combo enabled.
  items.locked = false;
  ui.click({"Test", "Locked"});
  EXPECT_TRUE(ui.window_open("##Combo_00"));
  ui.press_key(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(ui.window_open("##Combo_00"));

  // Rows pushed by ID in a child window.
  ui.click({"Test/inner", "#1", "Remove"});
  EXPECT_EQ(items.removed, 1);
}

TEST(OverlayHarness, KeepsTheTextAndColoursOfTheLastFrame) {
  Items items;
  OverlayHarness ui([&] { draw_items(items); });
  ui.frame();
  // A reference to the harness's own string, which the next frame clears and refills: all
  // positions are looked up before frame() runs again.
  const std::string& text = ui.text();
  const size_t press = text.find("Press");
  const size_t check = text.find("Check");
  const size_t speed = text.find("55 px/s");
  const size_t meter = text.find("Meter");
  ASSERT_NE(press, std::string::npos) << text;
  EXPECT_LT(press, check);
  EXPECT_LT(check, speed);
  EXPECT_LT(speed, meter);
  EXPECT_NE(text.find("First"), std::string::npos);

  // Looked up in the current context's style, which is the one the harness made current.
  const ImU32 fill = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
  EXPECT_TRUE(ui.drew_colour(fill, ImRect(0, 0, 600, 1000)));
  EXPECT_FALSE(ui.drew_colour(fill, ImRect(0, 0, 600, 50)));
  // At level 0 the bar has no filled part. That the colour then disappears from the whole window
  // shows that it came from the bar.
  items.level = 0.0f;
  ui.frame();
  EXPECT_FALSE(ui.drew_colour(fill, ImRect(0, 0, 600, 1000)));
}

TEST(OverlayHarness, TheWheelScrollsWhatTheMouseIsOver) {
  OverlayHarness ui([] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 300));
    ImGui::Begin("Test", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::BeginChild("list", ImVec2(0, 120));
    for (int row = 0; row < 40; ++row) {
      ImGui::PushID(row);
      ImGui::Button("Row");
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::End();
  });
  ui.frame();
  const std::vector<std::string> last = {"Test/list", "#39", "Row"};
  const ImRect area = ui.visible_area("Test/list");
  EXPECT_GT(area.GetHeight(), 50.0f);
  // The false matters here and below: by default rect() scrolls the item into view itself, and the
  // wheel would prove nothing.
  EXPECT_FALSE(area.Contains(ui.rect(last, false)));
  // Far more clicks than 40 rows need; ImGui stops the scrolling at the end of the list.
  ui.wheel(area.GetCenter(), -100);
  EXPECT_TRUE(area.Contains(ui.rect(last, false)));
}

}  // namespace
}  // namespace mvale::test
