// The ARM9's device exercises, in a thread of their own after the overlays: timers, the IPC FIFO
// with the ARM7's echo, DMA (copy, fill, HBlank, VBlank, card) and the save counter in the backup
// flash. Each keeps what it saw in the device results; the main loop runs on meanwhile.
#include "card.h"
#include "devices.h"
#include "os.h"
#include "self_irqs.h"

#define R DEVICES

static struct Thread devices_thread;
static u32 devices_stack[DEVICES_STACK_WORDS] __attribute__((aligned(8)));

static volatile u32 handler_done;
static volatile u32 echoes_seen;
static u32 dma_source[16];
static u32 dma_copy[16];
static u16 dma_fill[26];
static u32 card_by_dma[128];
static u32 card_by_cpu[128];

static void enable_irqs(u32 bits, IrqHandler handler) {
  os_set_irq_handler(bits, handler);
  u32 old = os_disable_irq();
  IF = bits;
  IE |= bits;
  os_restore_irq(old);
}

static void disable_irqs(u32 bits) {
  u32 old = os_disable_irq();
  IE &= ~bits;
  IF = bits;
  os_restore_irq(old);
}

static void wait_handler(void) {
  while (!handler_done) {
  }
  handler_done = 0;
}

// --- timers ---

static void overflow_handler(void) {
  R->arm9_irqs[0]++;
  R->timer_irq_cycles[0] = TM_COUNT(1);
  handler_done = 1;
}

static void cascade_handler(void) {
  R->arm9_irqs[0]++;
  R->cascade_cycles[0] = TM_COUNT(1);
  R->cascade_if[0] = IF & (IRQ_TIMER(2) | IRQ_TIMER(3));
  handler_done = 1;
}

static void stop_timers(void) {
  for (u32 n = 0; n < 4; n++) TM_CONTROL(n) = 0;
}

static void exercise_timers(void) {
  TM_COUNT(0) = 0;
  TM_CONTROL(0) = 0x80;
  spin_wait(100);
  R->timer_after_spin[0] = TM_COUNT(0);
  stop_timers();

  // Reload 0xFFF0 at prescaler 64: 16 counts of 64 cycles; timer 1 measures them.
  enable_irqs(IRQ_TIMER(0), overflow_handler);
  TM_COUNT(0) = 0xFFF0;
  TM_COUNT(1) = 0;
  TM_CONTROL(1) = 0x80;
  TM_CONTROL(0) = 0xC1;
  wait_handler();
  stop_timers();
  disable_irqs(IRQ_TIMER(0));

  // Timer 2 overflows every 256 cycles, timer 3 counts them from 0xFFFE: both at 512. Timer 2's
  // interrupt bit is set only after its first overflow, so its IF bit comes with timer 3's.
  enable_irqs(IRQ_TIMER(3), cascade_handler);
  IF = IRQ_TIMER(2);
  TM_COUNT(2) = 0xFF00;
  TM_COUNT(3) = 0xFFFE;
  TM_COUNT(1) = 0;
  TM_CONTROL(3) = 0xC4;
  TM_CONTROL(1) = 0x80;
  TM_CONTROL(2) = 0x80;
  spin_wait(600);  // 302 cycles
  TM_CONTROL(2) = 0xC0;
  wait_handler();
  stop_timers();
  disable_irqs(IRQ_TIMER(2) | IRQ_TIMER(3));
}

// --- IPC FIFO ---

static void fifo_send_empty_handler(void) {
  R->arm9_irqs[0]++;
  R->fifo_send_empty_irqs[0]++;
}

static void fifo_receive_handler(void) {
  R->arm9_irqs[0]++;
  R->fifo_receive_irqs[0]++;
  while ((IPCFIFOCNT & 0x100) == 0) {
    u32 word = IPCFIFORECV;
    if (echoes_seen < 8) R->fifo_echo[echoes_seen] = word;
    echoes_seen++;
  }
}

static void exercise_fifo(void) {
  while (!R->arm7_ready[0]) {
  }
  os_set_irq_handler(IRQ_FIFO_SEND_EMPTY, fifo_send_empty_handler);
  os_set_irq_handler(IRQ_FIFO_RECEIVE, fifo_receive_handler);
  u32 old = os_disable_irq();
  IE |= IRQ_FIFO_SEND_EMPTY | IRQ_FIFO_RECEIVE;
  IPCFIFOCNT = 0xC40C;  // on, error and FIFO cleared, both interrupts
  os_restore_irq(old);
  for (u32 i = 0; i < 8; i++) IPCFIFOSEND = 0x1000 + i;
  while (echoes_seen < 8) {
  }
  R->fifo_echoes[0] = echoes_seen;
  u32 ok = 0;
  for (u32 i = 0; i < 8; i++)
    if (R->fifo_echo[i] == ((0x1000 + i) ^ 0x5A5A0000u)) ok |= 1u << i;
  R->fifo_echo_ok[0] = ok;

  R->fifo_phase[0] = 2;  // the ARM7 leaves what comes now
  for (u32 i = 0; i < 17; i++) IPCFIFOSEND = 0x2000 + i;
  R->fifo_cnt_full[0] = IPCFIFOCNT;
  IPCFIFOCNT = 0xC40C;
  R->fifo_cnt_cleared[0] = IPCFIFOCNT;
  R->fifo_empty_read[0] = IPCFIFORECV;
  R->fifo_empty_read_cnt[0] = IPCFIFOCNT;
  IPCFIFOCNT = 0xC000;
  disable_irqs(IRQ_FIFO_SEND_EMPTY | IRQ_FIFO_RECEIVE);
}

// --- DMA ---

static void card_dma_handler(void) {
  R->arm9_irqs[0]++;
  R->card_dma_irqs[0]++;
  handler_done = 1;
}

static void wait_vblank_flag(u32 set) {
  if (set) {
    while ((DISPSTAT & 1) == 0) {
    }
  } else {
    while ((DISPSTAT & 1) != 0) {
    }
  }
}

static void exercise_dma(void) {
  for (u32 i = 0; i < 16; i++) dma_source[i] = 0x9E3779B9u * (i + 1);
  DMA_SAD(0) = (u32)dma_source;
  DMA_DAD(0) = (u32)dma_copy;
  DMA_CNT(0) = 0x84000000u | 16;  // now, 32-bit
  u32 same = 1;
  for (u32 i = 0; i < 16; i++) same &= dma_copy[i] == dma_source[i];
  R->dma_copy_ok[0] = same;

  dma_fill[24] = dma_fill[25] = 0xFFFF;
  DMA_FILL(1) = 0xA5A51234u;
  DMA_SAD(1) = 0x040000E4u;
  DMA_DAD(1) = (u32)dma_fill;
  DMA_CNT(1) = 0x81000000u | 24;  // now, 16-bit, fixed source
  same = dma_fill[24] == 0xFFFF && dma_fill[25] == 0xFFFF;
  for (u32 i = 0; i < 24; i++) same &= dma_fill[i] == 0x1234;
  R->dma_fill_ok[0] = same;

  // VBlank: VCOUNT once. HBlank: VCOUNT of every visible line of one frame, from VBlank to VBlank.
  DMA_SAD(1) = VCOUNT_ADDR;
  DMA_DAD(1) = (u32)R->dma_vblank_vcount;
  DMA_CNT(1) = 0x89000000u | 1;
  R->hblank_vcount[96] = 0xFFFFFFFFu;
  wait_vblank_flag(1);
  DMA_SAD(2) = VCOUNT_ADDR;
  DMA_DAD(2) = (u32)R->hblank_vcount;
  DMA_CNT(2) = 0x93000000u | 1;  // HBlank, repeat, fixed source
  wait_vblank_flag(0);
  wait_vblank_flag(1);
  DMA_CNT_H(2) = 0;

  // A card block word by word into memory, against the CPU's read of the same block.
  const u32 address = *(const volatile u32*)(BOOT_HEADER_COPY + 0x40) & ~0x1FFu;
  enable_irqs(IRQ_DMA(3), card_dma_handler);
  DMA_SAD(3) = CARDDATA_ADDR;
  DMA_DAD(3) = (u32)card_by_dma;
  DMA_CNT(3) = 0xED000000u | 128;  // card, 32-bit, fixed source, interrupt
  card_start_read(address);
  wait_handler();
  disable_irqs(IRQ_DMA(3));
  card_read(address, card_by_cpu, sizeof card_by_cpu);
  same = 1;
  for (u32 i = 0; i < 128; i++) same &= card_by_dma[i] == card_by_cpu[i];
  R->card_dma_ok[0] = same;
}

// --- the save counter ---

static u32 spi_byte(u32 out) {
  AUXSPIDATA = out;
  while (AUXSPICNT & 0x80) {
  }
  return AUXSPIDATA & 0xFF;
}

// The command's last byte goes with the chip select released.
static u32 spi_last(u32 out) {
  AUXSPICNT = 0xA000;
  u32 in = spi_byte(out);
  AUXSPICNT = 0xA040;
  return in;
}

static void flash_address(u32 command, u32 address) {
  spi_byte(command);
  spi_byte((address >> 16) & 0xFF);
  spi_byte((address >> 8) & 0xFF);
}

static void flash_wait(void) {
  spi_byte(0x05);  // RDSR until the write is no longer in progress
  while (spi_byte(0) & 1) {
  }
  spi_last(0);
}

static void exercise_save_counter(void) {
  u8 record[12];
  AUXSPICNT = 0xA040;  // SPI mode, chip select held
  flash_address(0x03, SAVE_RECORD_ADDR);
  spi_byte(SAVE_RECORD_ADDR & 0xFF);
  for (u32 i = 0; i < 11; i++) record[i] = (u8)spi_byte(0);
  record[11] = (u8)spi_last(0);
  u32 magic = record[0] | record[1] << 8 | record[2] << 16 | (u32)record[3] << 24;
  u32 count = record[4] | record[5] << 8 | record[6] << 16 | (u32)record[7] << 24;
  u32 check = record[8] | record[9] << 8 | record[10] << 16 | (u32)record[11] << 24;
  u32 before = magic == SAVE_RECORD_MAGIC && check == ~count ? count : 0;
  u32 after = before + 1;
  R->save_record_address[0] = SAVE_RECORD_ADDR;
  R->save_counter_before[0] = before;

  spi_last(0x06);  // WREN
  flash_address(0xDB, SAVE_RECORD_ADDR);  // PE
  spi_last(SAVE_RECORD_ADDR & 0xFF);
  flash_wait();
  spi_last(0x06);
  const u32 words[3] = {SAVE_RECORD_MAGIC, after, ~after};
  flash_address(0x02, SAVE_RECORD_ADDR);  // PP
  spi_byte(SAVE_RECORD_ADDR & 0xFF);
  for (u32 i = 0; i < 11; i++) spi_byte((words[i / 4] >> (8 * (i % 4))) & 0xFF);
  // The program starts with the last byte: a 32-bit timer pair counts until RDSR shows it done.
  TM_COUNT(0) = 0;
  TM_COUNT(1) = 0;
  TM_CONTROL(1) = 0x84;
  AUXSPICNT = 0xA000;
  AUXSPIDATA = (words[2] >> 24) & 0xFF;
  TM_CONTROL(0) = 0x80;
  while (AUXSPICNT & 0x80) {
  }
  AUXSPICNT = 0xA040;
  flash_wait();
  u32 low = TM_COUNT(0), high = TM_COUNT(1);
  R->save_pp_busy_cycles[0] = high << 16 | low;
  stop_timers();
  R->save_counter_after[0] = after;
  AUXSPICNT = 0x8000;  // back to ROM mode
}

// --- interrupts the ARM9 raises for itself ---

static void self_ime_handler(void) {
  R->arm9_irqs[0]++;
  SELF_IRQS->ime_irqs[0]++;
}

static void self_dma_handler(void) {
  R->arm9_irqs[0]++;
  SELF_IRQS->dma_irqs[0]++;
}

static void exercise_self_raised(void) {
  os_set_irq_handler(IRQ_TIMER(0), self_ime_handler);
  IME = 0;
  IF = IRQ_TIMER(0);
  IE |= IRQ_TIMER(0);
  TM_COUNT(0) = 0xFFF0;
  TM_CONTROL(0) = 0xC0;  // on, interrupt, prescaler 1
  while ((IF & IRQ_TIMER(0)) == 0) {
  }
  TM_CONTROL(0) = 0;
  IME = 1;
  IME = 0;
  IE &= ~IRQ_TIMER(0);
  IF = IRQ_TIMER(0);
  IME = 1;

  os_set_irq_handler(IRQ_DMA(3), self_dma_handler);
  IF = IRQ_DMA(3);
  IE |= IRQ_DMA(3);
  DMA_SAD(3) = (u32)dma_source;
  DMA_DAD(3) = (u32)dma_copy;
  DMA_CNT(3) = 0xC4000000u | 4;  // now, 32-bit, interrupt
  IE &= ~IRQ_DMA(3);
  IF = IRQ_DMA(3);
  SELF_IRQS->done[0] = 1;
}

static void devices_main(u32 arg) {
  exercise_timers();
  exercise_fifo();
  exercise_dma();
  exercise_save_counter();
  exercise_self_raised();
  R->done[0] = 1;
}

void devices_start(void) {
  os_create_thread(&devices_thread, devices_main, 0, devices_stack + DEVICES_STACK_WORDS, 25, 3);
}
