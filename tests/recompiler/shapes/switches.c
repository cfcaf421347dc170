// Switches the compiler turns into tables: loaded tables at -O2 in Thumb state, the
// support library's case helpers at -Os. Some functions are called only from a case.

int __attribute__((noinline)) only_from_case_a(int x) { return x * 3 + 1; }
int __attribute__((noinline)) only_from_case_b(int x) { return x ^ 0x5A; }
int __attribute__((noinline)) only_from_case_c(int x) { return x - 77; }

int __attribute__((noinline)) dense(int k, int y) {
  switch (k) {
    case 0: return only_from_case_a(y);
    case 1: return y + 1;
    case 2: return y * 7;
    case 3: return only_from_case_b(y) - 4;
    case 4: return y ^ 0x55;
    case 5: return y << 3;
    case 6: return 99;
    case 7: return only_from_case_c(1);
    default: return -1;
  }
}

// Cases before the table's own code: signed offsets.
int __attribute__((noinline)) around(int k, int y) {
  int r = 0;
  switch (k - 3) {
    case 0: r = y + 11; break;
    case 1: r = y * 13; break;
    case 2: r = only_from_case_a(y); break;
    case 3: r = y - 5; break;
    case 4: r = y | 64; break;
    case 5: r = y & 31; break;
    case 6: r = only_from_case_c(y) + 2; break;
    default: r = 7; break;
  }
  return r + k;
}

// Bodies long enough that byte offsets do not reach: halfword or word tables.
#define LONG_CASE(n) \
  case n: \
    y = y * (n + 3) + (y >> 3); \
    y ^= (y << 5) + n; \
    y = only_from_case_b(y) + (y >> 7); \
    y = y * 17 + (y >> 11) - n; \
    y ^= (y << 9) + (n * 5); \
    y = only_from_case_a(y) - (y >> 13); \
    break;

int __attribute__((noinline)) wide(unsigned k, int y) {
  switch (k) {
    LONG_CASE(0) LONG_CASE(1) LONG_CASE(2) LONG_CASE(3) LONG_CASE(4) LONG_CASE(5) LONG_CASE(6) LONG_CASE(7)
    LONG_CASE(8) LONG_CASE(9) LONG_CASE(10) LONG_CASE(11) LONG_CASE(12) LONG_CASE(13) LONG_CASE(14)
    LONG_CASE(15)
    default: y = 0; break;
  }
  return y;
}

int start(void) {
  int s = 0;
  for (int k = 0; k < 10; ++k) s += dense(k, s) + around(k, s) + wide((unsigned)k, s);
  return s;
}
