// A small thread system in the style of a console SDK: thread records that begin with the saved
// context, one word naming the running thread, a priority scheduler and interrupt handler tables.
#pragma once
#include "hw.h"

struct Context {
  u32 cpsr;
  u32 r[15];  // r0-r12, sp, lr
  u32 pc;
};

enum { THREAD_READY = 0, THREAD_WAIT_VBLANK = 1, THREAD_SLEEP = 2, THREAD_DEAD = 3 };

struct Thread {
  struct Context ctx;    // +0x00, as the context save and load routines use it
  struct Thread* link;   // +0x44, next thread in priority order
  u32 priority;          // +0x48, lower runs first
  u32 state;             // +0x4C
  u32 id;                // +0x50
  u32 saves;             // +0x54, counted by the context save routine
  u32 stack_at_save;     // +0x58
};

typedef void (*IrqHandler)(void);

extern struct Thread* volatile os_current_thread;  // at the address system_state.tsv names
extern volatile u32 os_irq_depth;
extern volatile u32 os_need_resched;
extern IrqHandler os_irq_table[32];
extern volatile u32 os_switches;

void os_init(struct Thread* launcher, u32 priority);
void os_create_thread(struct Thread* t, void (*fn)(u32), u32 arg, u32* stack_top, u32 priority, u32 id);
void os_reschedule(void);                 // assembly, at a fixed address
void os_irq_dispatch(void);               // assembly: the interrupt dispatcher
void os_install_dispatcher(void);         // stores it into the BIOS's vector
struct Thread* os_select_next(void);      // 0 when the running thread stays
struct Thread* os_irq_select_next(void);  // the same at the end of an interrupt
void os_wait_vblank(void);
void os_wake_vblank_waiters(void);
void os_set_irq_handler(u32 mask, IrqHandler handler);
void os_thread_exit(void);
u32 os_disable_irq(void);
void os_enable_irq(void);
void os_restore_irq(u32 old);

u32 thread_context_save(struct Thread* t);
void thread_context_load(struct Thread* t);
