#pragma once
// What the tests make a windowed run do that no option reaches, read from the one
// variable MARROWVALE_TEST_HOOKS: comma-separated items, an unknown item refused.
//   stop-at=N            the run stops (a guest stop) at VBlank N
//   hang-at=N            the emulation thread stops making progress at VBlank N
//   fail-thread=NAME     starting the "presenter" or "emulation" thread fails
//   hold-presenter=MS    the presenter thread stands still once for MS milliseconds
//                        after the first frame ("forever": for good)
//   restart-import=PATH  from the first VBlank on, the run ends in a restart with PATH imported
//   ram-out=PATH         main RAM is written to PATH when the machine detaches
//   action@N=K           the App runs the overlay's request K once the pacer counted VBlank N
//                        (as many as wanted, each in its turn)
//   hold-recording       the input recording stays taken by another thread from its start
//                        until the run ends
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace mvale {

inline constexpr const char* kTestHooksVariable = "MARROWVALE_TEST_HOOKS";
inline constexpr u64 kHoldForever = ~u64{0};

struct HookAction {
  u64 vblank = 0;
  u8 kind = 0;
};

struct TestHooks {
  u64 stop_at = 0;  // 0: none
  u64 hang_at = 0;
  std::string fail_thread;
  u64 hold_presenter_ms = 0;
  std::string restart_import;
  std::string ram_out;
  std::vector<HookAction> actions;
  bool hold_recording = false;
};

TestHooks parse_test_hooks(std::string_view text);

// The variable's text without its restart item, for the restarted program (which
// would otherwise restart again).
std::string test_hooks_without_restart(std::string_view text);

}  // namespace mvale
