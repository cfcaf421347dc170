#pragma once
// The process's one Vulkan instance, device and queue. init_vulkan fills the context
// once, shutdown_vulkan empties it; everything else of the subsystem reads its handles
// from here and never makes an instance or a device of its own.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "common/types.h"
#include "gpu/gpu_allocator.h"
#include "gpu/vulkan.h"

namespace mvale {

struct VulkanContext {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;  // queue 0 of queue_family, used only under QueueLock
  u32 queue_family = 0;
  VkSurfaceKHR surface = VK_NULL_HANDLE;  // null when headless
  bool has_surface = false;
  std::unique_ptr<GpuAllocator> allocator;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory_properties{};
  bool validation = false;
  bool nv_checkpoints = false;    // VK_NV_device_diagnostic_checkpoints is enabled
  u32 timestamp_valid_bits = 0;   // 0: no timestamps on the queue family
  float timestamp_period = 1.0f;  // nanoseconds per timestamp tick
  VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;
  std::vector<std::string> device_extensions;  // in the order enabled
  std::string device_name;
  std::string driver;  // driver name, one blank, driver information
  u32 api_version = 0;
};

// What the validation layer reported since the last init_vulkan.
struct ValidationStats {
  u64 errors = 0;
  u64 warnings = 0;
  u64 infos = 0;
  std::map<std::string, u64> by_id;                    // "{severity word} {message id}" -> count
  std::vector<std::string> first_errors_and_warnings;  // at most 12
};

inline constexpr size_t kStoredValidationMessages = 12;

// Makes the window's surface once the instance exists; null means headless.
using SurfaceFactory = VkSurfaceKHR (*)(VkInstance instance, void* user);

struct VulkanOptions {
  bool validation = false;                       // the Khronos validation layer
  std::vector<std::string> instance_extensions;  // what the window system needs; empty when headless
  SurfaceFactory create_surface = nullptr;
  void* surface_user = nullptr;
};

VulkanContext& vulkan_context();
bool vulkan_initialised();

// Starts Vulkan, or checks that the running context satisfies the options; throws
// mvale::Failure after tearing down whatever it made.
void init_vulkan(const VulkanOptions& options);

// Waits for the device and destroys everything; safe on a context made in part or not at all.
void shutdown_vulkan();

// Writes the member "vulkan" into the object the writer has open.
void write_vulkan_stats(JsonWriter& json);

// A copy of the validation counts, taken under their mutex.
ValidationStats validation_stats();

VKAPI_ATTR VkBool32 VKAPI_CALL validation_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

// The instance extensions offered by the loader (layer null) or by one layer; the
// extensions a device offers.
std::set<std::string> instance_extension_names(const char* layer);
std::set<std::string> device_extension_names(VkPhysicalDevice device);

// What the device choice knows of one physical device. Past a failed API version the
// other fields are not read.
struct DeviceCandidate {
  std::string name;
  u32 api_version = 0;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  bool limits_ok = false;  // storage buffers and compute workgroups
  bool synchronization2 = false;
  bool dynamic_rendering = false;
  bool timeline_semaphore = false;
  bool swapchain = false;  // offers VK_KHR_swapchain
  bool shader_int64 = false;
  int queue_family = -1;  // the first fit family, -1 for none
};

struct DeviceChoice {
  int index = -1;       // into the candidates, -1 when none qualified
  std::string reasons;  // one per device that did not qualify, each ending in "; "
};

// The qualifying device of the highest type score (discrete 3, integrated 2, other 1);
// among equal scores the first.
DeviceChoice choose_device(std::span<const DeviceCandidate> candidates, bool has_surface);

// The first queue family, in index order, that can compute; with a surface it must also
// draw and present to it (`presents` is asked only of such families). -1 for none.
int choose_queue_family(std::span<const VkQueueFamilyProperties> families, bool has_surface,
                        const std::function<bool(u32)>& presents);

// The text of the failure when no device qualified.
std::string no_device_message(const std::string& reasons);

}  // namespace mvale
