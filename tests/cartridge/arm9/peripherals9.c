// The ARM9's key checks: KEYINPUT read each frame, and KEYCNT's OR mode on A raising the keypad
// interrupt.
#include "os.h"
#include "peripherals.h"

#define R PERIPHERALS
#define KEYINPUT REG16(0x04000130)
#define KEYCNT REG16(0x04000132)
#define IRQ_KEYPAD 0x1000u

static u32 started;

static void keypad_handler(void) { R->or_irqs[0]++; }

void peripherals_arm9_frame(void) {
  if (!started) {
    started = 1;
    os_set_irq_handler(IRQ_KEYPAD, keypad_handler);
    KEYCNT = 0x4001;  // interrupt when A is pressed
    u32 old = os_disable_irq();
    IE |= IRQ_KEYPAD;
    os_restore_irq(old);
  }
  if ((KEYINPUT & 1) == 0) R->a_frames[0]++;
}
