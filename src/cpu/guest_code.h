#pragma once
// Host code that touches guest memory on the guest's behalf: the game module's code and
// the runtime's block-transfer helpers. A fault of such code is the guest's own access,
// made with no lock held and nothing half done on the host's side, so a fault owner may
// do real work for it inside the handler.
#include "common/types.h"

namespace mvale {

// Adds host code addresses [begin, end) (the game module's executable segments, a test's
// guest functions). Not for use inside a handler; throws Failure when the table is full.
void add_guest_code(u64 begin, u64 end);

// Whether the host instruction at `pc` is such code. Async-signal-safe.
bool is_guest_code(u64 pc);

}  // namespace mvale
