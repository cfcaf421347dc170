// The ARM7 program: checks the header copy with the BIOS CRC, meets the ARM9, then counts frames in
// a main thread while an idle thread halts until the next interrupt.
#include "corpus.h"
#include "devices.h"
#include "diagnostics.h"
#include "os.h"
#include "peripherals.h"
#include "shapes.h"
#include "sound.h"

static struct Thread launcher;
static struct Thread idle_thread;
static u32 idle_stack[128] __attribute__((aligned(8)));

void shape_wait_line(u32 line);
u32 header_crc(const void* data, u32 length);  // Thumb, through the BIOS

static void vblank_handler(void) {
  RESULTS->arm7_vblank_irqs++;
  os_wake_vblank_waiters();
}

void idle_main(u32 arg);  // Thumb

static void meet_arm9(void) {
  while ((IPCSYNC & 0xF) != 1) {
  }
  IPCSYNC = 1 << 8;
  while ((IPCSYNC & 0xF) != 2) {
  }
  IPCSYNC = 2 << 8;
}

static u32 run_arm7_shapes(void) {
  u32 ok = 0;
  const volatile u8* header = (const volatile u8*)BOOT_HEADER_COPY;
  if (header_crc((const void*)BOOT_HEADER_COPY, 0x15E) == (u32)(header[0x15E] | header[0x15F] << 8)) ok |= 1;
  if (shape_thumb_switch(3) == 11) ok |= 2;
  shape_wait_line(150);
  ok |= 4;
  if (shape_add_pc_compare(2) == 12 && shape_add_pc_compare(7) == 0) ok |= 8;
  if (shape_ldr_pc_guarded(2) == 22) ok |= 16;
  if (shape_add_pc_range(5) == 30) ok |= 32;
  if (shape_unrolled(0) == 4) ok |= 64;
  // the table adds one, the tail call another; the direct call makes the target an entry
  if (shape_table_call(3) == 5 && shape_plus_one(4) == 5) ok |= 128;
  if (shape_swi() == 0xE2) ok |= 256;
  if (shape_interwork(4) == 13) ok |= 512;
  if (shape_add_pc_below(0) == 40) ok |= 1024;
  if (shape_explicit_return(1) == 3) ok |= 2048;
  return ok;
}

int main(void) {
  os_init(&launcher, 16);
  os_install_dispatcher();
  os_set_irq_handler(IRQ_VBLANK, vblank_handler);
  meet_arm9();
  os_create_thread(&idle_thread, idle_main, 0, idle_stack + 128, 31, 1);
  DISPSTAT = 1 << 3;
  IF = ~0u;
  IE = IRQ_VBLANK;
  IME = 1;
  RESULTS->arm7_shapes = run_arm7_shapes();
  os_enable_irq();
  for (;;) {
    os_wait_vblank();
    RESULTS->arm7_frames++;
    RESULTS->arm7_thread_switches = os_switches;
    devices_arm7_frame();
    peripherals_arm7_frame();
    corpus_arm7_frame();
    diagnostics_arm7_frame();
    sound_arm7_frame();
  }
}
