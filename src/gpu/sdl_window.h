#pragma once
// SDL2 windows that Vulkan presents to: the window itself, the instance extensions
// its surfaces need, its surfaces and its size in pixels. SDL's video subsystem must
// be initialised before any of these is called.
#include <string>
#include <vector>

#include "common/types.h"
#include "gpu/vulkan.h"
#include "gpu/vulkan_context.h"

struct SDL_Window;

namespace mvale {

// A resizable, high-density Vulkan window (hidden when asked) of W x H points;
// throws "SDL could not create the game window: {}".
SDL_Window* create_vulkan_window(const char* title, s32 width, s32 height, bool hidden);

// What the window system needs of the Vulkan instance for this window's surfaces.
std::vector<std::string> window_instance_extensions(SDL_Window* window);

// The surface callback of init_vulkan, with the SDL window as its user data; also
// makes a further window's surface once Vulkan runs. Throws "SDL could not create
// the window's Vulkan surface: {}".
VkSurfaceKHR create_window_surface(VkInstance instance, void* window);

// init_vulkan's options for a first window: its extensions and create_window_surface.
// The surface then lives in vulkan_context().surface, and shutdown_vulkan destroys it.
VulkanOptions window_vulkan_options(SDL_Window* window, bool validation);

// Destroys a further window's surface (SDL2 has no call of its own for it); only
// after the presenter let go of it, and before Vulkan shuts down.
void destroy_window_surface(VkSurfaceKHR surface);

// The window's drawable size in pixels.
void window_pixel_size(SDL_Window* window, s32& width, s32& height);

}  // namespace mvale
