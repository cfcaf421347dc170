#pragma once
// Vulkan through volk: every entry point is a pointer that volk fills once the
// loader, the instance and the device exist (the build defines VK_NO_PROTOTYPES).
#include <volk.h>
