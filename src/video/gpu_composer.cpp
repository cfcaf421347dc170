#include "video/gpu_composer.h"

#include "common/failure.h"

namespace mvale {
namespace {

GpuComposerFactory g_factory = nullptr;
thread_local GpuFaultHook t_fault_hook = nullptr;

}  // namespace

void set_gpu_composer_factory(GpuComposerFactory factory) { g_factory = factory; }

std::unique_ptr<GpuComposer> create_gpu_composer(const ComposerOptions& options) {
  if (g_factory == nullptr) fail("the GPU composer is not built in this program");
  return g_factory(options);
}

void set_gpu_fault_hook(GpuFaultHook hook) { t_fault_hook = hook; }
GpuFaultHook gpu_fault_hook() { return t_fault_hook; }

void report_gpu_fault(const std::string& text) {
  if (t_fault_hook == nullptr) fail("GPU fault: {}", text);
  t_fault_hook(text);
}

}  // namespace mvale
