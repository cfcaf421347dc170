#pragma once
// The two 16-word IPC FIFOs, one per sending CPU: CPU i's receive FIFO is the
// other CPU's send FIFO. Its rows are registered beside IPCSYNC (ipc.cpp).
#include "common/types.h"

namespace mvale {

struct IpcFifo {
  u32 words[16] = {};
  u32 head = 0;
  u32 count = 0;
  u32 last_read = 0;            // what a read of the empty FIFO returns again
  bool send_empty_irq = false;  // IPCFIFOCNT bit 2
  bool receive_irq = false;     // IPCFIFOCNT bit 10
  bool error = false;           // IPCFIFOCNT bit 14
  bool enable = false;          // IPCFIFOCNT bit 15
  u64 words_sent = 0;
  u64 words_received = 0;
};

}  // namespace mvale
