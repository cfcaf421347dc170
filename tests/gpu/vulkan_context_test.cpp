/*
 * Takes the one process-wide Vulkan context through start, repeated start, failed start and
 * shutdown, and checks the device and queue choosers and the validation callback on made-up input
 * that needs no context. The fixture tests find Vulkan already running with validation and without
 * a surface; the plain tests call init_vulkan and shutdown_vulkan themselves and must leave
 * nothing running. Validation counts are kept apart from the context and can still be read after
 * shutdown. The expected device and driver names are those of lavapipe, Mesa's software device.
 */
#include "gpu/vulkan_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../common/test_support.h"
#include "common/failure.h"
#include "gpu_test_support.h"

namespace mvale {
namespace {

using testing_support::failure_of;
using testing_support::GpuTest;
using testing_support::member;

// write_vulkan_stats adds a member called "vulkan" to an object that is already open, hence the
// begin and end around it. It may be called with no context running, as the shutdown test does.
std::string vulkan_stats_text() {
  JsonWriter json;
  json.begin_object();
  write_vulkan_stats(json);
  json.end_object();
  return json.text();
}

using VulkanContextTest = GpuTest;

// Checks the context's fields first and then that the JSON repeats them, so a wrong figure can be
// traced to either the start or the writer.
TEST_F(VulkanContextTest, HeadlessStartNamesTheDeviceTheApiAndTheExtensions) {
  ASSERT_TRUE(vulkan_initialised());
  const VulkanContext& ctx = vulkan_context();
  EXPECT_TRUE(ctx.instance && ctx.physical_device && ctx.device && ctx.queue && ctx.allocator);
  EXPECT_TRUE(ctx.validation);
  EXPECT_NE(ctx.debug_messenger, VK_NULL_HANDLE);  // lavapipe's loader offers no layer settings
  EXPECT_FALSE(ctx.has_surface);
  EXPECT_EQ(ctx.surface, VK_NULL_HANDLE);
  // The swap chain extension is enabled only for a context with a surface, and a headless one must
  // do without it.
  EXPECT_EQ(std::count(ctx.device_extensions.begin(), ctx.device_extensions.end(), "VK_KHR_swapchain"), 0);
  EXPECT_GE(ctx.api_version, VK_MAKE_API_VERSION(0, 1, 3, 0));

  // Kept by value, since the parsed document is a temporary that is gone after this statement.
  const JsonValue stats = member(parse_json(vulkan_stats_text()), "vulkan");
  // Must be an ASSERT: the loop below indexes keys by member number and would run past its eleven
  // entries if there were more members.
  ASSERT_EQ(stats.members.size(), 11u);
  const char* keys[] = {"device",
                        "driver",
                        "api",
                        "validation",
                        "nv_checkpoints",
                        "timestamp_bits",
                        "timestamp_period_ns",
                        "extensions",
                        "device_local_bytes_allocated",
                        "device_local_budget_bytes",
                        "validation_messages"};
  for (size_t i = 0; i < stats.members.size(); ++i) EXPECT_EQ(stats.members[i].key, keys[i]);
  EXPECT_EQ(member(stats, "device").string, ctx.device_name);
  EXPECT_NE(ctx.device_name.find("llvmpipe"), std::string::npos);
  // rfind with position 0 tests for a prefix, which leaves the Mesa version after it open.
  EXPECT_EQ(member(stats, "driver").string.rfind("llvmpipe Mesa", 0), 0u) << member(stats, "driver").string;
  EXPECT_EQ(member(stats, "api").string, std::format("1.3.{}", VK_API_VERSION_PATCH(ctx.api_version)));
  EXPECT_TRUE(member(stats, "validation").boolean);
  EXPECT_FALSE(member(stats, "nv_checkpoints").boolean);
  EXPECT_EQ(member(stats, "timestamp_bits").number, ctx.timestamp_valid_bits);
  EXPECT_EQ(member(stats, "timestamp_period_ns").number, ctx.timestamp_period);
  const JsonValue& extensions = member(stats, "extensions");
  ASSERT_EQ(extensions.array.size(), ctx.device_extensions.size());
  for (size_t i = 0; i < extensions.array.size(); ++i) EXPECT_EQ(extensions.array[i].string, ctx.device_extensions[i]);
  EXPECT_EQ(member(stats, "device_local_bytes_allocated").number, 0);
  // Without VK_EXT_memory_budget the whole device-local heap is the budget.
  EXPECT_GT(member(stats, "device_local_budget_bytes").number, 0);
  const JsonValue& messages = member(stats, "validation_messages");
  EXPECT_EQ(member(messages, "errors").number, 0);
  EXPECT_EQ(member(messages, "warnings").number, 0);
  // The loader's and the layer's own notes arrive as infos.
  EXPECT_EQ(member(messages, "infos").number, static_cast<double>(validation_stats().infos));
  EXPECT_GT(member(messages, "infos").number, 0);
  EXPECT_EQ(member(messages, "by_id").members.size(), validation_stats().by_id.size());
  EXPECT_TRUE(member(messages, "first_errors_and_warnings").array.empty());
}

// Stands in for a window whose surface cannot be made. Merely passing a create_surface callback
// asks for a surface, whatever the callback returns.
VkSurfaceKHR no_surface(VkInstance, void*) { return VK_NULL_HANDLE; }

// A second start compares its options with the running context: asking for the same or less
// returns quietly and takes nothing away, while asking for a surface the context lacks throws.
TEST_F(VulkanContextTest, ASecondStartWithTheSameOrWeakerOptionsChangesNothing) {
  const VkDevice device = vulkan_context().device;
  init_vulkan({.validation = true});
  init_vulkan({});
  EXPECT_EQ(vulkan_context().device, device);
  // The same callback on a first start gives "the window's Vulkan surface could not be created".
  // The different text here shows that the request is refused for the mode of the running context,
  // not for the null surface.
  EXPECT_EQ(failure_of([] { init_vulkan({.validation = true, .create_surface = no_surface}); }),
            "Vulkan was already initialised for headless use");
  // A refused second start leaves the running context alone.
  EXPECT_TRUE(vulkan_initialised());
  EXPECT_EQ(vulkan_context().device, device);
}

// The counterpart for validation: it cannot be added to a context that started without it, and the
// refusal leaves that context running.
TEST(VulkanContext, ASecondStartAskingForValidationFailsOnAContextWithout) {
  init_vulkan({});
  EXPECT_FALSE(vulkan_context().validation);
  EXPECT_EQ(vulkan_context().debug_messenger, VK_NULL_HANDLE);
  EXPECT_EQ(failure_of([] { init_vulkan({.validation = true}); }), "Vulkan was already initialised without validation");
  EXPECT_TRUE(vulkan_initialised());
  JsonWriter json;
  json.begin_object();
  write_vulkan_stats(json);
  json.end_object();
  // Without validation there is no validation member.
  EXPECT_EQ(member(parse_json(json.text()), "vulkan").members.size(), 10u);
  // No fixture ends this context. The checks above are EXPECTs, which carry on after a mismatch,
  // so this line is still reached.
  shutdown_vulkan();
}

// Shutdown puts every field back to its default, so the context can still be read and its
// statistics written afterwards. The JSON then has ten members, as validation is off again and
// validation_messages is left out.
TEST(VulkanContext, ShutdownEmptiesTheContextAndAFreshStartWorks) {
  init_vulkan({.validation = true});
  shutdown_vulkan();
  EXPECT_FALSE(vulkan_initialised());
  const VulkanContext& ctx = vulkan_context();
  EXPECT_FALSE(ctx.instance || ctx.physical_device || ctx.device || ctx.queue || ctx.surface || ctx.debug_messenger ||
               ctx.allocator);
  EXPECT_FALSE(ctx.validation || ctx.has_surface || ctx.nv_checkpoints);
  // The default period is 1 and not 0, and the statistics below show it as 1 too.
  EXPECT_EQ(ctx.timestamp_period, 1.0f);
  EXPECT_EQ(vulkan_stats_text(),
            "{\n"
            "  \"vulkan\": {\n"
            "    \"device\": \"\",\n"
            "    \"driver\": \"\",\n"
            "    \"api\": \"0.0.0\",\n"
            "    \"validation\": false,\n"
            "    \"nv_checkpoints\": false,\n"
            "    \"timestamp_bits\": 0,\n"
            "    \"timestamp_period_ns\": 1,\n"
            "    \"extensions\": [],\n"
            "    \"device_local_bytes_allocated\": 0,\n"
            "    \"device_local_budget_bytes\": 0\n"
            "  }\n"
            "}\n");
  // Everything was destroyed in order: the layer saw no leak.
  testing_support::expect_no_validation_messages();

  // A start after a shutdown has to build a whole new context, unlike a start while one is
  // running.
  init_vulkan({.validation = true});
  EXPECT_TRUE(vulkan_initialised());
  EXPECT_NE(vulkan_context().device, VK_NULL_HANDLE);
  shutdown_vulkan();
  shutdown_vulkan();  // twice is harmless
  testing_support::expect_no_validation_messages();
}

// A Failure thrown by the callback must come out of init_vulkan with its text unchanged.
VkSurfaceKHR throwing_surface(VkInstance, void*) { throw Failure("the window is gone"); }

// Both surface callbacks take a VkInstance, so those two cases fail when an instance with
// validation already exists and must be undone; the third asks for an instance extension that the
// loader lacks. The cases run one after another in the same process, so anything left behind by
// one would also upset the next start.
TEST(VulkanContext, AFailedStartTearsDownWhatItMade) {
  const struct {
    VulkanOptions options;
    const char* message;
  } cases[] = {
      {{.validation = true, .create_surface = no_surface}, "the window's Vulkan surface could not be created"},
      {{.validation = true, .create_surface = throwing_surface}, "the window is gone"},
      {{.validation = true, .instance_extensions = {"VK_KHR_no_such_surface"}},
       "the window system needs the Vulkan instance extension VK_KHR_no_such_surface, which this Vulkan loader does "
       "not offer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { init_vulkan(c.options); }), c.message);
    EXPECT_FALSE(vulkan_initialised());
    EXPECT_EQ(vulkan_context().instance, VK_NULL_HANDLE);
    EXPECT_EQ(vulkan_context().debug_messenger, VK_NULL_HANDLE);
    // Anything destroyed too late or not at all would appear here as a validation message.
    testing_support::expect_no_validation_messages();
  }
}

TEST(VulkanContext, ValidationWithoutTheLayerInstalledIsRefused) {
  // The loader looks for explicit layers only where VK_LAYER_PATH says.
  const std::filesystem::path empty = testing_support::fresh_folder();
  // The last argument, 1, replaces a value that is already set, so the empty folder is the one
  // searched even where the environment names another.
  setenv("VK_LAYER_PATH", empty.c_str(), 1);
  EXPECT_EQ(
      failure_of([] { init_vulkan({.validation = true}); }),
      "--vk-validation: the Khronos validation layer (VK_LAYER_KHRONOS_validation) is not installed (it is part of "
      "the Vulkan SDK)");
  EXPECT_FALSE(vulkan_initialised());
  // The variable belongs to the whole process; left set, it would hide the layer from later tests
  // that start with validation.
  unsetenv("VK_LAYER_PATH");
}

// A device that passes each check of choose_device, with or without a surface, so a test can spoil
// one property and know that this alone causes the refusal.
DeviceCandidate qualifying(const char* name, VkPhysicalDeviceType type) {
  return {.name = name,
          .api_version = VK_MAKE_API_VERSION(0, 1, 3, 0),
          .type = type,
          .limits_ok = true,
          .synchronization2 = true,
          .dynamic_rendering = true,
          .timeline_semaphore = true,
          .swapchain = true,
          .shader_int64 = true,
          .queue_family = 0};
}

// A discrete GPU beats an integrated one, which beats a CPU, wherever they stand in the list. In d
// the integrated device at 1 beats the CPU at 0 and keeps its place against its equal at 2.
// Devices that are merely outranked leave no entry in reasons.
TEST(DeviceChoice, TheHighestTypeWinsAndAmongEqualsTheFirst) {
  const DeviceCandidate integrated = qualifying("igpu", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
  const DeviceCandidate discrete = qualifying("dgpu", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU);
  const DeviceCandidate cpu = qualifying("cpu", VK_PHYSICAL_DEVICE_TYPE_CPU);
  const DeviceCandidate a[] = {integrated, discrete};
  const DeviceCandidate b[] = {discrete, integrated};
  const DeviceCandidate c[] = {cpu, qualifying("cpu2", VK_PHYSICAL_DEVICE_TYPE_CPU)};
  const DeviceCandidate d[] = {cpu, integrated, qualifying("igpu2", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)};
  EXPECT_EQ(choose_device(a, false).index, 1);
  EXPECT_EQ(choose_device(b, false).index, 0);
  EXPECT_EQ(choose_device(c, false).index, 0);
  EXPECT_EQ(choose_device(d, true).index, 1);
  EXPECT_EQ(choose_device(d, true).reasons, "");
}

// Cases that spoil two properties pin the order of the checks: limits come before
// synchronization2, and both synchronization2 and the swap chain come before shaderInt64. The
// version 0x402FFF is 1.2 with the highest patch number, 4095, one below 1.3.0, so it tests the
// very edge of the version check.
TEST(DeviceChoice, EachRefusedDeviceGivesItsFirstFailedCheckOnly) {
  // Starts from a fresh qualifying device each time, so no change carries over from one case to
  // another.
  auto with = [](auto change) {
    DeviceCandidate c = qualifying("dev", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU);
    change(c);
    return c;
  };
  const struct {
    DeviceCandidate candidate;
    bool has_surface;
    const char* reason;
  } cases[] = {
      // a 1.2 device fails every later check too, and only its version is named
      {with([](DeviceCandidate& c) { c = {.name = "dev", .api_version = VK_MAKE_API_VERSION(0, 1, 2, 198)}; }), false,
       "dev: Vulkan 1.2 only; "},
      {with([](DeviceCandidate& c) { c.api_version = 0x402FFF; }), false, "dev: Vulkan 1.2 only; "},
      {with([](DeviceCandidate& c) {
         c.limits_ok = false;
         c.synchronization2 = false;
       }),
       false, "dev: insufficient storage buffer or compute workgroup limits; "},
      {with([](DeviceCandidate& c) {
         c.synchronization2 = false;
         c.shader_int64 = false;
       }),
       false, "dev: no synchronization2; "},
      {with([](DeviceCandidate& c) { c.dynamic_rendering = false; }), false, "dev: no dynamic rendering; "},
      {with([](DeviceCandidate& c) { c.timeline_semaphore = false; }), false, "dev: no timeline semaphores; "},
      {with([](DeviceCandidate& c) {
         c.swapchain = false;
         c.shader_int64 = false;
       }),
       true, "dev: no swap chain; "},
      // headless needs no swap chain
      {with([](DeviceCandidate& c) {
         // The same two changes as in the case before, but without a surface: the swap chain check
         // is skipped and the next missing property is named.
         c.swapchain = false;
         c.shader_int64 = false;
       }),
       false, "dev: no shaderInt64; "},
      {with([](DeviceCandidate& c) { c.queue_family = -1; }), false, "dev: no compute queue; "},
  };
  for (const auto& c : cases) {
    // With a single candidate, a refusal leaves nothing to choose and the index is -1.
    const DeviceChoice choice = choose_device(std::span(&c.candidate, 1), c.has_surface);
    EXPECT_EQ(choice.index, -1) << c.reason;
    EXPECT_EQ(choice.reasons, c.reason);
  }
  const DeviceCandidate old = {.name = "old", .api_version = VK_MAKE_API_VERSION(0, 1, 1, 0)};
  const DeviceCandidate two[] = {old, qualifying("new", VK_PHYSICAL_DEVICE_TYPE_CPU)};
  // The reason for a refused device is kept even when another device is chosen, so the caller can
  // still report it.
  EXPECT_EQ(choose_device(two, false).index, 1);
  EXPECT_EQ(choose_device(two, false).reasons, "old: Vulkan 1.1 only; ");
  // Each reason ends in "; " and the message takes the text as it is, hence the separator before
  // the closing bracket. With no candidates at all the reasons are empty and "no devices" takes
  // their place.
  EXPECT_EQ(no_device_message(choose_device(std::span(two, 1), false).reasons),
            "no Vulkan 1.3 device with synchronization2 and a compute queue was found (old: Vulkan 1.1 only; )");
  EXPECT_EQ(no_device_message(choose_device({}, false).reasons),
            "no Vulkan 1.3 device with synchronization2 and a compute queue was found (no devices)");
}

// Shows the whole path of a message: the layer calls the messenger, the callback counts it, and
// the statistics give it under validation_messages.
TEST(VulkanContext, AMistakeInAVulkanCallReachesTheValidationCounts) {
  init_vulkan({.validation = true});
  // A buffer of size 0 is invalid usage; the layer reports it and the call goes on.
  const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                .size = 0,
                                .usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
  // Starts as null so that the handle can be tested below even if the call writes nothing to it.
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(vulkan_context().device, &info, nullptr, &buffer);
  // A buffer still alive when the device is destroyed would be reported by the layer, and the
  // error count read after shutdown would no longer be 1.
  if (buffer) vkDestroyBuffer(vulkan_context().device, buffer, nullptr);
  // Has to be read before shutdown, because the statistics of an empty context have no
  // validation_messages member.
  const JsonValue messages = member(member(parse_json(vulkan_stats_text()), "vulkan"), "validation_messages");
  shutdown_vulkan();
  EXPECT_EQ(member(messages, "errors").number, 1);
  // Keys in by_id are the severity, a space and the message id, while the kept texts have the id
  // in square brackets and then the message.
  EXPECT_EQ(member(member(messages, "by_id"), "error VUID-VkBufferCreateInfo-size-00912").number, 1);
  const JsonValue& first = member(messages, "first_errors_and_warnings");
  ASSERT_EQ(first.array.size(), 1u);
  EXPECT_EQ(first.array[0].string.rfind("[VUID-VkBufferCreateInfo-size-00912] ", 0), 0u) << first.array[0].string;
  // The statistics stay after shutdown, until the next start.
  EXPECT_EQ(validation_stats().errors, 1u);
  EXPECT_EQ(testing_support::validation_findings(validation_stats()), 1u);
}

// By index the families are transfer, compute, graphics, and two that have both graphics and
// compute. With a surface a family needs both flags and must also be able to present.
TEST(DeviceChoice, TheQueueFamilyIsTheFirstThatComputesAndWithASurfaceDrawsAndPresents) {
  auto family = [](VkQueueFlags flags) { return VkQueueFamilyProperties{.queueFlags = flags, .queueCount = 1}; };
  const VkQueueFamilyProperties families[] = {
      family(VK_QUEUE_TRANSFER_BIT), family(VK_QUEUE_COMPUTE_BIT), family(VK_QUEUE_GRAPHICS_BIT),
      family(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT), family(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)};
  // Records which families the chooser asks about presenting, so the test sees the order and
  // number of the questions as well as the answer.
  std::vector<u32> asked;
  auto presents_from = [&](u32 first) {
    return [&asked, first](u32 i) {
      asked.push_back(i);
      return i >= first;
    };
  };
  // Headless: a compute-only family will do, and no surface is asked about.
  EXPECT_EQ(choose_queue_family(families, false, presents_from(0)), 1);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(choose_queue_family(families, true, presents_from(0)), 3);
  // Flags are tested before the surface is asked, so 0, 1 and 2 never appear, and the search stops
  // at the first match, so 4 is not asked either.
  EXPECT_EQ(asked, std::vector<u32>{3});
  asked.clear();
  EXPECT_EQ(choose_queue_family(families, true, presents_from(4)), 4);
  // Family 3 has the flags but cannot present, so the search goes on to 4.
  EXPECT_EQ(asked, (std::vector<u32>{3, 4}));
  EXPECT_EQ(choose_queue_family(families, true, presents_from(9)), -1);
  // Only the transfer family is left in this span, and a family that cannot compute is no use even
  // headless.
  EXPECT_EQ(choose_queue_family(std::span(families, 1), false, presents_from(0)), -1);
}

// Calls the callback directly, as the loader would, with no Vulkan running. The data structure
// lives only for this call, so whatever is to be kept has to be copied by the callback.
VkBool32 report(VkDebugUtilsMessageSeverityFlagBitsEXT severity, const char* id, const char* text) {
  const VkDebugUtilsMessengerCallbackDataEXT data{
      .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT, .pMessageIdName = id, .pMessage = text};
  return validation_callback(severity, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data, nullptr);
}

// Needs counts that start at zero, since nothing here resets them. Each call must return VK_FALSE,
// which tells the layer to let the Vulkan call that caused the message go on.
TEST(ValidationCallback, CountsEveryMessageAndKeepsTheFirstTwelveDistinctWarningsAndErrors) {
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(report(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, std::format("W-{:02}", i).c_str(), "careful"),
              VK_FALSE);
  report(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "W-00", "again");
  report(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "E-1", "broken");
  report(VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, "I-1", "fyi");
  // Neither id nor text is given: the message is filed under "(no id)", and verbose counts as
  // info.
  report(VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, nullptr, nullptr);
  // Even with no callback data at all the message is counted, by its severity alone.
  validation_callback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 0, nullptr, nullptr);

  const ValidationStats stats = validation_stats();
  EXPECT_EQ(stats.warnings, 14u);
  EXPECT_EQ(stats.errors, 2u);
  EXPECT_EQ(stats.infos, 2u);
  // Thirteen warning ids, E-1, I-1, and "(no id)" once as info and once as error make 17; the
  // repeated W-00 only raises its own count to 2.
  EXPECT_EQ(stats.by_id.size(), 17u);
  EXPECT_EQ(stats.by_id.at("warning W-00"), 2u);
  EXPECT_EQ(stats.by_id.at("warning W-12"), 1u);
  EXPECT_EQ(stats.by_id.at("info (no id)"), 1u);
  EXPECT_EQ(stats.by_id.at("error (no id)"), 1u);
  ASSERT_EQ(stats.first_errors_and_warnings.size(), 12u);
  EXPECT_EQ(stats.first_errors_and_warnings.front(), "[W-00] careful");
  // The list is full after W-11, so W-12 and E-1 are counted but their texts are not kept.
  EXPECT_EQ(stats.first_errors_and_warnings.back(), "[W-11] careful");
}

}  // namespace
}  // namespace mvale
