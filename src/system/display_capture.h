#pragma once
// Display capture into guest VRAM. The frame is rendered at VBlank, so a capture's bytes
// reach guest VRAM only then: eagerly (copied into guest VRAM and the VRAM copy at once)
// or lazily (left in the GPU composer's mirror, the pages held by the GPU and protected
// until somebody needs them). The destination is protected during the visible lines of
// its frame, and the DS memory's faults on protected VRAM pages come here.
#include "common/types.h"
#include "cpu/arena.h"
#include "cpu/cpu_id.h"

namespace mvale {

class Machine;
namespace video {
struct FrameOutput;
}

// Fills the frame road's capture seam and becomes the DS memory's protection owner; the
// machine calls it on the emulation thread before the video tracking starts.
void install_display_capture(Machine& m);

// Line 0 of a capturing frame: the pages the capture will write are protected.
void protect_capture_destination(Machine& m);
// The start of every frame road: the frame's capture pages are released.
void release_capture_destination(Machine& m);
// The capture step of a frame without problems; `output` is the frame's rendered output
// (null when none was read back).
void apply_display_capture(Machine& m, const video::FrameOutput* output);
// Every page held by the GPU back into guest VRAM and the VRAM copy, in runs of pages.
void sync_display_captures(Machine& m);

// An access to a protected DS-memory page: false when it is no protected VRAM page.
// Runs inside the fault handler. A page the GPU holds is synchronised there only for the
// guest's own access (a synchronous fault of guest code on the emulation thread), which
// reads the composer's mirror back on the handler's stack; otherwise it allocates nothing,
// and a stop it makes runs in a stop routine the faulting thread resumes in.
bool handle_vram_page_fault(Machine& m, const ProtectionFault& fault);

// Program code that reads or writes guest memory on the emulation thread (DMA transfers,
// the BIOS routines, the SDK bindings) holds one of these over the access: the pages the
// GPU holds in the range are synchronised first, outside any fault handler, and a fault
// while it is held is the host's, not the CPU's.
class HostAccess {
 public:
  HostAccess(Machine& m, Cpu cpu, u32 address, u32 size);
  ~HostAccess();
  HostAccess(const HostAccess&) = delete;
  HostAccess& operator=(const HostAccess&) = delete;
  // A second range within the same access (a copy's other side).
  void also(Cpu cpu, u32 address, u32 size);

 private:
  Machine& m_;
};

}  // namespace mvale
