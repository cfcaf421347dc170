#pragma once
// The overlays the game started, in order, with the frame of each start and whether
// its image check ran; and the start whose check is still due.
#include <vector>

#include "common/types.h"

namespace mvale {

struct OverlayLoad {
  u32 overlay = 0;
  u64 frame = 0;
  bool checked = false;
};

struct OverlayHistory {
  std::vector<OverlayLoad> loads;
  s32 pending_check = -1;  // the overlay started and not yet checked, or -1
  u32 info_address = 0;    // the guest address of the last start's overlay record
};

}  // namespace mvale
