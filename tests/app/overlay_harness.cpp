#include "overlay_harness.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "host_ui/imgui/overlay_layer.h"
#include "host_ui/imgui/overlay_ui.h"

namespace mvale::test {
namespace {

constexpr float kFrameSeconds = 1.0f / 60.0f;

std::string path_text(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& part : path) text += (text.empty() ? "" : " > ") + part;
  return text;
}

}  // namespace

OverlayHarness::OverlayHarness(std::function<void()> draw, ImVec2 size) : draw_(std::move(draw)) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  io.DisplaySize = size;
  io.DeltaTime = kFrameSeconds;
  // Clicks of a test come a few frames apart; none of them is meant as a double click.
  io.MouseDoubleClickTime = 0.0f;
  // Keys by SDL scancode, as the SDL backend maps them.
  const std::pair<ImGuiKey, int> keys[] = {
      {ImGuiKey_Tab, SDL_SCANCODE_TAB},
      {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
      {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
      {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
      {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
      {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
      {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
      {ImGuiKey_Home, SDL_SCANCODE_HOME},
      {ImGuiKey_End, SDL_SCANCODE_END},
      {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
      {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
      {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
      {ImGuiKey_Space, SDL_SCANCODE_SPACE},
      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
      {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
      {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
      {ImGuiKey_A, SDL_SCANCODE_A},
      {ImGuiKey_C, SDL_SCANCODE_C},
      {ImGuiKey_V, SDL_SCANCODE_V},
      {ImGuiKey_X, SDL_SCANCODE_X},
      {ImGuiKey_Y, SDL_SCANCODE_Y},
      {ImGuiKey_Z, SDL_SCANCODE_Z},
  };
  for (const auto& [key, scancode] : keys) io.KeyMap[key] = scancode;
  apply_overlay_style(ImGui::GetStyle(), 1.0f);
  set_ui_item_hook(&OverlayHarness::record_item, this);
  // The overlay's own fonts (or ImGui's at the same sizes), built with no renderer.
  add_overlay_fonts(*io.Fonts, overlay_font_file());
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

OverlayHarness::~OverlayHarness() {
  set_ui_item_hook(nullptr, nullptr);
  ImGui::DestroyContext(context_);
}

void OverlayHarness::record_item(std::string_view name, ImVec2 min, ImVec2 max, void* user) {
  auto* harness = static_cast<OverlayHarness*>(user);
  harness->reported_.insert_or_assign(std::string(name), ImRect(min, max));
  // The text log went out with a popup or a tooltip that ended: it goes on from here.
  if (!harness->context_->LogEnabled) ImGui::LogToClipboard();
}

std::optional<ImRect> OverlayHarness::reported(std::string_view name) const {
  const auto found = reported_.find(name);
  if (found == reported_.end()) return std::nullopt;
  return found->second;
}

void OverlayHarness::frame() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // ImGui's text log ends with every window that is not a child (a popup, a tooltip, the
  // window itself) and hands what it gathered to the clipboard: that is where it is kept.
  io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<OverlayHarness*>(user)->text_ += text; };
  io.ClipboardUserData = this;
  text_.clear();
  reported_.clear();
  // A backend sets the pads' navigation inputs afresh every frame; ImGui adds the keys'.
  std::copy(std::begin(nav_inputs_), std::end(nav_inputs_), std::begin(io.NavInputs));
  ImGui::NewFrame();
  ImGui::LogToClipboard();
  draw_();
  ImGui::LogFinish();
  ImGui::Render();
}

void OverlayHarness::frames(int count) {
  for (int i = 0; i < count; ++i) frame();
}

ImGuiWindow* OverlayHarness::find_window(std::string_view path) const {
  // A child window is named "{parent}/{name}_{ID}": walk down one name at a time.
  ImGuiContext& g = *context_;
  ImGuiWindow* found = nullptr;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    ImGuiWindow* next = nullptr;
    for (ImGuiWindow* window : g.Windows) {
      const std::string_view candidate = window->Name;
      if (found == nullptr) {
        if (candidate == name) next = window;
      } else if (window->ParentWindow == found) {
        const std::string prefix = std::string(found->Name) + "/" + std::string(name) + "_";
        if (candidate.starts_with(prefix)) next = window;
      }
      if (next != nullptr) break;
    }
    if (next == nullptr) return nullptr;
    found = next;
    start = end + 1;
  }
  return found;
}

ImGuiID OverlayHarness::id(const std::vector<std::string>& path) const {
  if (path.empty()) return 0;
  ImGuiWindow* window = find_window(path.front());
  if (window == nullptr) return 0;
  ImGuiID id = window->ID;
  for (size_t i = 1; i < path.size(); ++i) {
    const std::string& part = path[i];
    int number = 0;
    if (part.size() > 1 && part[0] == '#' &&
        std::from_chars(part.data() + 1, part.data() + part.size(), number).ptr == part.data() + part.size()) {
      id = ImHashData(&number, sizeof(number), id);
    } else {
      id = ImHashStr(part.c_str(), 0, id);
    }
  }
  return id;
}

bool OverlayHarness::exists(const std::vector<std::string>& path) {
  // An item seen by the last frame takes navigation focus in the next one.
  const ImGuiID item = id(path);
  if (item == 0) return false;
  ImGuiContext& g = *context_;
  ImGui::SetCurrentContext(context_);
  // A window that just appeared may still move the focus to its default item: once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ImGuiWindow* window = find_window(path.front());
    if (window == nullptr) return false;
    ImGui::SetFocusID(item, window);
    frame();
    if (g.NavIdIsAlive && g.NavId == item) return true;
  }
  return false;
}

ImRect OverlayHarness::rect(const std::vector<std::string>& path, bool scroll_into_view) {
  if (!exists(path)) {
    ADD_FAILURE() << "no item " << path_text(path);
    return ImRect();
  }
  ImGuiContext& g = *context_;
  auto focused_rect = [&] { return ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]); };
  ImRect r = focused_rect();
  if (scroll_into_view && !g.NavWindow->InnerClipRect.Contains(r)) {
    ImGui::ScrollToRect(g.NavWindow, r);
    frame();
    r = focused_rect();
  }
  return r;
}

ImRect OverlayHarness::visible_area(std::string_view window) const {
  const ImGuiWindow* found = find_window(window);
  return found != nullptr ? found->InnerClipRect : ImRect();
}

void OverlayHarness::move_mouse(ImVec2 position) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MousePos = position;
  frame();
}

void OverlayHarness::click_at(ImVec2 position, bool ctrl) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  move_mouse(position);
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  io.KeyCtrl = false;
}

void OverlayHarness::click(const std::vector<std::string>& path, bool ctrl) {
  const ImRect r = rect(path);
  if (r.GetWidth() <= 0.0f) return;
  click_at(r.GetCenter(), ctrl);
}

void OverlayHarness::wheel(ImVec2 position, float clicks) {
  move_mouse(position);
  ImGui::GetIO().MouseWheel = clicks;
  frame();
}

void OverlayHarness::drag(ImVec2 from, ImVec2 to) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  move_mouse(from);
  io.MouseDown[0] = true;
  frame();
  move_mouse(to);
  io.MouseDown[0] = false;
  frame();
}

void OverlayHarness::type_into_slider(const std::vector<std::string>& path, std::string_view text) {
  click(path, true);
  // The slider's text field selects its whole value when it opens: the text replaces it.
  type_text(text);
  press_key(SDL_SCANCODE_RETURN);
}

void OverlayHarness::activate(const std::vector<std::string>& path) {
  const ImGuiID item = id(path);
  if (item == 0) {
    ADD_FAILURE() << "no window for " << path_text(path);
    return;
  }
  ImGui::SetCurrentContext(context_);
  ImGui::ActivateItem(item);
  frame();
}

void OverlayHarness::key_frame(int scancode, bool down, bool ctrl) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  io.KeysDown[scancode] = down;
  frame();
}

void OverlayHarness::press_key(int scancode, bool ctrl) {
  key_frame(scancode, true, ctrl);
  key_frame(scancode, false, false);
}

void OverlayHarness::type_text(std::string_view text) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
  frame();
}

void OverlayHarness::press_nav(ImGuiNavInput input) {
  nav_inputs_[input] = 1.0f;
  frame();
  nav_inputs_[input] = 0.0f;
  frame();
}

bool OverlayHarness::window_open(std::string_view name) const {
  ImGuiWindow* window = find_window(name);
  if (window == nullptr) return false;
  if ((window->Flags & ImGuiWindowFlags_Popup) == 0) return window->Active;
  // A popup closed by an item of its own was still drawn in that frame.
  for (const ImGuiPopupData& popup : context_->OpenPopupStack) {
    if (popup.Window == window) return true;
  }
  return false;
}

bool OverlayHarness::drew_colour(ImU32 colour, const ImRect& area) const {
  ImGui::SetCurrentContext(context_);
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return false;
  for (int list = 0; list < data->CmdListsCount; ++list) {
    for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
      if (vertex.col == colour && area.Contains(vertex.pos)) return true;
    }
  }
  return false;
}

}  // namespace mvale::test
