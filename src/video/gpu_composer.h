#pragma once
// What the video emulation uses of the GPU composer: the operations as an interface
// and the factory the composer's library fills. Without a factory, creating a
// composer fails with a sentence that says so. A composer reports its faults through
// gpu_fault (gpu/gpu_fault.h), which calls the emulation thread's hook.
#include <memory>
#include <vector>

#include "common/json_writer.h"
#include "common/types.h"
#include "video/frame_records.h"

namespace mvale {

class PresentRing;

struct ComposerOptions {
  bool validation = false;
  u32 max_scale = 1;  // the largest internal scale: 0 counts as 1, 5 and above as 4
  u32 scale = 1;      // the scale without a present ring: 0 counts as 1, held to max_scale
};

// One frame the composer read back.
struct ReadBackFrame {
  u64 frame = 0;
  u32 problem_bits = 0;  // CompositionProblem bits
  u32 sprite_limit_lines[2] = {};
  double gpu_seconds = 0;
  double gpu_seconds_3d = 0;  // the uploads and the 3D passes
};

struct ComposeResult {
  double cpu_seconds = 0;
  ReadBackFrame frames[3];
  u32 count = 0;
};

class GpuComposer {
 public:
  virtual ~GpuComposer() = default;
  // Uploads the changed pages and the frame, submits it (two frames in flight) and
  // publishes it to the present ring; with a target, waits for it and fills it.
  virtual ComposeResult compose_frame(const video::FrameInput& input, u64 frame, const std::vector<u32>& changed_pages,
                                      video::FrameOutput* target) = 0;
  // Reads back every frame still in flight.
  virtual ComposeResult drain() = 0;
  virtual void set_present_ring(PresentRing* ring) = 0;
  // Copies a range of the composer's VRAM mirror; throws Failure outside VRAM.
  virtual void read_vram(u32 offset, u32 length, u8* destination) = 0;
  // Compares the whole mirror with a VRAM copy; false with the first differing offset.
  virtual bool vram_mirror_matches(const u8* vram, u32& first_difference) = 0;
  // Writes the "gpu_composer" member and the "vulkan" block into the open object.
  virtual void write_stats(JsonWriter& w) = 0;
};

using GpuComposerFactory = std::unique_ptr<GpuComposer> (*)(const ComposerOptions& options);

// Filled by the composer's library (and by tests with a fake); null: none is built.
void set_gpu_composer_factory(GpuComposerFactory factory);
// A new composer; throws Failure "the GPU composer is not built in this program" without a factory.
std::unique_ptr<GpuComposer> create_gpu_composer(const ComposerOptions& options);

inline void read_vram(GpuComposer& composer, u32 offset, u32 length, u8* destination) {
  composer.read_vram(offset, length, destination);
}
inline bool vram_mirror_matches(GpuComposer& composer, const u8* vram, u32& first_difference) {
  return composer.vram_mirror_matches(vram, first_difference);
}
inline void write_gpu_composer_stats(GpuComposer& composer, JsonWriter& w) { composer.write_stats(w); }

}  // namespace mvale
