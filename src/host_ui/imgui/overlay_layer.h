#pragma once
// Dear ImGui over one window, drawn by the presenter after the screens. The main thread
// feeds SDL events and starts each frame; the presenter thread builds it, runs the
// program's UI code, renders it and records its drawing. One mutex makes the two
// strictly alternate, and SDL's clipboard is only touched on the main thread: it is
// read when a paste key is pressed, and a copy waits until the next main-thread call.
#include <SDL.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/types.h"
#include "gpu/presenter.h"
#include "gpu/vulkan.h"

namespace mvale {

// The pads as the program reads them, as ImGui's navigation inputs (0 to 1): this
// ImGui's SDL backend would open a pad of its own every frame.
struct PadNavigation {
  bool connected = false;
  float inputs[ImGuiNavInput_COUNT] = {};
};

// The text size of the overlay at a UI scale of 1, and the larger sizes its headings use.
inline constexpr float kOverlayFontSize = 17.0f;
inline constexpr float kOverlayHeadingScales[2] = {1.3f, 1.55f};

// Adds the overlay's three fonts to `atlas`: `ttf` at the base size and at each heading
// size when its file status can be read, else ImGui's built-in font at the same sizes.
// Returns whether `ttf` was used.
bool add_overlay_fonts(ImFontAtlas& atlas, const std::filesystem::path& ttf);

// The font file the overlay asks for first.
std::filesystem::path overlay_font_file();

// What the Vulkan backend calls with each result it gets: a negative one throws
// "Dear ImGui's Vulkan backend got VkResult {}".
void check_imgui_vk_result(VkResult result);

class OverlayLayer : public PresenterOverlay {
 public:
  // Touches nothing of ImGui: it comes up with the first feed_event or begin_frame.
  OverlayLayer(SDL_Window* window, std::function<void(float)> draw_ui, std::function<bool()> wanted);
  // Releases the layer's own Vulkan objects; ImGui itself goes down in shutdown.
  ~OverlayLayer() override;
  OverlayLayer(const OverlayLayer&) = delete;
  OverlayLayer& operator=(const OverlayLayer&) = delete;

  // Main thread.
  void feed_event(const SDL_Event& event);
  // `pads`: the pads' navigation for this frame; none when no pad drives the overlay.
  void begin_frame(const PadNavigation* pads = nullptr);
  void clear_input();
  // After the presenter thread ended; a second call does nothing.
  void shutdown();

  // Presenter thread.
  bool prepare_frame(VkFormat format, u32 image_count) override;
  void record_draw(VkCommandBuffer commands, VkImageView view, VkExtent2D extent, u64 swap_chain_generation) override;

  // For tests: whether ImGui and its Vulkan backend are up, and what the backend was
  // made for.
  bool imgui_up() const { return imgui_up_; }
  bool vulkan_up() const { return vulkan_up_; }
  VkFormat vulkan_format() const { return static_cast<VkFormat>(vulkan_format_); }
  u32 vulkan_image_count() const { return vulkan_image_count_; }
  size_t framebuffer_count() const { return framebuffers_.size(); }

 private:
  static const char* get_clipboard_text(void* user);
  static void set_clipboard_text(void* user, const char* text);

  void init();
  void init_vulkan_backend(VkFormat format, u32 image_count);
  void upload_fonts();
  void shutdown_vulkan_backend();
  void destroy_framebuffers();
  void flush_pending_copy();

  SDL_Window* window_;
  std::function<void(float)> draw_ui_;
  std::function<bool()> wanted_;
  std::mutex mutex_;
  bool imgui_up_ = false;
  bool vulkan_up_ = false;
  bool frame_pending_ = false;
  s32 vulkan_format_ = 0;
  std::string clipboard_text_;
  std::optional<std::string> pending_copy_;

  // The Vulkan backend draws inside a render pass of its own over the presenter's image,
  // which it loads and stores and leaves in the layout it found.
  u32 vulkan_image_count_ = 0;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  std::map<VkImageView, VkFramebuffer> framebuffers_;
  u64 framebuffer_generation_ = 0;
};

}  // namespace mvale
