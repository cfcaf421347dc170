// Calls and returns as the compiler lays them out: functions that call return through a
// popped register on ARMv4T Thumb, with high registers saved, a stack area for a struct
// passed by value and for variadic arguments.
#include <stdarg.h>

struct record {
  int a[6];
};

int twice(int x);
int __attribute__((noinline)) twice(int x) { return 2 * x; }

int __attribute__((noinline)) sum_record(struct record r) { return twice(r.a[0] + r.a[5]) + r.a[2]; }

int __attribute__((noinline)) sum_arguments(int n, ...) {
  va_list list;
  va_start(list, n);
  int total = 0;
  for (int k = 0; k < n; ++k) total += twice(va_arg(list, int));
  va_end(list);
  return total;
}

// Enough live values across the calls that r8 and up are saved too.
int __attribute__((noinline)) many_live(int a, int b, int c, int d) {
  int e = twice(a), f = twice(b), g = twice(c), h = twice(d);
  int i = twice(e + f), j = twice(g + h), k = twice(i - j), l = twice(e ^ h);
  int m = twice(f - g), n = twice(k + l);
  return a + b + c + d + e + f + g + h + i + j + k + l + m + n + twice(m * n);
}

int __attribute__((noinline)) loop_of_calls(int count) {
  int s = 0;
  for (int k = 0; k < count; ++k) s += twice(k) * many_live(k, 1, 2, 3);
  return s;
}

int start(void) {
  struct record r = {{1, 2, 3, 4, 5, 6}};
  return sum_record(r) + sum_arguments(3, 1, 2, 3) + loop_of_calls(4);
}
