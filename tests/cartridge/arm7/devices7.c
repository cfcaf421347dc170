// The ARM7's side of the device exercises: it echoes the ARM9's FIFO words from its receive
// interrupt, copies VCOUNT by a VBlank DMA channel, and reads a 32-bit timer pair at each VBlank.
#include "devices.h"
#include "os.h"

#define R DEVICES
#define FRAME_CYCLES 560190u

static u32 started;
static u32 last_count;

static void fifo_receive_handler(void) {
  R->arm7_irqs[0]++;
  while (R->fifo_phase[0] != 2 && (IPCFIFOCNT & 0x100) == 0) {
    u32 word = IPCFIFORECV;
    IPCFIFOSEND = word ^ 0x5A5A0000u;
  }
}

static u32 timer_pair(void) {
  u32 low = TM_COUNT(0);
  return (u32)TM_COUNT(1) << 16 | low;
}

static void start(void) {
  // Prescaler 1 counting into a count-up timer: the virtual clock in 32 bits.
  TM_COUNT(0) = 0;
  TM_COUNT(1) = 0;
  TM_CONTROL(1) = 0x84;
  TM_CONTROL(0) = 0x80;
  last_count = timer_pair();
  DMA_SAD(0) = VCOUNT_ADDR;
  DMA_DAD(0) = (u32)R->dma_arm7_vblank_vcount;
  DMA_CNT(0) = 0x91000000u | 1;  // VBlank, 16-bit, fixed source
  os_set_irq_handler(IRQ_FIFO_RECEIVE, fifo_receive_handler);
  u32 old = os_disable_irq();
  IPCFIFOCNT = 0xC408;  // on, error and FIFO cleared, receive interrupt
  IF = IRQ_FIFO_RECEIVE;
  IE |= IRQ_FIFO_RECEIVE;
  os_restore_irq(old);
  R->arm7_ready[0] = 1;
}

void devices_arm7_frame(void) {
  if (!started) {
    started = 1;
    start();
    return;
  }
  u32 now = timer_pair();
  u32 delta = now - last_count;
  last_count = now;
  R->arm7_vblank_delta[0] = delta;
  R->arm7_vblank_deltas[0]++;
  if (delta != FRAME_CYCLES) R->arm7_vblank_delta_misses[0]++;
}
