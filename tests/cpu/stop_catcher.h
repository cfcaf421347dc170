#pragma once
// Runs code that may stop the guest, with the stop's escape set, so that a stop
// returns here with stop_info() filled instead of ending the test process.
#include <csetjmp>

#include "cpu/stop.h"

namespace mvale::testing_support {

// True when `body` stopped; stop_info() then describes the stop.
template <typename Body>
bool stops(Body&& body) {
  static thread_local std::jmp_buf escape;
  if (setjmp(escape) != 0) {
    stop_set_escape(nullptr);
    return true;
  }
  stop_set_escape(&escape);
  body();
  stop_set_escape(nullptr);
  return false;
}

}  // namespace mvale::testing_support
