/*
 * Holds the one factory pointer through which composers are made; it must be set before the first
 * creation, which otherwise fails with a message.
 */
#include "video/gpu_composer.h"

#include "common/failure.h"

namespace mvale {
namespace {

GpuComposerFactory g_factory = nullptr;

}  // namespace

void set_gpu_composer_factory(GpuComposerFactory factory) { g_factory = factory; }

std::unique_ptr<GpuComposer> create_gpu_composer(const ComposerOptions& options) {
  if (g_factory == nullptr) fail("the GPU composer is not built in this program");
  return g_factory(options);
}

}  // namespace mvale
