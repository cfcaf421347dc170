#pragma once
// What a polling loop waits on: the recompiler classifies the loop, translated code
// passes the kind's number to poll_wait, the scheduler keeps it for the reports.
// Compiled into the game module too (see cpu/context.h).
#include "cpu/context.h"

namespace mvale {

enum class PollKind : u32 {
  memory = 0,
  vcount = 1,
  dispstat = 2,
  timer = 3,
  ipcsync = 4,
  ipcfifo = 5,
  gxstat = 6,
  card = 7,
  spi = 8,
  divsqrt = 9,
  io = 10,
};

}  // namespace mvale
