/*
 * Builds and tears down the process-wide Vulkan state and collects the validation layer's
 * messages. init_vulkan runs start_vulkan, which goes from loader to instance, messenger, surface,
 * device choice, device and allocator, and writes each handle into g_context as soon as it exists.
 * That lets shutdown_vulkan undo a start that failed halfway, since it skips what is still null.
 * Device choice has two halves: describe_device asks the driver and fills plain records, and
 * choose_device ranks those without calling Vulkan. validation_callback counts messages in
 * g_validation under a mutex of its own.
 */
#include "gpu/vulkan_context.h"

#include <algorithm>
#include <atomic>
#include <format>
#include <mutex>

#include "common/failure.h"
#include "gpu/gpu_buffer.h"
#include "gpu/gpu_fault.h"
#include "gpu/queue_lock.h"

namespace mvale {
namespace {

// Equals 0x403000: major 1 from bit 22, minor 3 from bit 12, patch 0. Versions compare as plain
// integers, so 1.3 with whatever patch passes.
constexpr u32 kVulkan13 = VK_MAKE_API_VERSION(0, 1, 3, 0);
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
constexpr const char* kDebugUtils = "VK_EXT_debug_utils";
constexpr const char* kLayerSettings = "VK_EXT_layer_settings";
constexpr const char* kMemoryBudget = "VK_EXT_memory_budget";
constexpr const char* kCheckpoints = "VK_NV_device_diagnostic_checkpoints";
constexpr const char* kSwapchain = "VK_KHR_swapchain";

// VK_EXT_layer_settings is newer than the Vulkan headers here; its records as the
// extension defines them.
constexpr VkStructureType kLayerSettingsCreateInfoType = static_cast<VkStructureType>(1000496000);
// The extension fixes these values, hence the gap; just the two kinds used in start_vulkan are
// listed.
enum LayerSettingType : u32 { kSettingBool32 = 0, kSettingString = 7 };
// Field order and types must match VkLayerSettingEXT, because the layer reads this memory as that
// record. values points at count elements of the kind that type names.
struct LayerSetting {
  const char* layer;
  const char* name;
  LayerSettingType type;
  u32 count;
  const void* values;
};
// type and next come first, as in other records of a pNext chain, so a reader that does not know
// the record can still step past it.
struct LayerSettingsCreateInfo {
  VkStructureType type;
  const void* next;
  u32 count;
  const LayerSetting* settings;
};

// Has no lock of its own: g_initialised turns true after it is filled and false before it is
// emptied.
VulkanContext g_context;
// The release store in init_vulkan pairs with the acquire load in vulkan_initialised, so a thread
// that reads true also sees the filled g_context.
std::atomic<bool> g_initialised{false};
// shutdown_vulkan leaves this set, so a later init_vulkan goes on with the loader already loaded.
bool g_loader_loaded = false;

// Guards g_validation. The layer calls validation_callback on whichever thread made the Vulkan
// call it reports on, so several may arrive at once.
std::mutex g_validation_mutex;
ValidationStats g_validation;

bool contains(const std::set<std::string>& names, const char* name) { return names.count(name) != 0; }

std::string version_text(u32 version) {
  // 0x403118 gives 1, 3 and 0x118, so "1.3.280".
  return std::format("{}.{}.{}", version >> 22, (version >> 12) & 0x3FF, version & 0xFFF);
}

std::set<std::string> layer_names() {
  u32 count = 0;
  vk_check(vkEnumerateInstanceLayerProperties(&count, nullptr), "vkEnumerateInstanceLayerProperties");
  std::vector<VkLayerProperties> layers(count);
  vk_check(vkEnumerateInstanceLayerProperties(&count, layers.data()), "vkEnumerateInstanceLayerProperties");
  std::set<std::string> names;
  for (u32 i = 0; i < count; ++i) names.insert(layers[i].layerName);
  return names;
}

// Serves twice in start_vulkan: chained to the instance, where it covers creation and destruction,
// and for the standing messenger that covers the time between. It sets no user data, since the
// callback writes to g_validation.
VkDebugUtilsMessengerCreateInfoEXT messenger_info() {
  return {.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
          .messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
          .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
          .pfnUserCallback = validation_callback};
}

// Collects what rejection and choose_device compare, so that they work on plain data. The surface
// is used just when has_surface is true; otherwise it may be null.
DeviceCandidate describe_device(VkPhysicalDevice device, bool has_surface, VkSurfaceKHR surface) {
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(device, &properties);
  DeviceCandidate c;
  c.name = properties.deviceName;
  c.api_version = properties.apiVersion;
  c.type = properties.deviceType;
  // The 1.3 feature records may only be asked of a 1.3 device; the API check comes first anyway.
  if (properties.apiVersion < kVulkan13) return c;
  const VkPhysicalDeviceLimits& limits = properties.limits;
  // The sizes along x and y and the total number of invocations are separate limits, so a device
  // may meet one and miss another; all five comparisons must hold.
  c.limits_ok = limits.maxPerStageDescriptorStorageBuffers >= 16 && limits.maxDescriptorSetStorageBuffers >= 16 &&
                limits.maxComputeWorkGroupInvocations >= 256 && limits.maxComputeWorkGroupSize[0] >= 128 &&
                limits.maxComputeWorkGroupSize[1] >= 16;
  VkPhysicalDeviceVulkan12Features v12{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features v13{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, .pNext = &v12};
  // One call fills the whole chain, features to v13 to v12. Each record points at the one declared
  // before it, so all three must stay alive until the call returns.
  VkPhysicalDeviceFeatures2 features{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, .pNext = &v13};
  vkGetPhysicalDeviceFeatures2(device, &features);
  c.synchronization2 = v13.synchronization2;
  c.dynamic_rendering = v13.dynamicRendering;
  c.timeline_semaphore = v12.timelineSemaphore;
  c.shader_int64 = features.features.shaderInt64;
  // Headless devices keep swapchain false, which rejection then ignores.
  if (has_surface) c.swapchain = contains(device_extension_names(device), kSwapchain);
  u32 count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  // choose_queue_family calls the lambda only with a surface, so the support query is not made
  // with a null one.
  c.queue_family = choose_queue_family(families, has_surface, [&](u32 family) {
    VkBool32 supported = VK_FALSE;
    vk_check(vkGetPhysicalDeviceSurfaceSupportKHR(device, family, surface, &supported),
             "vkGetPhysicalDeviceSurfaceSupportKHR");
    return supported == VK_TRUE;
  });
  return c;
}

// The reason a device does not qualify, or "" when it does; only the first failed check.
std::string rejection(const DeviceCandidate& c, bool has_surface) {
  // 0x402FFF is one below kVulkan13, the same limit at which describe_device stops. This test must
  // stay first, because an older device still has its defaults in the later fields and would be
  // given a wrong reason. Version 1.2.200 is 0x4020C8 and reads "Vulkan 1.2 only".
  if (c.api_version <= 0x402FFF)
    return std::format("{}: Vulkan {}.{} only; ", c.name, c.api_version >> 22, (c.api_version >> 12) & 0x3FF);
  if (!c.limits_ok) return std::format("{}: insufficient storage buffer or compute workgroup limits; ", c.name);
  if (!c.synchronization2) return std::format("{}: no synchronization2; ", c.name);
  if (!c.dynamic_rendering) return std::format("{}: no dynamic rendering; ", c.name);
  if (!c.timeline_semaphore) return std::format("{}: no timeline semaphores; ", c.name);
  if (has_surface && !c.swapchain) return std::format("{}: no swap chain; ", c.name);
  if (!c.shader_int64) return std::format("{}: no shaderInt64; ", c.name);
  if (c.queue_family < 0) return std::format("{}: no compute queue; ", c.name);
  return {};
}

// Virtual and CPU devices score 1, which still beats the starting -1 in choose_device, so one of
// them is taken when nothing better qualifies.
int type_score(VkPhysicalDeviceType type) {
  if (type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return 3;
  if (type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) return 2;
  return 1;
}

// Throws at the first thing missing and cleans up nothing itself; the catch in init_vulkan does
// that from what g_context holds by then. The order of steps matters, as each uses handles or
// function pointers that an earlier one provided.
void start_vulkan(const VulkanOptions& options) {
  VulkanContext& ctx = g_context;
  // Must precede every other Vulkan call: until volk has loaded the loader, even the enumeration
  // functions are null pointers.
  if (!g_loader_loaded) {
    if (volkInitialize() != VK_SUCCESS)
      fail("Vulkan is not available: the loader (libvulkan.so.1) could not be loaded");
    g_loader_loaded = true;
  }
  // Kept for later: init_vulkan compares it with a new request, and write_vulkan_stats uses it to
  // decide whether to write the messages.
  ctx.validation = options.validation;

  const std::set<std::string> layers = layer_names();
  std::set<std::string> offered = instance_extension_names(nullptr);
  std::vector<const char*> extensions;
  for (const std::string& name : options.instance_extensions) {
    if (!contains(offered, name.c_str()))
      fail("the window system needs the Vulkan instance extension {}, which this Vulkan loader does not offer", name);
    // The pointer refers to the string inside options, which outlives vkCreateInstance; a copy
    // made in the loop would leave it dangling.
    extensions.push_back(name.c_str());
  }
  std::vector<const char*> enabled_layers;
  bool layer_settings = false;
  if (options.validation) {
    if (!contains(layers, kValidationLayer))
      fail("--vk-validation: the Khronos validation layer ({}) is not installed (it is part of the Vulkan SDK)",
           kValidationLayer);
    enabled_layers.push_back(kValidationLayer);
    // The loader lists extensions that a layer itself implements only when asked by that layer's
    // name, so they are merged in before the two checks that follow.
    offered.merge(instance_extension_names(kValidationLayer));
    if (!contains(offered, kDebugUtils)) fail("Vulkan validation needs VK_EXT_debug_utils");
    extensions.push_back(kDebugUtils);
    // Optional, unlike VK_EXT_debug_utils: without it validation still runs, with the layer's own
    // settings.
    if (contains(offered, kLayerSettings)) {
      extensions.push_back(kLayerSettings);
      layer_settings = true;
    }
  }

  const VkApplicationInfo application{.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
                                      .pApplicationName = "marrowvale",
                                      .applicationVersion = 0,
                                      .pEngineName = nullptr,
                                      .apiVersion = kVulkan13};
  // Every message reaches the callback, none is muted after a few repeats.
  const VkBool32 no_limit = VK_FALSE;
  // A string setting points at an array of char pointers. The single value therefore needs
  // &action, while report_flags already is such an array, with a count of 3.
  const char* const action = "VK_DBG_LAYER_ACTION_CALLBACK";
  const char* const report_flags[3] = {"error", "warn", "info"};
  const LayerSetting settings[3] = {
      {kValidationLayer, "enable_message_limit", kSettingBool32, 1, &no_limit},
      {kValidationLayer, "debug_action", kSettingString, 1, static_cast<const void*>(&action)},
      {kValidationLayer, "report_flags", kSettingString, 3, static_cast<const void*>(report_flags)}};
  const LayerSettingsCreateInfo settings_info{kLayerSettingsCreateInfoType, nullptr, 3, settings};
  // Chained to the instance so that its creation and destruction are reported too.
  VkDebugUtilsMessengerCreateInfoEXT messenger = messenger_info();
  // The chain runs from instance_info to messenger to settings_info. The settings join only when
  // their extension is enabled, and the whole chain is left out without validation. All of these
  // locals must live until vkCreateInstance returns.
  messenger.pNext = layer_settings ? &settings_info : nullptr;
  const VkInstanceCreateInfo instance_info{.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
                                           .pNext = options.validation ? &messenger : nullptr,
                                           .pApplicationInfo = &application,
                                           .enabledLayerCount = static_cast<u32>(enabled_layers.size()),
                                           .ppEnabledLayerNames = enabled_layers.data(),
                                           .enabledExtensionCount = static_cast<u32>(extensions.size()),
                                           .ppEnabledExtensionNames = extensions.data()};
  vk_check(vkCreateInstance(&instance_info, nullptr, &ctx.instance), "vkCreateInstance");
  // Fills the function pointers that need an instance, among them those for the messenger, the
  // surface and the physical devices used from here on.
  volkLoadInstance(ctx.instance);

  if (options.validation) {
    if (!vkCreateDebugUtilsMessengerEXT) fail("the Vulkan validation callback is unavailable");
    // A fresh record, because messenger still links to the layer settings, which belong to
    // instance creation alone.
    const VkDebugUtilsMessengerCreateInfoEXT info = messenger_info();
    vk_check(vkCreateDebugUtilsMessengerEXT(ctx.instance, &info, nullptr, &ctx.debug_messenger),
             "vkCreateDebugUtilsMessengerEXT");
  }

  ctx.has_surface = options.create_surface != nullptr;
  // Comes before the device choice, because describe_device asks which queue families can present
  // to this very surface.
  if (ctx.has_surface) {
    ctx.surface = options.create_surface(ctx.instance, options.surface_user);
    if (!ctx.surface) fail("the window's Vulkan surface could not be created");
  }

  u32 count = 0;
  vk_check(vkEnumeratePhysicalDevices(ctx.instance, &count, nullptr), "vkEnumeratePhysicalDevices");
  std::vector<VkPhysicalDevice> devices(count);
  vk_check(vkEnumeratePhysicalDevices(ctx.instance, &count, devices.data()), "vkEnumeratePhysicalDevices");
  std::vector<DeviceCandidate> candidates;
  candidates.reserve(count);
  // Candidates keep the order of devices, so choice.index is valid in both arrays.
  for (u32 i = 0; i < count; ++i) candidates.push_back(describe_device(devices[i], ctx.has_surface, ctx.surface));
  const DeviceChoice choice = choose_device(candidates, ctx.has_surface);
  if (choice.index < 0) throw Failure(no_device_message(choice.reasons));

  const DeviceCandidate& chosen = candidates[static_cast<size_t>(choice.index)];
  ctx.physical_device = devices[static_cast<size_t>(choice.index)];
  ctx.queue_family = static_cast<u32>(chosen.queue_family);
  // The driver's name and information are in the 1.2 record, not in the core properties, so it is
  // chained behind them. The choice has already ensured a 1.3 device, which knows this record.
  VkPhysicalDeviceVulkan12Properties v12{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
  VkPhysicalDeviceProperties2 properties{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, .pNext = &v12};
  vkGetPhysicalDeviceProperties2(ctx.physical_device, &properties);
  ctx.properties = properties.properties;
  vkGetPhysicalDeviceMemoryProperties(ctx.physical_device, &ctx.memory_properties);
  ctx.device_name = ctx.properties.deviceName;
  ctx.api_version = ctx.properties.apiVersion;
  // The casts turn the fixed char arrays into C strings, so each text ends at its terminator.
  ctx.driver = std::format("{} {}", static_cast<const char*>(v12.driverName), static_cast<const char*>(v12.driverInfo));
  {
    u32 family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(ctx.physical_device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(ctx.physical_device, &family_count, families.data());
    // queue_family was picked from this same device's list in describe_device, so the index is in
    // range.
    ctx.timestamp_valid_bits = families[ctx.queue_family].timestampValidBits;
  }
  ctx.timestamp_period = ctx.properties.limits.timestampPeriod;

  const std::set<std::string> device_offered = device_extension_names(ctx.physical_device);
  bool memory_budget = false;
  // This extension and the checkpoints are enabled when offered, and a device without them still
  // starts.
  if (contains(device_offered, kMemoryBudget)) {
    ctx.device_extensions.push_back(kMemoryBudget);
    memory_budget = true;
  }
  if (contains(device_offered, kCheckpoints)) ctx.device_extensions.push_back(kCheckpoints);
  // Needs no new check: with a surface, rejection has already ruled out devices that do not offer
  // it.
  if (ctx.has_surface) ctx.device_extensions.push_back(kSwapchain);
  std::vector<const char*> device_extensions;
  device_extensions.reserve(ctx.device_extensions.size());
  // Pointers are taken only after the last name is in, since a further push_back could move the
  // strings and leave them dangling.
  for (const std::string& name : ctx.device_extensions) device_extensions.push_back(name.c_str());

  const float priority = 1.0f;
  const VkDeviceQueueCreateInfo queue_info{.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                           .queueFamilyIndex = ctx.queue_family,
                                           .queueCount = 1,
                                           .pQueuePriorities = &priority};
  // vkCreateDevice fails when asked for a feature the device lacks. The two 1.2 and 1.3 records
  // and shaderInt64 therefore ask for what rejection has tested, plus maintenance4; a further
  // optional feature needs a field in DeviceCandidate and a test there too.
  VkPhysicalDeviceVulkan12Features enable12{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                            .timelineSemaphore = VK_TRUE};
  VkPhysicalDeviceVulkan13Features enable13{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                            .pNext = &enable12,
                                            .synchronization2 = VK_TRUE,
                                            .dynamicRendering = VK_TRUE,
                                            // glslc's Vulkan 1.3 modules give their local size as ids; every
                                            // 1.3 device offers this.
                                            .maintenance4 = VK_TRUE};
  VkPhysicalDeviceFeatures2 enable{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, .pNext = &enable13};
  enable.features.shaderInt64 = VK_TRUE;
  const VkDeviceCreateInfo device_info{.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                                       .pNext = &enable,
                                       .queueCreateInfoCount = 1,
                                       .pQueueCreateInfos = &queue_info,
                                       .enabledExtensionCount = static_cast<u32>(device_extensions.size()),
                                       .ppEnabledExtensionNames = device_extensions.data()};
  vk_check(vkCreateDevice(ctx.physical_device, &device_info, nullptr, &ctx.device), "vkCreateDevice");
  // Points volk's global device functions at this device's driver. There is one such set, which
  // fits the one device of the process.
  volkLoadDevice(ctx.device);
  vkGetDeviceQueue(ctx.device, ctx.queue_family, 0, &ctx.queue);
  // Set only once the device is there: gpu_fault reads the checkpoints through the queue.
  ctx.nv_checkpoints = contains(device_offered, kCheckpoints);
  // Made last, as it needs the finished device; memory_budget is true only when
  // VK_EXT_memory_budget was enabled for it.
  ctx.allocator = std::make_unique<GpuAllocator>(ctx.physical_device, ctx.device, memory_budget);
}

}  // namespace

VulkanContext& vulkan_context() { return g_context; }

bool vulkan_initialised() { return g_initialised.load(std::memory_order_acquire); }

// Reasons are gathered even when another device qualifies, but start_vulkan uses them only if none
// does.
DeviceChoice choose_device(std::span<const DeviceCandidate> candidates, bool has_surface) {
  DeviceChoice choice;
  int best = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string reason = rejection(candidates[i], has_surface);
    if (!reason.empty()) {
      choice.reasons += reason;
      continue;
    }
    const int score = type_score(candidates[i].type);
    // The strict comparison keeps the first of equals: integrated, discrete, discrete score 2, 3,
    // 3, and index 1 wins.
    if (score > best) {
      best = score;
      choice.index = static_cast<int>(i);
    }
  }
  return choice;
}

// With families of transfer only, compute only, and graphics with compute that can present, a
// headless caller gets 1 and a caller with a surface gets 2.
int choose_queue_family(std::span<const VkQueueFamilyProperties> families, bool has_surface,
                        const std::function<bool(u32)>& presents) {
  for (u32 i = 0; i < families.size(); ++i) {
    const VkQueueFlags flags = families[i].queueFlags;
    if (!(flags & VK_QUEUE_COMPUTE_BIT)) continue;
    if (!has_surface) return static_cast<int>(i);
    if ((flags & VK_QUEUE_GRAPHICS_BIT) && presents(i)) return static_cast<int>(i);
  }
  return -1;
}

std::string no_device_message(const std::string& reasons) {
  // A single 1.2 device named X ends the text with "(X: Vulkan 1.2 only; )", an empty list of
  // reasons with "(no devices)".
  return std::format("no Vulkan 1.3 device with synchronization2 and a compute queue was found ({})",
                     reasons.empty() ? "no devices" : reasons);
}

std::set<std::string> instance_extension_names(const char* layer) {
  u32 count = 0;
  vk_check(vkEnumerateInstanceExtensionProperties(layer, &count, nullptr), "vkEnumerateInstanceExtensionProperties");
  std::vector<VkExtensionProperties> list(count);
  vk_check(vkEnumerateInstanceExtensionProperties(layer, &count, list.data()),
           "vkEnumerateInstanceExtensionProperties");
  std::set<std::string> names;
  for (u32 i = 0; i < count; ++i) names.insert(list[i].extensionName);
  return names;
}

std::set<std::string> device_extension_names(VkPhysicalDevice device) {
  u32 count = 0;
  vk_check(vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr),
           "vkEnumerateDeviceExtensionProperties");
  std::vector<VkExtensionProperties> list(count);
  vk_check(vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data()),
           "vkEnumerateDeviceExtensionProperties");
  std::set<std::string> names;
  for (u32 i = 0; i < count; ++i) names.insert(list[i].extensionName);
  return names;
}

// On a running context this changes nothing: it returns, or throws when validation or a surface is
// asked for and the context has none. Asking for less than is running is accepted, and the
// instance extensions are not compared.
void init_vulkan(const VulkanOptions& options) {
  try {
    if (vulkan_initialised()) {
      if (options.validation && !g_context.validation) fail("Vulkan was already initialised without validation");
      if (options.create_surface && !g_context.has_surface) fail("Vulkan was already initialised for headless use");
      return;
    }
    // Before the messenger exists, so no callback races these resets.
    reset_dispatch_count();
    {
      // The inner scope frees the mutex before start_vulkan. Creating the instance can already
      // call validation_callback on this thread, which would otherwise block on the mutex held
      // here.
      std::lock_guard lock(g_validation_mutex);
      g_validation = {};
    }
    start_vulkan(options);
    g_initialised.store(true, std::memory_order_release);
  } catch (...) {
    // A refusal by the checks on a running context also lands here and must leave that context up,
    // so only a failed start is torn down.
    if (!vulkan_initialised()) shutdown_vulkan();
    throw;
  }
}

// Destroys in reverse order of creation: allocator, device, surface, messenger, instance. A null
// member is skipped, which is how a context made in part is handled.
void shutdown_vulkan() {
  g_initialised.exchange(false);
  VulkanContext& ctx = g_context;
  if (ctx.device) {
    // Waiting for the device counts as use of its queue, which Vulkan lets one thread touch at a
    // time. The lock ends with this block, before the device goes.
    QueueLock lock(QueueUser::other);
    // Teardown goes on whatever the device says: a lost device is destroyed all the same.
    vkDeviceWaitIdle(ctx.device);
  }
  // Explicit, because the allocator was built on the device; left to the reset of ctx at the end,
  // it would be destroyed after it.
  ctx.allocator.reset();
  if (ctx.device) vkDestroyDevice(ctx.device, nullptr);
  if (ctx.surface && vkDestroySurfaceKHR) vkDestroySurfaceKHR(ctx.instance, ctx.surface, nullptr);
  // Goes after the device, so messages from the device's destruction are still counted.
  if (ctx.debug_messenger) vkDestroyDebugUtilsMessengerEXT(ctx.instance, ctx.debug_messenger, nullptr);
  if (ctx.instance) vkDestroyInstance(ctx.instance, nullptr);
  // Returns each member to its default, so a second call finds nothing to destroy and a later
  // start_vulkan appends to an empty device_extensions.
  ctx = VulkanContext{};
}

ValidationStats validation_stats() {
  std::lock_guard lock(g_validation_mutex);
  return g_validation;
}

VKAPI_ATTR VkBool32 VKAPI_CALL validation_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // Held to the end, so nothing below may call Vulkan: a message raised by that call would come
  // back here and wait for the same mutex.
  std::lock_guard lock(g_validation_mutex);
  const char* id = data && data->pMessageIdName ? data->pMessageIdName : "(no id)";
  const bool error = severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Each message counts under one severity, the gravest of its bits; one that is neither error nor
  // warning counts as info.
  const bool warning = !error && (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT);
  const char* word = error ? "error" : warning ? "warning" : "info";
  ++(error ? g_validation.errors : warning ? g_validation.warnings : g_validation.infos);
  // A new key starts at 0 and the next line raises it, so the first message gives 1. The severity
  // is part of the key, so one id seen as error and as warning has two entries.
  const auto [entry, is_new] = g_validation.by_id.try_emplace(std::format("{} {}", word, id), 0);
  ++entry->second;
  // Stores one text per key: an error repeated five times adds 5 to its count but a single text.
  // Infos are counted and not stored, and after 12 texts only the counts go on.
  if (is_new && (error || warning) && g_validation.first_errors_and_warnings.size() < kStoredValidationMessages)
    g_validation.first_errors_and_warnings.push_back(
        std::format("[{}] {}", id, data && data->pMessage ? data->pMessage : ""));
  // Lets the Vulkan call that raised the message go on; VK_TRUE would ask the layer to abort it.
  return VK_FALSE;
}

void write_vulkan_stats(JsonWriter& json) {
  const VulkanContext& ctx = g_context;
  json.key("vulkan").begin_object();
  json.key("device").string(ctx.device_name);
  json.key("driver").string(ctx.driver);
  json.key("api").string(version_text(ctx.api_version));
  json.key("validation").boolean(ctx.validation);
  json.key("nv_checkpoints").boolean(ctx.nv_checkpoints);
  json.field("timestamp_bits", ctx.timestamp_valid_bits);
  json.key("timestamp_period_ns").number(ctx.timestamp_period);
  json.key("extensions").begin_array();
  for (const std::string& name : ctx.device_extensions) json.string(name);
  json.end_array();
  // Fetched before the mutex is taken, since Vulkan work under it could bring validation_callback
  // to the same lock.
  const DeviceLocalMemory memory = device_local_memory();
  json.field("device_local_bytes_allocated", memory.block_bytes);
  json.field("device_local_budget_bytes", memory.largest_budget);
  // One lock spans the whole block, so the totals, the counts by id and the texts belong to the
  // same moment. Without validation the member is left out.
  if (ctx.validation) {
    std::lock_guard lock(g_validation_mutex);
    json.key("validation_messages").begin_object();
    json.field("errors", g_validation.errors);
    json.field("warnings", g_validation.warnings);
    json.field("infos", g_validation.infos);
    json.key("by_id").begin_object();
    // The map is sorted by key, so errors come first, then infos, then warnings.
    for (const auto& [key, count] : g_validation.by_id) json.field(key, count);
    json.end_object();
    json.key("first_errors_and_warnings").begin_array();
    for (const std::string& text : g_validation.first_errors_and_warnings) json.string(text);
    json.end_array();
    json.end_object();
  }
  json.end_object();
}

}  // namespace mvale
