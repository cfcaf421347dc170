/*
 * Keeps every created thread, dead ones included, in one list sorted by priority and picks the
 * first ready one to run. Waiting, waking and exiting change thread states, then call
 * os_reschedule. os_select_next returns and counts the choice but leaves os_current_thread as it
 * was. os_init must come first, since it empties the list.
 */
#include "os.h"

struct Thread* volatile os_current_thread __attribute__((section(".fixedbss.thread_current")));
volatile u32 os_irq_depth;
volatile u32 os_need_resched;
volatile u32 os_switches;
IrqHandler os_irq_table[32];
static struct Thread* os_threads;

static void os_insert(struct Thread* t) {
  // Passing equal priorities puts a new thread behind its equals: a 5 added to 3, 5, 8 lands
  // before the 8.
  struct Thread** p = &os_threads;
  while (*p && (*p)->priority <= t->priority) p = &(*p)->link;
  t->link = *p;
  *p = t;
}

void os_init(struct Thread* launcher, u32 priority) {
  launcher->priority = priority;
  launcher->state = THREAD_READY;
  launcher->id = 0;
  launcher->link = 0;
  os_threads = 0;
  os_insert(launcher);
  os_current_thread = launcher;
}

void os_create_thread(struct Thread* t, void (*fn)(u32), u32 arg, u32* stack_top, u32 priority, u32 id) {
  u32 entry = (u32)fn;
  memset(t, 0, sizeof *t);
  t->ctx.r[0] = arg;
  t->ctx.r[13] = (u32)stack_top;
  t->ctx.r[14] = (u32)os_thread_exit;
  // A Thumb entry starts in Thumb state; the context keeps the state in the CPSR.
  t->ctx.pc = entry & ~1u;
  // System mode with interrupts enabled: 0x3F for an odd entry, 0x1F for an even one.
  t->ctx.cpsr = 0x1F | ((entry & 1u) << 5);
  t->priority = priority;
  t->id = id;
  t->state = THREAD_READY;
  u32 old = os_disable_irq();
  os_insert(t);
  os_restore_irq(old);
}

static struct Thread* os_best(void) {
  for (struct Thread* t = os_threads; t; t = t->link)
    if (t->state == THREAD_READY) return t;
  return 0;
}

struct Thread* os_select_next(void) {
  struct Thread* next = os_best();
  if (next == 0 || next == os_current_thread) return 0;
  os_switches++;
  return next;
}

struct Thread* os_irq_select_next(void) {
  if (!os_need_resched) return 0;
  os_need_resched = 0;
  return os_select_next();
}

void os_wait_vblank(void) {
  u32 old = os_disable_irq();
  // Must precede os_reschedule, or os_best could pick this thread again as still ready.
  os_current_thread->state = THREAD_WAIT_VBLANK;
  os_restore_irq(old);
  os_reschedule();
}

void os_wake_vblank_waiters(void) {
  for (struct Thread* t = os_threads; t; t = t->link)
    if (t->state == THREAD_WAIT_VBLANK) t->state = THREAD_READY;
  os_reschedule();
}

void os_set_irq_handler(u32 mask, IrqHandler handler) {
  for (u32 i = 0; i < 32; i++)
    if (mask & (1u << i)) os_irq_table[i] = handler;
}

void os_thread_exit(void) {
  os_disable_irq();
  os_current_thread->state = THREAD_DEAD;
  os_reschedule();
  for (;;) {
  }
}
