#include "host_ui/imgui/imgui_vulkan.h"

#include <imgui_impl_vulkan.h>
#include <volk.h>

namespace mvale {

bool load_imgui_vulkan_functions(VkInstance instance) {
  if (vkGetInstanceProcAddr == nullptr || instance == VK_NULL_HANDLE) return false;
  // Device functions through the instance reach the loader's dispatch: the backend
  // has no device at this point, and calls few enough for the extra step to be free.
  return ImGui_ImplVulkan_LoadFunctions(
      [](const char* name, void* data) { return vkGetInstanceProcAddr(static_cast<VkInstance>(data), name); },
      instance);
}

}  // namespace mvale
