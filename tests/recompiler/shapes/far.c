// A function too long for a Thumb B to cross: the compiler jumps with BL instead (and
// saves LR for it), and the code after such a BL may be a literal pool.
#define MIX(n) \
  x = x * ((n) * 2 + 1) + (x >> ((n) % 7 + 1)); \
  x ^= table[(x + (n)) & 7] + (x << ((n) % 5 + 1));

#define MIX4(n) MIX(n) MIX(n + 100) MIX(n + 200) MIX(n + 300)

static const unsigned table[8] = {0x9E3779B9u, 0x7F4A7C15u, 0x85EBCA6Bu, 0xC2B2AE35u,
                                  0x27D4EB2Fu, 0x165667B1u, 0xD3A2646Cu, 0xFD7046C5u};

unsigned __attribute__((noinline)) long_mix(unsigned x, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    if (x & 1) {
      MIX4(1) MIX4(2) MIX4(3) MIX4(4) MIX4(5) MIX4(6) MIX4(7) MIX4(8) MIX4(9) MIX4(10) MIX4(11) MIX4(12) MIX4(13) MIX4(14)
      MIX4(15) MIX4(16) MIX4(17) MIX4(18) MIX4(19) MIX4(20) MIX4(21) MIX4(22) MIX4(23) MIX4(24) MIX4(25) MIX4(26) MIX4(27)
      MIX4(28) MIX4(29) MIX4(30) MIX4(31) MIX4(32) MIX4(33) MIX4(34) MIX4(35) MIX4(36) MIX4(37) MIX4(38) MIX4(39) MIX4(40)
    } else {
      MIX4(41) MIX4(42) MIX4(43) MIX4(44) MIX4(45) MIX4(46) MIX4(47) MIX4(48) MIX4(49) MIX4(50) MIX4(51) MIX4(52) MIX4(53)
      MIX4(54) MIX4(55) MIX4(56) MIX4(57) MIX4(58) MIX4(59) MIX4(60) MIX4(61) MIX4(62) MIX4(63) MIX4(64) MIX4(65) MIX4(66)
    }
    if (x == 0x12345678u) break;
  }
  return x;
}

unsigned __attribute__((noinline)) after(unsigned x) { return x + 3; }

unsigned start(void) { return after(long_mix(7, 3)); }
