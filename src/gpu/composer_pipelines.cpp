// The composer's descriptor set of 18 storage buffers, its pipeline layout and its
// compute pipelines, from the SPIR-V words the build compiles in.
#include <iterator>

#include "gpu/composer.h"
#include "gpu/gpu_fault.h"
#include "gpu/vulkan_context.h"

namespace mvale {
namespace {

// The included file supplies the initialiser, so the array takes its length from it and std::size
// below gives the count of 32-bit words.
constexpr u32 kSpritesWords[] = {
#include "shaders/sprites.inc"
};
constexpr u32 kComposeWords[] = {
#include "shaders/compose.inc"
};
constexpr u32 kCaptureWords[] = {
#include "shaders/capture.inc"
};
constexpr u32 kUpscaleWords[] = {
#include "shaders/upscale.inc"
};
constexpr u32 kClear3dWords[] = {
#include "shaders/3d_clear.inc"
};
constexpr u32 kPolygons3dWords[] = {
#include "shaders/3d_polygon.inc"
};
constexpr u32 kFinal3dWords[] = {
#include "shaders/3d_final.inc"
};

}  // namespace

// Builds one compute pipeline from SPIR-V words and hands the handle to the caller, who owns it.
// pipeline_layout_ must exist already. A scale of 0 means no specialization; any other value
// becomes the shader's specialization constant 0. A failure leaves through vk_check as an
// exception.
VkPipeline VulkanComposer::create_compute_pipeline(const u32* words, std::size_t count, const char* name, u32 scale) {
  const VulkanContext& ctx = vulkan_context();
  // Vulkan wants codeSize in bytes while count is in words: 1000 words give 4000.
  const VkShaderModuleCreateInfo module_info{
      .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, .codeSize = count * 4, .pCode = words};
  VkShaderModule module = VK_NULL_HANDLE;
  vk_check(vkCreateShaderModule(ctx.device, &module_info, nullptr, &module), "vkCreateShaderModule");
  // The single entry reads 4 bytes at offset 0 of pData, which points straight at the scale
  // parameter. That is enough, since Vulkan reads these structures only during the create call.
  const VkSpecializationMapEntry entry{.constantID = 0, .offset = 0, .size = 4};
  const VkSpecializationInfo specialization{.mapEntryCount = 1, .pMapEntries = &entry, .dataSize = 4, .pData = &scale};
  const VkComputePipelineCreateInfo info{.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
                                         .stage = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                                                   .stage = VK_SHADER_STAGE_COMPUTE_BIT,
                                                   .module = module,
                                                   .pName = "main",
                                                   .pSpecializationInfo = scale != 0 ? &specialization : nullptr},
                                         .layout = pipeline_layout_};
  VkPipeline pipeline = VK_NULL_HANDLE;
  // The result is kept and checked only after the module is destroyed. vk_check throws on failure,
  // so checking here would leak the module.
  const VkResult result = vkCreateComputePipelines(ctx.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  vkDestroyShaderModule(ctx.device, module, nullptr);
  // The pipeline's name stands in for the call's name, so a fault reads like "sprites pipeline
  // returned -1".
  vk_check(result, name);
  return pipeline;
}

// Each step needs the handle from the one before: set layout, pipeline layout, pool, set, then the
// pipelines. The handles go straight into members, so when a later step throws, the earlier ones
// can still be found there. The set is allocated but not written here; its buffers must be filled
// in before a dispatch reads them.
void VulkanComposer::create_composer_pipelines() {
  const VulkanContext& ctx = vulkan_context();
  VkDescriptorSetLayoutBinding bindings[kComposerBindings];
  for (u32 i = 0; i < kComposerBindings; ++i)
    bindings[i] = {.binding = i,
                   .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                   .descriptorCount = 1,
                   .stageFlags = VK_SHADER_STAGE_COMPUTE_BIT};
  const VkDescriptorSetLayoutCreateInfo set_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                                                 .bindingCount = kComposerBindings,
                                                 .pBindings = bindings};
  vk_check(vkCreateDescriptorSetLayout(ctx.device, &set_info, nullptr, &set_layout_), "vkCreateDescriptorSetLayout");
  // Vulkan requires this size to be a multiple of 4 and within the device's maxPushConstantsSize,
  // which bounds any growth of ComposerPushConstants.
  const VkPushConstantRange push{
      .stageFlags = VK_SHADER_STAGE_COMPUTE_BIT, .offset = 0, .size = sizeof(ComposerPushConstants)};
  const VkPipelineLayoutCreateInfo layout_info{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                               .setLayoutCount = 1,
                                               .pSetLayouts = &set_layout_,
                                               .pushConstantRangeCount = 1,
                                               .pPushConstantRanges = &push};
  vk_check(vkCreatePipelineLayout(ctx.device, &layout_info, nullptr, &pipeline_layout_), "vkCreatePipelineLayout");
  // Room for exactly one set with all its bindings. The pool is made without the flag for freeing
  // single sets, so the set lives until the pool is reset or destroyed.
  const VkDescriptorPoolSize pool_size{.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, .descriptorCount = kComposerBindings};
  const VkDescriptorPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                             .maxSets = 1,
                                             .poolSizeCount = 1,
                                             .pPoolSizes = &pool_size};
  vk_check(vkCreateDescriptorPool(ctx.device, &pool_info, nullptr, &descriptor_pool_), "vkCreateDescriptorPool");
  const VkDescriptorSetAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                             .descriptorPool = descriptor_pool_,
                                             .descriptorSetCount = 1,
                                             .pSetLayouts = &set_layout_};
  vk_check(vkAllocateDescriptorSets(ctx.device, &allocate, &descriptor_set_), "vkAllocateDescriptorSets");

  // These four do not depend on the 3D scale, so they pass 0 and keep the shaders' own constant
  // values.
  sprites_ = create_compute_pipeline(kSpritesWords, std::size(kSpritesWords), "sprites pipeline", 0);
  compose_ = create_compute_pipeline(kComposeWords, std::size(kComposeWords), "compose pipeline", 0);
  capture_ = create_compute_pipeline(kCaptureWords, std::size(kCaptureWords), "capture pipeline", 0);
  upscale_ = create_compute_pipeline(kUpscaleWords, std::size(kUpscaleWords), "upscale pipeline", 0);
  // The 3D shaders get one pipeline per scale, stored at scale - 1: scale 3 sits at index 2, and a
  // max_scale_ of 4 makes twelve pipelines. Starting at 1 also keeps s clear of 0, which would
  // switch specialization off. max_scale_ must not exceed the length of these arrays.
  for (u32 s = 1; s <= max_scale_; ++s) {
    clear_3d_[s - 1] = create_compute_pipeline(kClear3dWords, std::size(kClear3dWords), "3D clear pipeline", s);
    polygons_3d_[s - 1] =
        create_compute_pipeline(kPolygons3dWords, std::size(kPolygons3dWords), "3D polygon pipeline", s);
    final_3d_[s - 1] = create_compute_pipeline(kFinal3dWords, std::size(kFinal3dWords), "3D final pipeline", s);
  }
}

}  // namespace mvale
