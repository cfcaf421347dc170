#pragma once
// Stand-ins for the renderers the frame road drives: a test renderer that paints each
// line from its registers and palette version, and a fake GPU composer that keeps two
// frames in flight, reads them back two frames later and renders with the test renderer.
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "system/frame_road.h"
#include "video/gpu_composer.h"

namespace mvale::testing_support {

// Engine A's line L: 16-pixel stripes of BG palette entries 0 and 1, moved by BG0HOFS, and
// BG1CNT's low byte as a mark in the first 8 pixels; engine B the same from its own block.
// An odd first entry of BG0's screen block swaps the stripes; its page counts as read.
void paint_frame(const video::FrameInput& in, video::FrameOutput& out);
bool outputs_differ(const video::FrameOutput& a, const video::FrameOutput& b, std::string& description,
                    std::string& json);
void use_test_renderer();
// The renderer the program was built with (what the frame road starts with).
void use_built_renderer();
// No reference renderer at all.
void use_no_renderer();

struct FakeComposer {
  std::vector<u64> frames;                      // composed, in order
  std::vector<std::vector<u32>> changed_pages;  // as passed
  std::vector<bool> read_back;                  // a target was given
  std::map<u64, u32> problem_bits;              // reported for a frame when it is read back
  u64 fault_frame = 0;                          // composing this frame faults (0: never)
  u64 drains = 0;
  u64 drained = 0;
  std::deque<u64> in_flight;
  std::vector<u8> mirror = std::vector<u8>(kVramSize, 0);
  std::vector<std::pair<u32, u32>> reads;  // read_vram's offsets and lengths
  std::vector<bool> reads_in_a_handler;    // each read ran on the alternate signal stack
};
// The one the factory made last (reset by use_fake_composer).
FakeComposer& fake_composer();
void use_fake_composer();

// Loads and stores of guest code at a host address (a CPU's base plus the guest address),
// as translated code makes them. make_test_guest_code makes them guest code, as the loader
// makes the game module's code.
u16 guest_load16(u64 host_address);
void guest_store16(u64 host_address, u16 value);
void make_test_guest_code();

}  // namespace mvale::testing_support
