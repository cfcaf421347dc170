#include "system/video_tracking.h"

#include <algorithm>
#include <cstring>

#include "common/failure.h"
#include "cpu/io_fields.h"
#include "gpu/gpu_fault.h"
#include "host/clock.h"
#include "system/frame_road.h"
#include "system/machine.h"
#include "video/gpu_composer.h"

namespace mvale {
namespace {

constexpr u32 kPageSize = 0x1000;
constexpr std::size_t kVersionReserve = 193;

void track_line_0(Machine& m, VideoState& v) {
  const s64 start = host::monotonic_ns();
  video::FrameInput& fi = *v.input;
  const u8* guest_vram = m.ds_memory->host() + kDsVram;
  v.changed_pages.clear();
  for (u32 p = 0; p < kVramPages; ++p) {
    if (page_bit(v.gpu_pages, p)) continue;  // the newest bytes are in the composer's mirror
    const std::size_t at = std::size_t{p} * kPageSize;
    const u8* guest = guest_vram + at;
    u8* copy = v.vram.data() + at;
    // Only differing pages are copied and listed: a changed byte at VRAM offset 0x5123 copies and
    // lists page 5.
    if (std::memcmp(guest, copy, kPageSize) == 0) continue;
    std::memcpy(copy, guest, kPageSize);
    v.changed_pages.push_back(p);
  }
  v.stats.pages_uploaded_in_total += v.changed_pages.size();
  // Drops the previous frame's extra versions; the zeroed line_versions below then point each line
  // at version 0.
  fi.palettes.resize(1);
  fi.oams.resize(1);
  std::memcpy(fi.palettes[0].data(), m.ds_memory->host() + kDsPalette, 2048);
  std::memcpy(fi.oams[0].data(), m.ds_memory->host() + kDsOam, 2048);
  std::memset(fi.line_versions, 0, sizeof fi.line_versions);
  v.palette_version = 0;
  v.oam_version = 0;
  v.frame_open = true;
  const CaptureSeam& capture = display_capture();
  if (io::Dispcapcnt{m.display_regs.load(kDispcapcnt, 4)}.enabled() && m.ds_memory->can_protect() &&
      capture.protect_destination != nullptr)
    capture.protect_destination(m);
  v.stats.tracking_seconds += host::seconds_since(start);
}

// A new version when the guest's 2 KiB differ from the current one.
void track_versions(std::vector<video::VersionBlock>& versions, u32& current, const u8* guest) {
  // Compares with the current version only, so contents going A, B, A make versions 0, 1 and 2.
  if (std::memcmp(versions[current].data(), guest, 2048) == 0) return;
  current = static_cast<u32>(versions.size());
  std::memcpy(versions.emplace_back().data(), guest, 2048);
}

}  // namespace

void start_video_tracking(Machine& m) {
  VideoState& v = *m.video;
  const VideoOptions& o = m.config.video;
  // Without `render`, wanted PNGs, frame hashes or VRAM hashes select the GPU only if `reference`
  // is off: a lone frame_hash_path selects it, the same path with `reference` does not.
  v.gpu = o.render ||
          (!o.reference && (!o.png_frames.empty() || !o.frame_hash_path.empty() || !o.vram_hash_frames.empty()));
  v.reference = o.reference || o.compare;
  v.compare = o.compare;
  v.verify_mirror = o.compare;
  if (v.reference && (reference_renderer().render == nullptr || reference_renderer().differ == nullptr))
    fail("the CPU reference renderer is not built in this program");
  v.png_frames = o.png_frames;
  v.png_folder = o.png_folder;
  v.frame_hash_path = o.frame_hash_path;
  v.frame_hashes = !o.frame_hash_path.empty();
  v.frame_tsv_path = o.frame_tsv_path;
  if (!v.frame_tsv_path.empty()) v.frame_tsv_text = kFrameTsvHeader;
  if (v.frame_hashes) v.frame_hash_text = kFrameHashHeader;
  v.vram_hash_frames = o.vram_hash_frames;
  // VRAM hashes are not in this list, so lazy capture can stay on with them; write_video_stats
  // syncs the captures before hashing.
  const bool pictures_wanted =
      v.reference || v.compare || v.frame_hashes || !v.png_frames.empty() || !o.snapshot_list.empty() || o.recording;
  if (v.gpu) {
    v.tracking = true;
    v.lazy_capture = !pictures_wanted && m.ds_memory->can_protect() && !o.eager_capture;
  } else {
    v.tracking = pictures_wanted || !v.frame_tsv_path.empty();
    v.lazy_capture = false;
  }
  if (v.tracking) {
    v.write_log.reserve(kWriteLogCapacity);
    v.changed_pages.reserve(kVramPages);
    v.input->palettes.reserve(kVersionReserve);
    v.input->oams.reserve(kVersionReserve);
  }
  if (v.gpu) {
    // The pointers are thread-local, so this must run on the emulation thread, and they are set
    // before the fault hook that needs them.
    set_video_thread_record(&m, &v);
    set_gpu_fault_hook(&stop_for_gpu_fault);
    ComposerOptions options;
    options.validation = o.vulkan_validation;
    options.max_scale = o.present_ring != nullptr ? 4 : static_cast<u32>(o.render_scale);
    options.scale = static_cast<u32>(o.render_scale);
    v.composer = create_gpu_composer(options);
    if (o.present_ring != nullptr) v.composer->set_present_ring(o.present_ring);
    v.sync_buffer.assign(kVramSize, 0);
  }
  if (v.tracking) track_video_line(m, 0);
}

void track_video_line(Machine& m, u32 line) {
  VideoState* v = m.video.get();
  if (v == nullptr || !v->tracking) return;
  if (line == 0) return track_line_0(m, *v);
  if (!v->frame_open || line >= kVideoLines) return;
  video::FrameInput& fi = *v->input;
  track_versions(fi.palettes, v->palette_version, m.ds_memory->host() + kDsPalette);
  track_versions(fi.oams, v->oam_version, m.ds_memory->host() + kDsOam);
  // An entry is one byte, so the index is capped: 256 would wrap to version 0. OAM entries follow
  // the kVideoLines palette entries in the same array.
  fi.line_versions[line] = static_cast<u8>(std::min<u32>(v->palette_version, 255));
  fi.line_versions[kVideoLines + line] = static_cast<u8>(std::min<u32>(v->oam_version, 255));
}

}  // namespace mvale
