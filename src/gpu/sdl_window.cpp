/*
 * Joins SDL's windows to the Vulkan context: window_vulkan_options bundles the extension names and
 * the surface callback that init_vulkan uses for a first window, and the same callback serves
 * further windows.
 */
#include "gpu/sdl_window.h"

// The Vulkan handle types come from the Vulkan headers, not from SDL's own copies.
#define NO_SDL_VULKAN_TYPEDEFS
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include "common/failure.h"

namespace mvale {

SDL_Window* create_vulkan_window(const char* title, s32 width, s32 height, bool hidden) {
  const u32 flags =
      SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (hidden ? SDL_WINDOW_HIDDEN : 0u);
  SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
  if (window == nullptr) fail("SDL could not create the game window: {}", SDL_GetError());
  return window;
}

std::vector<std::string> window_instance_extensions(SDL_Window* window) {
  unsigned count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr))
    fail("SDL could not name the window's Vulkan instance extensions: {}", SDL_GetError());
  std::vector<const char*> names(count);
  if (!SDL_Vulkan_GetInstanceExtensions(window, &count, names.data()))
    fail("SDL could not name the window's Vulkan instance extensions: {}", SDL_GetError());
  // Copies the names into owned strings, and only as many as the second call reported.
  return {names.begin(), names.begin() + count};
}

VkSurfaceKHR create_window_surface(VkInstance instance, void* window) {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!SDL_Vulkan_CreateSurface(static_cast<SDL_Window*>(window), instance, &surface))
    fail("SDL could not create the window's Vulkan surface: {}", SDL_GetError());
  return surface;
}

VulkanOptions window_vulkan_options(SDL_Window* window, bool validation) {
  // create_window_surface casts surface_user back to SDL_Window*, so the window must live until
  // init_vulkan has run the callback.
  return {.validation = validation,
          .instance_extensions = window_instance_extensions(window),
          .create_surface = create_window_surface,
          .surface_user = window};
}

void destroy_window_surface(VkSurfaceKHR surface) {
  // After shutdown_vulkan the context holds no instance to destroy a surface with, so a call then
  // does nothing.
  if (surface == VK_NULL_HANDLE || !vulkan_initialised()) return;
  vkDestroySurfaceKHR(vulkan_context().instance, surface, nullptr);
}

void window_pixel_size(SDL_Window* window, s32& width, s32& height) {
  int w = 0;
  int h = 0;
  // On a high-density display this exceeds the size given to create_vulkan_window: 1280 points at
  // scale 2 give 2560 pixels.
  SDL_Vulkan_GetDrawableSize(window, &w, &h);
  width = w;
  height = h;
}

}  // namespace mvale
