#pragma once
// The installer's pages in an ImGui context of their own, without a backend: the
// overlay's fonts and style at scale 1 and the window's size, as the window draws them
// under Xvfb. The pages report where their rows and buttons are, by name; a click is a
// press and a release over them, two passes apart, as a mouse gives it.
#include <imgui.h>

#include <map>
#include <string>

#include "host_ui/imgui/overlay_layer.h"
#include "host_ui/imgui/overlay_ui.h"
#include "setup/installer_pages.h"

namespace mvale::testing_support {

struct UiRect {
  ImVec2 min;
  ImVec2 max;
  ImVec2 centre() const { return ImVec2((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f); }
};

class HeadlessInstaller {
 public:
  explicit HeadlessInstaller(ImVec2 size = ImVec2(760, 560)) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60.0f;
    apply_overlay_style(ImGui::GetStyle(), 1.0f);
    add_overlay_fonts(*io.Fonts, overlay_font_file());
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Enter, for the typed rows.
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    set_ui_item_hook(
        [](std::string_view name, ImVec2 min, ImVec2 max, void* user) {
          (*static_cast<std::map<std::string, UiRect>*>(user))[std::string(name)] = {min, max};
        },
        &items);
  }
  ~HeadlessInstaller() {
    set_ui_item_hook(nullptr, nullptr);
    ImGui::DestroyContext();
  }
  HeadlessInstaller(const HeadlessInstaller&) = delete;
  HeadlessInstaller& operator=(const HeadlessInstaller&) = delete;

  // One pass: what the pages report replaces what the last pass reported.
  void pass(setup::InstallerState& state) {
    items.clear();
    ImGui::NewFrame();
    setup::draw_installer(state, 1.0f);
    ImGui::Render();
  }

  // Puts the mouse over `name` for a pass; false when the pages show no such item.
  bool hover(setup::InstallerState& state, const std::string& name) {
    pass(state);
    const auto found = items.find(name);
    if (found == items.end()) return false;
    ImGui::GetIO().MousePos = found->second.centre();
    pass(state);
    return true;
  }

  // Hovers `name`, presses and releases over it; false when the pages show no such item.
  bool click(setup::InstallerState& state, const std::string& name) {
    if (!hover(state, name)) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    pass(state);
    io.MouseDown[0] = false;
    pass(state);
    return true;
  }

  // Types `text` into the focused row and presses Enter.
  void type_and_enter(setup::InstallerState& state, const char* text) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharactersUTF8(text);
    pass(state);
    io.KeysDown[kEnterKey] = true;
    pass(state);
    io.KeysDown[kEnterKey] = false;
    pass(state);
  }

  std::map<std::string, UiRect> items;

 private:
  static constexpr int kEnterKey = 13;
};

}  // namespace mvale::testing_support
