#include "system/display_capture.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>

#include "common/failure.h"
#include "cpu/guest_code.h"
#include "cpu/io_fields.h"
#include "cpu/stop.h"
#include "host/clock.h"
#include "host/fault.h"
#include "host/signal_safe.h"
#include "system/frame_road.h"
#include "system/machine.h"
#include "system/video_stats.h"
#include "video/frame_rules.h"
#include "video/gpu_composer.h"

namespace mvale {
namespace {

constexpr u32 kPage = 0x1000;
constexpr std::size_t kTextCapacity = 320;

// HostAccess scopes open on this thread, and the machine whose emulation thread this is.
thread_local u32 t_host_accesses = 0;
thread_local const Machine* t_emulation_machine = nullptr;

void set_page(u64 bits[3], u32 p) { bits[p / 64] |= u64{1} << (p % 64); }

// Protects or unprotects the pages set in `pages` and clear in `skip`, in runs of pages.
void change_pages(DsMemory& memory, const u64 pages[3], const u64 skip[3], bool protect) {
  for (u32 p = 0; p < kVramPages;) {
    if (!page_bit(pages, p) || page_bit(skip, p)) {
      ++p;
      continue;
    }
    u32 end = p + 1;
    while (end < kVramPages && page_bit(pages, end) && !page_bit(skip, end)) ++end;
    memory.protect_physical(kDsVram + p * kPage, (end - p) * kPage, protect);
    p = end;
  }
}

// Pages the GPU holds stay protected.
void release_pages(Machine& m, VideoState& v) {
  change_pages(*m.ds_memory, v.capture_pages, v.gpu_pages, false);
  std::fill(std::begin(v.capture_pages), std::end(v.capture_pages), 0);
  v.capture_page_count = 0;
}

// A text built inside the fault handler, where nothing may allocate.
struct FixedText {
  char text[kTextCapacity] = {};
  std::size_t size = 0;

  FixedText& add(const char* part) {
    while (*part != 0 && size + 1 < kTextCapacity) text[size++] = *part++;
    text[size] = 0;
    return *this;
  }
  FixedText& number(u64 value, int base, int width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    for (auto length = end - digits; length < width; ++length) add("0");
    *end = 0;
    return add(digits);
  }
  FixedText& guest_address(u32 address) { return add(" guest address 0x").number(address, 16, 8); }
};

const char* accessor_name(ProtectionFault::Accessor accessor) {
  switch (accessor) {
    case ProtectionFault::Accessor::arm9: return "ARM9";
    case ProtectionFault::Accessor::arm7: return "ARM7";
    case ProtectionFault::Accessor::host: break;
  }
  return "host";
}

// The stop an access makes, run once the fault handler has returned: the faulting thread
// resumes in capture_access_stop instead of retrying the access.
struct CaptureStop {
  Context* context = nullptr;
  StopDetail detail;
  FixedText text;
};
CaptureStop g_stop;

[[noreturn]] void capture_access_stop() {
  if (Machine* m = current_machine()) write_video_tables_on_stop(*m);
  guest_stop(*g_stop.context, StopReason::UnsupportedVideo, g_stop.detail);
}

bool stop_after_fault(Machine& m, const ProtectionFault& fault, ProtectionFault::Accessor accessor, u64 frame) {
  g_stop.context = &m.contexts[accessor == ProtectionFault::Accessor::arm7 ? Cpu::arm7 : Cpu::arm9];
  g_stop.detail =
      StopDetail{.address = fault.guest_address, .value = static_cast<u32>(frame), .text = g_stop.text.text};
  if (fault.resume_pc == nullptr || fault.resume_sp == nullptr) capture_access_stop();
  host::resume_in_call(fault.resume_pc, fault.resume_sp, &capture_access_stop);
  return true;
}

bool vram_owner(DsMemory&, const ProtectionFault& fault, void* data) {
  return handle_vram_page_fault(*static_cast<Machine*>(data), fault);
}

// Whether guest range [address, address + size) of a CPU's space shows a page the GPU holds.
bool touches_held_page(const Machine& m, const VideoState& v, Cpu cpu, u32 address, u32 size) {
  const u64 begin = address, end = u64{address} + size;
  for (const MemoryView& view : m.ds_memory->views(cpu)) {
    const u64 from = std::max<u64>(begin, view.address), to = std::min<u64>(end, u64{view.address} + view.size);
    if (from >= to) continue;
    const u64 first = view.offset + (from - view.address), last = view.offset + (to - view.address);
    if (last <= kDsVram || first >= kDsVram + kVramSize) continue;
    const u32 page_from = static_cast<u32>((std::max<u64>(first, kDsVram) - kDsVram) / kPage);
    const u32 page_to = static_cast<u32>((std::min<u64>(last, kDsVram + kVramSize) - kDsVram + kPage - 1) / kPage);
    for (u32 p = page_from; p < page_to; ++p)
      if (page_bit(v.gpu_pages, p)) return true;
  }
  return false;
}

}  // namespace

void install_display_capture(Machine& m) {
  set_display_capture({.protect_destination = &protect_capture_destination,
                       .release_destination = &release_capture_destination,
                       .apply = &apply_display_capture,
                       .sync = &sync_display_captures});
  m.ds_memory->set_protection_owner(&vram_owner, &m);
  t_emulation_machine = &m;
  // The first access's text is set inside the fault handler: its room is taken now.
  if (m.video != nullptr) m.video->stats.first_such_access.reserve(kTextCapacity);
}

void protect_capture_destination(Machine& m) {
  VideoState& v = *m.video;
  CaptureRange ranges[2];
  const int count = capture_destination(m.display_regs.load(kDispcapcnt, 4), ranges);
  u64 newly[3] = {};
  for (int i = 0; i < count; ++i) {
    for (u32 p = ranges[i].offset / kPage; p < (ranges[i].offset + ranges[i].size) / kPage; ++p) {
      if (page_bit(v.capture_pages, p)) continue;
      set_page(v.capture_pages, p);
      set_page(newly, p);
      ++v.capture_page_count;
    }
  }
  change_pages(*m.ds_memory, newly, v.gpu_pages, true);
}

void release_capture_destination(Machine& m) {
  VideoState& v = *m.video;
  if (v.capture_page_count != 0) release_pages(m, v);
}

void apply_display_capture(Machine& m, const video::FrameOutput* output) {
  VideoState& v = *m.video;
  video::FrameInput& fi = *v.input;
  // A snapshot of the frame shows VRAM as the visible lines began; the copy is about to change.
  if (!m.config.video.snapshot_list.empty()) fi.own_vram.assign(v.vram.begin(), v.vram.end());
  CaptureRange ranges[2];
  const int count = capture_destination(fi.dispcapcnt, ranges);
  ++v.stats.captures;
  u8* guest = m.ds_memory->host() + kDsVram;
  const bool rendered = output != nullptr && output->vram_after_capture.size() == kVramSize;
  for (int i = 0; i < count; ++i) {
    const CaptureRange& r = ranges[i];
    if (v.lazy_capture) {
      for (u32 p = r.offset / kPage; p < (r.offset + r.size) / kPage; ++p) {
        if (page_bit(v.gpu_pages, p)) continue;
        set_page(v.gpu_pages, p);
        ++v.gpu_page_count;
      }
      m.ds_memory->protect_physical(kDsVram + r.offset, r.size, true);
      continue;
    }
    if (rendered)
      std::memcpy(guest + r.offset, output->vram_after_capture.data() + r.offset, r.size);
    else if (v.composer != nullptr)
      read_vram(*v.composer, r.offset, r.size, guest + r.offset);
    else
      fail("the capture step: the frame has no rendered output and no GPU composer holds its capture");
    std::memcpy(v.vram.data() + r.offset, guest + r.offset, r.size);
  }
  if (v.lazy_capture) {
    ++v.stats.captures_left_on_the_gpu;
    v.stats.most_pages_owned_at_once = std::max(v.stats.most_pages_owned_at_once, v.gpu_page_count);
  }
}

void sync_display_captures(Machine& m) {
  VideoState* vp = m.video.get();
  if (vp == nullptr || vp->gpu_page_count == 0) return;
  VideoState& v = *vp;
  const s64 start = host::monotonic_ns();
  if (v.sync_buffer.size() != kVramSize || v.composer == nullptr)
    fail("video_sync_captures: no buffer (a capture owned pages in a run that does not capture lazily)");
  u8* guest = m.ds_memory->host() + kDsVram;
  for (u32 p = 0; p < kVramPages;) {
    if (!page_bit(v.gpu_pages, p)) {
      ++p;
      continue;
    }
    u32 end = p + 1;
    while (end < kVramPages && page_bit(v.gpu_pages, end)) ++end;
    const u32 at = p * kPage, size = (end - p) * kPage;
    read_vram(*v.composer, at, size, v.sync_buffer.data() + at);
    m.ds_memory->protect_physical(kDsVram + at, size, false);
    std::memcpy(guest + at, v.sync_buffer.data() + at, size);
    std::memcpy(v.vram.data() + at, v.sync_buffer.data() + at, size);
    for (u32 q = p; q < end; ++q) v.gpu_pages[q / 64] &= ~(u64{1} << (q % 64));
    v.stats.pages_synced += end - p;
    p = end;
  }
  v.gpu_page_count = 0;
  // The frame's own capture destination stays protected through its visible lines.
  if (v.capture_page_count != 0) change_pages(*m.ds_memory, v.capture_pages, v.gpu_pages, true);
  ++v.stats.syncs;
  const double seconds = host::seconds_since(start);
  v.stats.sync_seconds_total += seconds;
  v.stats.sync_seconds_longest = std::max(v.stats.sync_seconds_longest, seconds);
}

bool handle_vram_page_fault(Machine& m, const ProtectionFault& fault) {
  VideoState* vp = m.video.get();
  if (vp == nullptr || fault.offset < kDsVram || fault.offset - kDsVram >= kVramSize) return false;
  VideoState& v = *vp;
  const u32 page = (fault.offset - kDsVram) / kPage;
  const ProtectionFault::Accessor accessor = t_host_accesses != 0 ? ProtectionFault::Accessor::host : fault.accessor;
  const u64 frame = m.frames + 1;  // the frame being drawn
  if (page_bit(v.capture_pages, page)) {
    VideoStats& st = v.stats;
    ++st.guest_accesses_to_the_destination_while_a_capture_wrote_it;
    g_stop.text = FixedText{};
    g_stop.text.add("frame ")
        .number(frame, 10, 0)
        .add(": the ")
        .add(accessor_name(accessor))
        .add(fault.write ? " wrote" : " read")
        .guest_address(fault.guest_address)
        .add(" while a display capture was writing its destination");
    if (st.first_such_access.empty()) {
      st.first_access_frame = frame;
      st.first_such_access.assign(g_stop.text.text, g_stop.text.size);  // within the room reserved
    }
    release_pages(m, v);
    // The reference render cannot model an access in the middle of a capture; the GPU-only run goes on.
    if ((v.reference || v.compare) && m.config.survey == 0) return stop_after_fault(m, fault, accessor, frame);
  }
  if (!page_bit(v.gpu_pages, page)) return true;
  // The page's newest bytes are only in the composer's mirror.
  const bool emulation_thread = t_emulation_machine == &m;
  g_stop.text = FixedText{};
  if (emulation_thread && fault.synchronous && is_guest_code(fault.host_pc)) {
    // The guest's own access, from translated code or a block-transfer helper: nothing on
    // this thread holds a lock or is half done, and the composer never reads guest memory,
    // so the mirror is read back here, on the handler's stack, and the access retried.
    ++v.stats.syncs_caused_by_a_guest_access;
    try {
      sync_display_captures(m);
      return true;
    } catch (const std::exception& failure) {
      g_stop.text.add("frame ")
          .number(frame, 10, 0)
          .add(": the display captures could not be read back for the ")
          .add(accessor_name(accessor))
          .add(fault.write ? "'s write of" : "'s read of")
          .guest_address(fault.guest_address)
          .add(": ")
          .add(failure.what());
      return stop_after_fault(m, fault, accessor, frame);
    }
  }
  // Program code synchronises the pages it touches before it touches them (HostAccess);
  // code that did not, or another thread, cannot be served inside the handler.
  g_stop.text.add("frame ").number(frame, 10, 0);
  if (!emulation_thread) {
    g_stop.text.add(": thread ").number(host::thread_id(), 10, 0).add(", not the emulation thread,");
  } else {
    g_stop.text.add(": host code at pc 0x").number(fault.host_pc, 16, 0).add(", outside the game module,");
  }
  g_stop.text.add(fault.write ? " wrote" : " read")
      .guest_address(fault.guest_address)
      .add(" through the ")
      .add(accessor_name(accessor))
      .add(" mapping without synchronising the display captures first")
      .add(": the page holds a capture only the GPU has");
  return stop_after_fault(m, fault, accessor, frame);
}

HostAccess::HostAccess(Machine& m, Cpu cpu, u32 address, u32 size) : m_(m) {
  also(cpu, address, size);
  ++t_host_accesses;
}

HostAccess::~HostAccess() { --t_host_accesses; }

void HostAccess::also(Cpu cpu, u32 address, u32 size) {
  const VideoState* v = m_.video.get();
  if (v == nullptr || v->gpu_page_count == 0 || size == 0) return;
  if (!touches_held_page(m_, *v, cpu, address, size)) return;
  // The guest asked for the copy (a DMA, a BIOS routine, a binding): its access caused the sync.
  ++m_.video->stats.syncs_caused_by_a_guest_access;
  sync_display_captures(m_);
}

}  // namespace mvale
