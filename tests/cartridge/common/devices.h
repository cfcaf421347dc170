// The device exercises of both CPUs (timers, IPC FIFO, DMA, the save counter): their registers
// and their region of the results block, one list of fields that the packer also reads to name
// them in the manifest (manifest/results.tsv).
#pragma once

#define DEVICE_RESULTS_ADDR 0x02153100u
#define DEVICE_RESULTS_SIZE 0x300u
#define SAVE_RECORD_ADDR 0x001000u  // in the backup flash
#define SAVE_RECORD_MAGIC 0x5653564Du  // "MVSV"

// X(name, words): every field is an array of 32-bit words.
#define DEVICE_RESULT_FIELDS(X)                                                                    \
  X(done, 1)                     /* the ARM9's exercises ran to their end */                      \
  X(arm9_irqs, 1)                /* interrupts the ARM9's exercise handlers took */               \
  X(arm7_irqs, 1)                /* and the ARM7's */                                             \
  X(timer_after_spin, 1)         /* a prescaler-1 timer read right after spin_wait(100) */        \
  X(timer_irq_cycles, 1)         /* a prescaler-1 timer read by the 0xFFF0/64 timer's handler */  \
  X(cascade_cycles, 1)           /* a prescaler-1 timer read by the cascade's handler */          \
  X(cascade_if, 1)               /* IF bits 5-6 in that handler (6 acknowledged for it) */        \
  X(arm7_vblank_delta, 1)        /* the ARM7's 32-bit timer pair between its last two VBlanks */  \
  X(arm7_vblank_deltas, 1)       /* differences taken */                                          \
  X(arm7_vblank_delta_misses, 1) /* differences other than one frame */                           \
  X(arm7_ready, 1)               /* the ARM7 echoes FIFO words */                                 \
  X(fifo_phase, 1)               /* 2: the ARM7 leaves the words unread */                        \
  X(fifo_echoes, 1)                                                                               \
  X(fifo_echo, 8)                                                                                 \
  X(fifo_echo_ok, 1)             /* one bit per echo that was the sent word transformed */        \
  X(fifo_send_empty_irqs, 1)                                                                      \
  X(fifo_receive_irqs, 1)                                                                         \
  X(fifo_cnt_full, 1)            /* IPCFIFOCNT after the 17th unread word */                      \
  X(fifo_cnt_cleared, 1)         /* after bits 14 and 3 */                                        \
  X(fifo_empty_read, 1)          /* IPCFIFORECV of an empty FIFO */                               \
  X(fifo_empty_read_cnt, 1)      /* IPCFIFOCNT after it */                                        \
  X(dma_copy_ok, 1)                                                                               \
  X(dma_fill_ok, 1)                                                                               \
  X(dma_vblank_vcount, 1)        /* VCOUNT as the ARM9's VBlank channel copied it */              \
  X(dma_arm7_vblank_vcount, 1)   /* and the ARM7's */                                             \
  X(card_dma_ok, 1)              /* the card channel's block equals the CPU's read of it */       \
  X(card_dma_irqs, 1)                                                                             \
  X(save_record_address, 1)                                                                       \
  X(save_counter_before, 1)                                                                       \
  X(save_counter_after, 1)                                                                        \
  X(save_pp_busy_cycles, 1)      /* from the page program's end until RDSR showed it done */      \
  X(hblank_vcount, 97)           /* 16-bit VCOUNTs of one frame's HBlank channel, a sentinel */

#ifndef __cplusplus
#include "hw.h"

struct DeviceResults {
#define DEVICE_RESULT_MEMBER(name, words) u32 name[words];
  DEVICE_RESULT_FIELDS(DEVICE_RESULT_MEMBER)
#undef DEVICE_RESULT_MEMBER
};
_Static_assert(sizeof(struct DeviceResults) <= DEVICE_RESULTS_SIZE, "the device results outgrow their region");

#define DEVICES ((volatile struct DeviceResults*)DEVICE_RESULTS_ADDR)

#define TM_COUNT(n) REG16(0x04000100 + 4 * (n))
#define TM_CONTROL(n) REG16(0x04000102 + 4 * (n))
#define DMA_SAD(c) REG32(0x040000B0 + 12 * (c))
#define DMA_DAD(c) REG32(0x040000B4 + 12 * (c))
#define DMA_CNT(c) REG32(0x040000B8 + 12 * (c))
#define DMA_CNT_H(c) REG16(0x040000BA + 12 * (c))
#define DMA_FILL(c) REG32(0x040000E0 + 4 * (c))
#define IPCFIFOSEND REG32(0x04000188)
#define IPCFIFORECV REG32(0x04100000)
#define AUXSPIDATA REG16(0x040001A2)
#define VCOUNT_ADDR 0x04000006u
#define CARDDATA_ADDR 0x04100010u

#define IRQ_TIMER(n) (0x8u << (n))
#define IRQ_DMA(c) (0x100u << (c))
#define IRQ_FIFO_SEND_EMPTY 0x20000u
#define IRQ_FIFO_RECEIVE 0x40000u

// The ARM9's exercises run in a thread of their own, which this starts.
#define DEVICES_STACK_WORDS 512
void devices_start(void);
void devices_arm7_frame(void);  // once per VBlank of the ARM7's main loop
#endif
