// Switches whose bound only the values followed through the function show: an
// interpreter whose table base is loaded before its loop and whose opcode is a signed
// byte compared after widening, and a scanner whose state several paths set before one
// switch, with the state kept on the stack across calls. Some functions are called only
// from a case.

int __attribute__((noinline)) only_from_op(int x) { return x * 5 + 3; }
int __attribute__((noinline)) only_from_state(int x) { return (x ^ 0x33) + 1; }
int __attribute__((noinline)) note(int x) { return x + 1; }

int __attribute__((noinline)) interpret(const signed char* code, int* stack) {
  int sp = 0, pc = 0, steps = 0;
  for (;;) {
    ++steps;
    switch (code[pc]) {
      case 0: return steps;
      case 1: stack[sp++] = code[pc + 1]; pc += 2; break;
      case 2: --sp; stack[sp - 1] += stack[sp]; ++pc; break;
      case 3: --sp; stack[sp - 1] -= stack[sp]; ++pc; break;
      case 4: --sp; stack[sp - 1] *= stack[sp]; ++pc; break;
      case 5: stack[sp] = stack[sp - 1]; ++sp; ++pc; break;
      case 6: stack[sp - 1] = only_from_op(stack[sp - 1]); ++pc; break;
      case 7: pc = stack[--sp] ? pc + code[pc + 1] : pc + 2; break;
      case 8: --sp; ++pc; break;
      case 9: stack[sp - 1] = -stack[sp - 1]; ++pc; break;
      case 10: stack[sp - 1] <<= 1; ++pc; break;
      case 11: stack[sp - 1] >>= 1; ++pc; break;
      default: return -1;
    }
  }
}

// Classes of characters: 0 space, 1 letter, 2 digit, 3 other.
static int __attribute__((noinline)) class_of(int c) {
  if (c == ' ' || c == '\t') return 0;
  if ((c | 32) >= 'a' && (c | 32) <= 'z') return 1;
  if (c >= '0' && c <= '9') return 2;
  return 3;
}

int __attribute__((noinline)) scan(const char* text) {
  int state = 0, words = 0, numbers = 0, others = 0, value = 0;
  for (const char* p = text;; ++p) {
    const int c = *p;
    const int k = c ? class_of(c) : 4;
    switch (state) {
      case 0:
        if (k == 1) state = 1;
        else if (k == 2) state = 2, value = c - '0';
        else if (k == 3) state = 3;
        else if (k == 4) state = 5;
        break;
      case 1:
        if (k != 1 && k != 2) words = note(words), state = k == 4 ? 5 : 0;
        break;
      case 2:
        if (k == 2) value = value * 10 + (c - '0');
        else numbers += value, state = k == 4 ? 5 : k == 1 ? 4 : 0;
        break;
      case 3: others = only_from_state(others), state = k == 4 ? 5 : 0; break;
      case 4: state = k == 1 || k == 2 ? 4 : k == 4 ? 5 : 0; break;
      default: break;
    }
    if (state == 5) break;
  }
  return words * 1000000 + numbers * 100 + others;
}

int start(void) {
  static const signed char program[] = {1, 6, 1, 2, 2, 5, 4, 6, 1, 3, 11, 10, 9, 8, 1, 1, 7, 2, 0};
  int stack[16];
  return interpret(program, stack) + scan("go 12 bytes, 7 ways! x9 ok 40");
}
