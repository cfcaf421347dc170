/*
 * Gives each buffer its own device memory and keeps a running total of bytes per heap. Creation
 * turns the buffer's kind into memory flags, picks a memory type, then allocates, binds and, for
 * host kinds, maps; the resulting record is what flush, invalidate and destruction work from. The
 * totals and the live count are shared between threads under one mutex, while the Vulkan calls run
 * outside it. Budgets combine those totals with the driver's figures when the budget extension is
 * on.
 */
#include "gpu/gpu_allocator.h"

#include <bit>

namespace mvale {
namespace {

// A type lacking a required flag is ruled out; preferred flags only rank the types that remain.
struct KindFlags {
  VkMemoryPropertyFlags required;
  VkMemoryPropertyFlags preferred;
};

KindFlags flags_of(GpuMemory kind) {
  switch (kind) {
    case GpuMemory::upload: return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
    case GpuMemory::readback: return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
    case GpuMemory::device: break;
  }
  // Any other value is treated like device.
  return {0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
}

// Decides which kinds get mapped. An unknown value is not a host kind, in step with flags_of,
// which asks for no HOST_VISIBLE memory in that case.
bool host_kind(GpuMemory kind) { return kind == GpuMemory::upload || kind == GpuMemory::readback; }

}  // namespace

// Take type 0 DEVICE_LOCAL, type 1 HOST_VISIBLE and COHERENT, type 2 HOST_VISIBLE, COHERENT and
// CACHED, all allowed. For readback, type 0 is ruled out, type 1 scores 0 and type 2 scores 1 and
// wins. For upload, types 1 and 2 both score 1, so type 1 stays.
int choose_memory_type(const VkPhysicalDeviceMemoryProperties& properties, u32 type_bits, GpuMemory kind) {
  const KindFlags want = flags_of(kind);
  int best = -1;
  // Below any real score, so a type with none of the preferred flags is still accepted when
  // nothing better turns up.
  int best_score = -1;
  for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
    if (!(type_bits & (1u << i))) continue;
    const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
    if ((flags & want.required) != want.required) continue;
    const int score = std::popcount(flags & want.preferred);
    // Strictly greater: on a tie the earlier index stays.
    if (score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  return best;
}

GpuAllocator::GpuAllocator(VkPhysicalDevice physical_device, VkDevice device, bool memory_budget)
    : physical_device_(physical_device), device_(device), memory_budget_(memory_budget) {
  vkGetPhysicalDeviceMemoryProperties(physical_device, &memory_properties_);
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physical_device, &properties);
  // mapped_memory_range divides by this value, so a reported 0 becomes 1, which makes the rounding
  // change nothing.
  atom_size_ = properties.limits.nonCoherentAtomSize ? properties.limits.nonCoherentAtomSize : 1;
}

// The outputs are cleared first and filled only once every step has succeeded, so a caller never
// sees a half-made buffer.
VkResult GpuAllocator::create_buffer(const VkBufferCreateInfo& info, GpuMemory kind, VkBuffer* buffer,
                                     GpuAllocation** allocation, void** mapped) {
  *buffer = VK_NULL_HANDLE;
  *allocation = nullptr;
  *mapped = nullptr;
  VkBuffer made = VK_NULL_HANDLE;
  VkResult result = vkCreateBuffer(device_, &info, nullptr, &made);
  if (result != VK_SUCCESS) return result;
  VkMemoryRequirements needs;
  vkGetBufferMemoryRequirements(device_, made, &needs);
  const int type = choose_memory_type(memory_properties_, needs.memoryTypeBits, kind);
  if (type < 0) {
    vkDestroyBuffer(device_, made, nullptr);
    // No Vulkan call failed here, so this code stands for the lack of a fitting memory type.
    return VK_ERROR_FEATURE_NOT_PRESENT;
  }
  const VkMemoryAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                      .allocationSize = needs.size,
                                      .memoryTypeIndex = static_cast<u32>(type)};
  VkDeviceMemory memory = VK_NULL_HANDLE;
  result = vkAllocateMemory(device_, &allocate, nullptr, &memory);
  // Each step runs only if the one before succeeded, so the first error code reaches the clean-up
  // below unchanged.
  if (result == VK_SUCCESS) result = vkBindBufferMemory(device_, made, memory, 0);
  void* pointer = nullptr;
  if (result == VK_SUCCESS && host_kind(kind)) result = vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &pointer);
  if (result != VK_SUCCESS) {
    // Memory is null when the allocation itself failed. Freeing it also ends any mapping.
    if (memory) vkFreeMemory(device_, memory, nullptr);
    vkDestroyBuffer(device_, made, nullptr);
    return result;
  }
  const VkMemoryType& memory_type = memory_properties_.memoryTypes[type];
  // Coherence is read from the chosen type, not from the kind: upload only prefers COHERENT and
  // may get a type without it, and then flush has work to do.
  auto* record = new GpuAllocation{memory,
                                   needs.size,
                                   static_cast<u32>(type),
                                   memory_type.heapIndex,
                                   (memory_type.propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0,
                                   pointer};
  {
    std::lock_guard lock(mutex_);
    heap_bytes_[record->heap_index] += record->size;
    ++live_;
  }
  *buffer = made;
  *allocation = record;
  *mapped = pointer;
  return VK_SUCCESS;
}

// Takes null for either argument. The GPU must have finished with the buffer. The record is
// deleted last, because the totals still need its heap and size.
void GpuAllocator::destroy_buffer(VkBuffer buffer, GpuAllocation* allocation) {
  if (buffer) vkDestroyBuffer(device_, buffer, nullptr);
  if (!allocation) return;
  if (allocation->mapped) vkUnmapMemory(device_, allocation->memory);
  vkFreeMemory(device_, allocation->memory, nullptr);
  {
    std::lock_guard lock(mutex_);
    heap_bytes_[allocation->heap_index] -= allocation->size;
    --live_;
  }
  delete allocation;
}

GpuHeapBudgets GpuAllocator::heap_budgets() const {
  GpuHeapBudgets budgets{};
  {
    // The lock covers only the copy of the totals; the driver is asked afterwards, so its usage
    // may belong to a slightly later moment.
    std::lock_guard lock(mutex_);
    for (u32 h = 0; h < memory_properties_.memoryHeapCount; ++h)
      budgets[h].block_bytes = budgets[h].allocation_bytes = heap_bytes_[h];
  }
  if (memory_budget_) {
    VkPhysicalDeviceMemoryBudgetPropertiesEXT driver{
        .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    // The driver fills the budget structure through pNext, which is valid only with the extension
    // enabled.
    VkPhysicalDeviceMemoryProperties2 properties{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2,
                                                 .pNext = &driver};
    vkGetPhysicalDeviceMemoryProperties2(physical_device_, &properties);
    for (u32 h = 0; h < memory_properties_.memoryHeapCount; ++h) {
      budgets[h].usage = driver.heapUsage[h];
      budgets[h].budget = driver.heapBudget[h];
    }
  } else {
    // Without the driver's figures the whole heap is the budget and our own bytes the use.
    for (u32 h = 0; h < memory_properties_.memoryHeapCount; ++h) {
      budgets[h].usage = budgets[h].block_bytes;
      budgets[h].budget = memory_properties_.memoryHeaps[h].size;
    }
  }
  return budgets;
}

// With atom size 64 and 1000 bytes of memory, offset 100 and size 50 give start 64 and end 150,
// rounded up to 192, so the length is 128. Offset 950 and size 20 give start 896 and an end
// rounded to 1024, past the memory, so VK_WHOLE_SIZE is used.
VkMappedMemoryRange mapped_memory_range(const GpuAllocation& allocation, u64 atom_size, u64 offset, u64 size) {
  const u64 start = offset / atom_size * atom_size;
  // Comparing size with the bytes left avoids overflow in offset + size. The subtraction is
  // unsigned, so offset must not exceed the allocation's size.
  u64 end = size == VK_WHOLE_SIZE || size >= allocation.size - offset ? allocation.size : offset + size;
  end = (end + atom_size - 1) / atom_size * atom_size;
  // Rounded up to or past the end of the memory, the range must stop at its end.
  const u64 length = end >= allocation.size ? VK_WHOLE_SIZE : end - start;
  return {.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, .memory = allocation.memory, .offset = start, .size = length};
}

// Belongs after the CPU's writes and before the submission that reads them. A null or unmapped
// allocation counts as success.
VkResult GpuAllocator::flush(const GpuAllocation* allocation, u64 offset, u64 size) const {
  if (!allocation || allocation->coherent || !allocation->mapped) return VK_SUCCESS;
  const VkMappedMemoryRange range = mapped_memory_range(*allocation, atom_size_, offset, size);
  return vkFlushMappedMemoryRanges(device_, 1, &range);
}

// Belongs after the GPU's writes have completed, for instance after a fence wait, and before the
// CPU reads.
VkResult GpuAllocator::invalidate(const GpuAllocation* allocation, u64 offset, u64 size) const {
  if (!allocation || allocation->coherent || !allocation->mapped) return VK_SUCCESS;
  const VkMappedMemoryRange range = mapped_memory_range(*allocation, atom_size_, offset, size);
  return vkInvalidateMappedMemoryRanges(device_, 1, &range);
}

u64 GpuAllocator::live_allocations() const {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace mvale
