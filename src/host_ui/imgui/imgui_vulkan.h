#pragma once
// Dear ImGui's Vulkan backend is built without Vulkan prototypes: its entry points
// come from the one instance the program has, through volk, before the backend's
// ImGui_ImplVulkan_Init.
#include <vulkan/vulkan.h>

namespace mvale {

// Fills the backend's entry points from `instance`, which needs VK_KHR_surface (the
// backend loads the surface functions of its window helpers too); false when volk
// holds no loader yet or the instance lacks one of them.
bool load_imgui_vulkan_functions(VkInstance instance);

}  // namespace mvale
