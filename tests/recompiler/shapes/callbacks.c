// Functions reached only from data: Thumb leaves in a table of callbacks and a handler
// whose address only a registration call passes; and a function that another reaches by
// a tail branch and a pointer names too.

typedef int (*step_fn)(int);
typedef void (*handler_fn)(int);

int __attribute__((noinline)) step_add(int x) { return x + 1; }
int __attribute__((noinline)) step_triple(int x) { return x * 3; }
int __attribute__((noinline)) step_mask(int x) { return x & 0x3FF; }
int __attribute__((noinline)) step_negate(int x) { return -x; }

const step_fn steps[] = {step_add, step_triple, step_mask, step_negate};

static handler_fn registered;
static volatile int sink;

void __attribute__((noinline)) register_handler(handler_fn f) { registered = f; }
void __attribute__((noinline)) on_event(int x) { sink = x + 5; }

int __attribute__((noinline)) finish(int x) { return x * 7 + 2; }
// Ends in a tail branch to finish, whose address is also stored.
int __attribute__((noinline)) prepare(int x) { return finish(x + sink); }
step_fn volatile later = finish;

int start(void) {
  register_handler(on_event);
  int v = 1;
  for (unsigned k = 0; k < sizeof steps / sizeof steps[0]; ++k) v = steps[k](v);
  registered(v);
  return prepare(v) + later(v);
}
