// Ordinary C of the kinds a game is made of: sorting with comparators, a lexer's state machine,
// handler tables, fixed-point maths, string and memory routines, checksums, a bytecode
// interpreter, structs by value, variadic functions, 32- and 64-bit division and switches.
// Built once per copy with CORPUS_COPY naming it, and once for the host; nothing here depends on
// the size of a pointer or of long, or on the signedness of char.
#include <stdarg.h>
#include <stddef.h>

#include "corpus.h"

// Runs a fixed set of small computations and stores their results in one structure, so that copies
// built by different compilers or for different machines can be compared word by word. The entry
// function at the end calls a run_ function per subject; these share no state, and each writes its
// own fields of the results. Long outputs are folded into a 32-bit hash, where the order of the
// values counts as much as the values. The inputs are constants, so a difference between two
// builds comes from how the code was translated or run.
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned int u32;
typedef signed int s32;
typedef unsigned long long u64;
typedef signed long long s64;

// Two levels are needed because ## pastes its operands unexpanded. Through the outer macro
// CORPUS_COPY is replaced first, so with CORPUS_COPY defined as a1, sort_records becomes
// sort_records_a1.
#define CORPUS_CAT2(a, b) a##_##b
#define CORPUS_CAT(a, b) CORPUS_CAT2(a, b)
// External names carry the copy's name, since every copy is linked beside the others.
#define EXTERNAL(name) CORPUS_CAT(name, CORPUS_COPY)
#define sort_records EXTERNAL(sort_records)
#define box_union EXTERNAL(box_union)
#define box_intersect EXTERNAL(box_intersect)
#define box_area EXTERNAL(box_area)
#define format_text EXTERNAL(format_text)
#define sum_values EXTERNAL(sum_values)
#define weigh_values EXTERNAL(weigh_values)
#define corpus_entry CORPUS_CAT(corpus_run, CORPUS_COPY)

void corpus_entry(struct CorpusResults* out);

// One FNV-1a step, but on a whole 32-bit value instead of a byte. The product wraps modulo 2^32,
// which unsigned arithmetic defines, so all builds agree.
static u32 mix(u32 hash, u32 value) { return (hash ^ value) * 16777619u; }

// --- memory and strings ---

static u32 text_length(const char* s) {
  const char* p = s;
  while (*p) p++;
  return (u32)(p - s);
}

// Compares as unsigned bytes, which keeps the result the same whether char is signed or not. The
// terminator counts as 0, so a prefix sorts before the longer text.
static s32 text_compare(const char* a, const char* b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return (s32)(u8)*a - (s32)(u8)*b;
}

// Copies at most size - 1 characters and always terminates the result, except for size 0, where
// nothing is written.
static char* text_copy(char* to, const char* from, u32 size) {
  u32 i = 0;
  if (size == 0) return to;
  for (; i + 1 < size && from[i]; i++) to[i] = from[i];
  to[i] = 0;
  return to;
}

// An empty needle is found at the start of any text but an empty one, for which the result is
// null. The inner loop can't run past the haystack, since its terminator never equals a needle
// character.
static const char* text_find(const char* haystack, const char* needle) {
  const u32 n = text_length(needle);
  for (; *haystack; haystack++) {
    u32 i = 0;
    while (i < n && haystack[i] == needle[i]) i++;
    if (i == n) return haystack;
  }
  return 0;
}

// Allows overlap by choosing the direction: upwards when the target lies below the source,
// otherwise downwards, so that no byte is overwritten before it has been read.
static void bytes_move(void* to, const void* from, u32 n) {
  u8* d = (u8*)to;
  const u8* s = (const u8*)from;
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    d += n;
    s += n;
    while (n--) *--d = *--s;
  }
}

static s32 bytes_compare(const void* a, const void* b, u32 n) {
  const u8* x = (const u8*)a;
  const u8* y = (const u8*)b;
  for (u32 i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// The usual FNV-1a over the bytes. The empty string gives the starting value 2166136261.
static u32 text_hash(const char* s) {
  u32 h = 2166136261u;
  while (*s) h = mix(h, (u8)*s++);
  return h;
}

// --- sorting with a comparator ---

struct Record {
  s16 score;
  u8 team;
  u8 id;
  const char* name;
};

typedef s32 (*Compare)(const void*, const void*);

// Sorts items of any type as raw bytes. An item must fit the 16 bytes of held, which a Record just
// does with 64-bit pointers.
void sort_records(void* base, u32 count, u32 size, Compare compare) {
  u8* items = (u8*)base;
  u8 held[16];
  // Shell sort with the gaps 4 and 1: one insertion pass, then a tidy one.
  for (u32 gap = count > 8 ? 4 : 1;; gap = 1) {
    // Insertion over items gap apart. The wide pass can reorder equal items: by score, records 0
    // and 11 both have 120, and the gap of 4 moves 11 to place 7 and 0 to place 8. The last pass
    // keeps equal neighbours as they are, so 11 ends up first. The stored hashes therefore depend
    // on these gaps.
    for (u32 i = gap; i < count; i++) {
      bytes_move(held, items + i * size, size);
      // j is unsigned, so the loop must test j >= gap before it forms j - gap.
      u32 j = i;
      while (j >= gap && compare(items + (j - gap) * size, held) > 0) {
        bytes_move(items + j * size, items + (j - gap) * size, size);
        j -= gap;
      }
      bytes_move(items + j * size, held, size);
    }
    if (gap == 1) break;
  }
}

// The difference of two 16-bit scores always fits 32 bits, so subtracting can't overflow here.
static s32 by_score(const void* a, const void* b) {
  return ((const struct Record*)a)->score - ((const struct Record*)b)->score;
}

static s32 by_score_descending(const void* a, const void* b) { return by_score(b, a); }

// Ids are unique in the test data, so this order has no ties.
static s32 by_team_then_id(const void* a, const void* b) {
  const struct Record* x = (const struct Record*)a;
  const struct Record* y = (const struct Record*)b;
  if (x->team != y->team) return x->team < y->team ? -1 : 1;
  return (s32)x->id - (s32)y->id;
}

static s32 by_name(const void* a, const void* b) {
  return text_compare(((const struct Record*)a)->name, ((const struct Record*)b)->name);
}

static const Compare comparators[4] = {by_score, by_score_descending, by_team_then_id, by_name};

static const char* const names[12] = {"wren",  "ash",   "moss", "fern", "elm",   "birch",
                                       "alder", "hazel", "yew",  "oak",  "rowan", "larch"};
static const s16 scores[12] = {120, -40, 300, 7, 7, -300, 55, 1000, -1, 0, 88, 120};

static void run_sorts(struct CorpusResults* out) {
  struct Record records[12];
  for (u32 k = 0; k < 4; k++) {
    // The records are filled anew for each comparator, so that no sort starts from the order the
    // one before it left.
    for (u32 i = 0; i < 12; i++) {
      records[i].score = scores[i];
      records[i].team = (u8)((i * 7) % 3);
      records[i].id = (u8)i;
      records[i].name = names[i];
    }
    sort_records(records, 12, sizeof records[0], comparators[k]);
    u32 order = 0;
    for (u32 i = 0; i < 12; i++) order = mix(order, records[i].id);
    out->sort_order[k] = order;
  }
}

// --- a lexer: a state machine with a dense switch ---

enum Token { TOKEN_NUMBER, TOKEN_WORD, TOKEN_SYMBOL, TOKEN_STRING };
// STRING and ESCAPE lie inside quotes; SLASH has seen one slash and can't yet tell a symbol from a
// comment.
enum State { START, NUMBER, HEX, WORD, STRING, ESCAPE, SLASH, COMMENT, DONE };

static const char script[] =
    "move 12 0x1F \"hi\\\"there\" // skip\n"
    "jump(3, -7) + 0xabc * value_2 /\"\" end";

// Classes: 0 digit, 1 letter or underscore, 2 blank, 3 quote, 4 slash, 5 end of text, 6 anything
// else.
static u32 char_class(u8 c) {
  if (c >= '0' && c <= '9') return 0;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return 1;
  if (c == ' ' || c == '\n' || c == '\t') return 2;
  if (c == '"') return 3;
  if (c == '/') return 4;
  if (c == 0) return 5;
  return 6;
}

// One character is looked at per turn. A number or word ends at the first character that doesn't
// belong to it, which is left unread for START to classify. The script yields 5 numbers, 4 words,
// 7 symbols and 2 strings; the -7 in it counts as a symbol and a number.
static void run_lexer(struct CorpusResults* out) {
  u32 counts[4] = {0, 0, 0, 0};
  u32 hash = 2166136261u, value = 0;
  enum State state = START;
  const u8* p = (const u8*)script;
  while (state != DONE) {
    const u8 c = *p;
    const u32 k = char_class(c);
    switch (state) {
      case START:
        if (k == 0) {
          value = c - '0';
          state = c == '0' && (p[1] == 'x' || p[1] == 'X') ? HEX : NUMBER;
          // Skips the x as well; the p++ below skips the 0. The value is already 0 at this point,
          // so HEX can start adding digits to it.
          if (state == HEX) p++;
        } else if (k == 1) {
          value = c;
          state = WORD;
        } else if (k == 3) {
          value = 0;
          state = STRING;
        } else if (k == 4) {
          state = SLASH;
        } else if (k == 5) {
          state = DONE;
        } else if (k == 6) {
          counts[TOKEN_SYMBOL]++;
          hash = mix(hash, c);
        }
        p++;
        break;
      case NUMBER:
        if (k == 0) {
          value = value * 10 + (c - '0');
          p++;
        } else {
          counts[TOKEN_NUMBER]++;
          hash = mix(hash, value);
          state = START;
        }
        break;
      case HEX:
        // Setting bit 0x20 maps A-F onto a-f, so one range test serves both cases.
        if (k == 0 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
          value = value * 16 + (k == 0 ? c - '0' : (c | 0x20) - 'a' + 10);
          p++;
        } else {
          counts[TOKEN_NUMBER]++;
          hash = mix(hash, value);
          state = START;
        }
        break;
      case WORD:
        if (k == 0 || k == 1) {
          value = value * 31 + c;
          p++;
        } else {
          counts[TOKEN_WORD]++;
          hash = mix(hash, value);
          state = START;
        }
        break;
      case STRING:
        if (c == '\\') {
          state = ESCAPE;
        } else if (c == '"') {
          counts[TOKEN_STRING]++;
          hash = mix(hash, value);
          state = START;
        } else if (c == 0) {
          state = DONE;
        } else {
          value = value * 33 + c;
        }
        p++;
        break;
      case ESCAPE:
        // The added 0x100 makes an escaped character hash differently from the same one unescaped:
        // an escaped quote adds 0x122 instead of 0x22.
        value = value * 33 + c + 0x100;
        state = STRING;
        p++;
        break;
      case SLASH:
        // Only a second slash is consumed. Any other character stays for START, so the slash
        // directly before the empty string in the script counts as a symbol and the string is
        // still seen.
        if (c == '/') {
          state = COMMENT;
          p++;
        } else {
          counts[TOKEN_SYMBOL]++;
          hash = mix(hash, '/');
          state = START;
        }
        break;
      case COMMENT:
        // The newline or terminator is left for START, which skips the one and stops at the other.
        if (c == '\n' || c == 0)
          state = START;
        else
          p++;
        break;
      case DONE: break;
    }
  }
  for (u32 i = 0; i < 4; i++) out->lexer[i] = counts[i];
  out->lexer_hash[0] = hash;
}

// --- handler tables: events dispatched through a table of functions ---

struct World {
  s32 x, y;
  u32 coins;
  u32 log;
};

// The handlers share this signature so that an event's kind can index the table directly.
typedef void (*Handler)(struct World*, s32);

static void on_move_x(struct World* w, s32 amount) { w->x += amount; }
static void on_move_y(struct World* w, s32 amount) { w->y += amount; }
// Negative amounts wrap around in the unsigned count and cancel out again with later positive
// ones.
static void on_coin(struct World* w, s32 amount) { w->coins += (u32)amount; }
// A note folds the amount and where the world stands into the log.
static void on_note(struct World* w, s32 amount) {
  u32 h = w->log;
  for (s32 i = 0; i < 5; i++) h = mix(h, (u32)(amount + i * w->x - w->y));
  w->log = h ^ w->coins;
}
// A diagonal step is two moves; the second one a tail call into a handler of the table.
static void on_diagonal(struct World* w, s32 amount) {
  w->x += amount;
  on_move_y(w, amount);
}
static void on_reset(struct World* w, s32 amount) {
  w->x = w->y = amount;
  on_note(w, amount);  // the note of the new start, a handler of the table too
}

static const Handler handlers[6] = {on_move_x, on_move_y, on_coin, on_note, on_diagonal, on_reset};

static const u8 event_kinds[24] = {0, 1, 2, 4, 3, 0, 0, 5, 2, 2, 4, 1, 3, 4, 4, 0, 1, 5, 2, 3, 4, 0, 2, 1};

// Amounts run from -40 to 75 in steps of 5. The last reset, event 17, puts x and y at 45; the
// moves after it bring them to 170 and 180. The five coin events add up to 95.
static void run_events(struct CorpusResults* out) {
  struct World world = {0, 0, 0, 2166136261u};
  for (u32 i = 0; i < 24; i++) {
    const s32 amount = (s32)(i * 5) - 40;
    handlers[event_kinds[i]](&world, amount);
  }
  out->events[0] = (u32)world.x;
  out->events[1] = (u32)world.y;
  out->events[2] = world.coins;
  out->events[3] = world.log;
}

// --- fixed-point maths in Q16.16 ---

typedef s32 fixed;
#define FIXED_ONE 0x10000

// The product needs 64 bits before the shift. 1.5 * 2 is 0x18000 * 0x20000, and shifting it down
// by 16 gives 0x30000, which is 3. The shift rounds negative results down.
static fixed fixed_mul(fixed a, fixed b) { return (fixed)(((s64)a * b) >> 16); }
// Scales by multiplying, since shifting a negative value left isn't defined in C. The quotient is
// cut towards zero, unlike fixed_mul's, and b must not be 0.
static fixed fixed_div(fixed a, fixed b) { return (fixed)((s64)a * FIXED_ONE / b); }

// The integer root, rounded down, one binary digit at a time, from the highest power of 4 not
// above n. For 144 that is 64; root then goes 64, 48, 24, 12 while n falls to 80 and 0. For n = 0
// the first loop shifts bit down to 0 and the result is 0.
static u32 square_root(u32 n) {
  u32 root = 0, bit = 1u << 30;
  while (bit > n) bit >>= 2;
  while (bit) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// A quarter of a sine wave in 17 steps; the rest by symmetry, linearly between the steps.
static const u16 sine_quarter[17] = {0,     6424,  12785, 19024, 25080, 30893, 36410, 41576, 46341,
                                     50660, 54491, 57798, 60547, 62714, 64277, 65220, 65535};

// Angles wrap at 1024. For 700 the quarter is 2 and the index 188, so step 11 and rest 12: 57798 +
// (2749 * 12 >> 4) = 59859, returned negative for the second half of the turn.
static fixed fixed_sine(u32 angle) {  // 1024 steps a turn
  const u32 quarter = (angle >> 8) & 3, at = angle & 0xFF;
  const u32 index = quarter & 1 ? 256 - at : at;
  const u32 step = index >> 4, rest = index & 15;
  u32 value = sine_quarter[step];
  // Index 256 falls on step 16 with rest 0, so skipping the interpolation there also keeps step +
  // 1 inside the 17 entries.
  if (rest) value += ((u32)(sine_quarter[step + 1] - sine_quarter[step]) * rest) >> 4;
  return quarter >= 2 ? -(fixed)value : (fixed)value;
}

static void run_fixed_point(struct CorpusResults* out) {
  fixed a = 3 * FIXED_ONE + FIXED_ONE / 4, b = -(2 * FIXED_ONE + FIXED_ONE / 3);
  out->fixed_point[0] = (u32)fixed_mul(a, b);
  out->fixed_point[1] = (u32)fixed_div(a, b);
  out->fixed_point[2] = (u32)fixed_div(b, 7 * FIXED_ONE + 5);
  out->fixed_point[3] = square_root(0x7FFFFFFFu) ^ (square_root(144) << 16);
  // A point turned in 40 steps of 9/1024 of a turn.
  fixed x = 100 * FIXED_ONE, y = 0;
  u32 path = 0;
  for (u32 i = 0; i < 40; i++) {
    // Cosine is sine a quarter turn, 256 steps, ahead. The angle grows with i, so step i turns the
    // point by 9 * i, from 0 up to 351.
    const fixed s = fixed_sine(i * 9), c = fixed_sine(i * 9 + 256);
    // Held in nx because the line for y still needs the old x.
    const fixed nx = fixed_mul(x, c) - fixed_mul(y, s);
    y = fixed_mul(x, s) + fixed_mul(y, c);
    x = nx;
    path = mix(path, (u32)(x >> 8));
  }
  out->fixed_point[4] = path;
  out->fixed_point[5] = (u32)fixed_sine(700) + (u32)fixed_sine(1023);
}

// --- strings and memory ---

static void run_strings(struct CorpusResults* out) {
  char buffer[40];
  text_copy(buffer, "the quick brown fox jumps", sizeof buffer);
  // Packs the lengths 25, 0 and 5 into one word, a byte apart.
  out->strings[0] = text_length(buffer) | text_length("") << 8 | text_length(names[5]) << 16;
  // 'e' - 'y' is -20; the mask leaves 0xFFEC.
  out->strings[1] = (u32)text_compare("apple", "apply") & 0xFFFF;
  out->strings[2] = (u32)(text_compare(buffer, "the quick") > 0) | (u32)(text_compare("a", "a") == 0) << 1;
  const char* found = text_find(buffer, "fox");
  out->strings[3] = found ? (u32)(found - buffer) : 0xFFFFFFFFu;
  out->strings[4] = text_find(buffer, "cat") == 0;
  // With room for 12 bytes, 11 characters and the terminator are kept: "overflowing".
  text_copy(buffer, "overflowing text that does not fit", 12);
  out->strings[5] = text_hash(buffer);

  u8 bytes[32];
  for (u32 i = 0; i < 32; i++) bytes[i] = (u8)(i * 37 + 1);
  bytes_move(bytes + 5, bytes + 2, 20);   // up, overlapping
  bytes_move(bytes + 1, bytes + 9, 12);   // down, overlapping
  u32 h = 2166136261u;
  for (u32 i = 0; i < 32; i++) h = mix(h, bytes[i]);
  out->memory[0] = h;
  // Adding 2 turns the results -1, 0 and 1 into 1, 2 and 3, so that each fits its own four bits.
  out->memory[1] = (u32)(bytes_compare(bytes, bytes + 1, 8) + 2) | (u32)(bytes_compare(bytes, bytes, 32) + 2) << 4;
}

// --- checksums ---

static u32 crc_table[256];

// Fills the table for the bit-reversed CRC-32 polynomial. It has to run before crc32, which would
// otherwise look up zeros.
static void make_crc_table(void) {
  for (u32 n = 0; n < 256; n++) {
    u32 c = n;
    for (u32 k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static u32 crc32(const u8* data, u32 length) {
  u32 c = 0xFFFFFFFFu;
  for (u32 i = 0; i < length; i++) c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Reducing after each byte keeps both sums below 65521, so neither can overflow and they fit the
// two halves of the result.
static u32 adler32(const u8* data, u32 length) {
  u32 a = 1, b = 0;
  for (u32 i = 0; i < length; i++) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// The same pair of sums modulo 255, so each fits a byte.
static u32 fletcher16(const u8* data, u32 length) {
  u32 a = 0, b = 0;
  for (u32 i = 0; i < length; i++) {
    a = (a + data[i]) % 255;
    b = (b + a) % 255;
  }
  return b << 8 | a;
}

static void run_checksums(struct CorpusResults* out) {
  u8 data[300];
  u32 seed = 12345;
  for (u32 i = 0; i < sizeof data; i++) {
    // A linear congruential generator; the bytes are taken from bit 16 up because the lowest bits
    // of such a sequence repeat after few steps.
    seed = seed * 1103515245u + 12345u;
    data[i] = (u8)(seed >> 16);
  }
  make_crc_table();
  out->checksums[0] = crc32(data, sizeof data);
  out->checksums[1] = adler32(data, sizeof data);
  out->checksums[2] = fletcher16(data, sizeof data);
  out->checksums[3] = crc32((const u8*)"123456789", 9);  // the check value 0xCBF43926
}

// --- a bytecode interpreter ---

enum Op { OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_DUP, OP_SWAP, OP_DROP, OP_OVER,
          OP_JUMP, OP_JUMP_IF_ZERO, OP_LESS, OP_LOAD, OP_STORE, OP_HALT };

// depth is the number of values on the stack, so the top is at depth - 1. steps counts the
// instructions run, the halting one included.
struct Machine {
  s32 stack[16];
  s32 vars[4];
  u32 depth;
  u32 steps;
};

// Runs until OP_HALT and returns the top of the stack, or 0 if it is empty; an unknown opcode
// gives -1. Depth, variable index and pc aren't checked, so a program has to stay within 16 stack
// values and 4 variables, and must end in a halt. The variables aren't cleared either: a program
// stores one before loading it.
static s32 run_program(struct Machine* m, const s8* code) {
  u32 pc = 0;
  m->depth = 0;
  m->steps = 0;
  for (;;) {
    const u8 op = (u8)code[pc++];
    s32 a, b;
    m->steps++;
    switch (op) {
      case OP_PUSH: m->stack[m->depth++] = code[pc++]; break;
      // Binary operations pop the right operand and overwrite the left one in place, so the
      // operand pushed first is the minuend or the dividend.
      case OP_ADD: b = m->stack[--m->depth]; m->stack[m->depth - 1] += b; break;
      case OP_SUB: b = m->stack[--m->depth]; m->stack[m->depth - 1] -= b; break;
      case OP_MUL: b = m->stack[--m->depth]; m->stack[m->depth - 1] *= b; break;
      case OP_DIV: b = m->stack[--m->depth]; m->stack[m->depth - 1] /= b; break;
      case OP_MOD: b = m->stack[--m->depth]; m->stack[m->depth - 1] %= b; break;
      case OP_DUP: m->stack[m->depth] = m->stack[m->depth - 1]; m->depth++; break;
      case OP_SWAP:
        a = m->stack[m->depth - 1];
        m->stack[m->depth - 1] = m->stack[m->depth - 2];
        m->stack[m->depth - 2] = a;
        break;
      case OP_DROP: m->depth--; break;
      case OP_OVER: m->stack[m->depth] = m->stack[m->depth - 2]; m->depth++; break;
      // At this point pc stands on the operand, so taking 1 off makes the distance count from the
      // jump's own opcode. In gcd_program the jump at 19 with -6 goes to the OP_DUP at 13.
      case OP_JUMP: pc = (u32)((s32)pc + code[pc] - 1); break;
      case OP_JUMP_IF_ZERO:
        if (m->stack[--m->depth] == 0)
          pc = (u32)((s32)pc + code[pc] - 1);
        else
          pc++;
        break;
      case OP_LESS: b = m->stack[--m->depth]; m->stack[m->depth - 1] = m->stack[m->depth - 1] < b; break;
      case OP_LOAD: m->stack[m->depth++] = m->vars[code[pc++]]; break;
      case OP_STORE: m->vars[code[pc++]] = m->stack[--m->depth]; break;
      case OP_HALT: return m->depth ? m->stack[m->depth - 1] : 0;
      default: return -1;
    }
  }
}

// gcd(1071, 462) by remainders, then the sum of i * i for i below 20, then -100 / 7 and -100 % 7.
static const s8 gcd_program[] = {
    OP_PUSH, 107, OP_PUSH, 10, OP_MUL, OP_PUSH, 1, OP_ADD,  // 1071
    OP_PUSH, 66, OP_PUSH, 7, OP_MUL,                        // 462
    OP_DUP, OP_JUMP_IF_ZERO, 7, OP_SWAP, OP_OVER, OP_MOD, OP_JUMP, -6,
    OP_DROP, OP_HALT};
// Variable 0 counts i and variable 1 holds the sum, 2470 at the end. The loop runs from offset 8
// to 32; any change in its length changes both jump distances, 20 and -23.
static const s8 squares_program[] = {
    OP_PUSH, 0, OP_STORE, 0, OP_PUSH, 0, OP_STORE, 1,
    OP_LOAD, 0, OP_PUSH, 20, OP_LESS, OP_JUMP_IF_ZERO, 20,
    OP_LOAD, 1, OP_LOAD, 0, OP_DUP, OP_MUL, OP_ADD, OP_STORE, 1,
    OP_LOAD, 0, OP_PUSH, 1, OP_ADD, OP_STORE, 0, OP_JUMP, -23,
    OP_LOAD, 1, OP_HALT};
// Division rounds towards zero, so the quotient is -14 and the remainder -2. The result is -14 +
// -2 * 16 = -46.
static const s8 signs_program[] = {OP_PUSH, -100, OP_PUSH, 7, OP_DIV, OP_PUSH, -100, OP_PUSH, 7, OP_MOD,
                                   OP_PUSH, 16, OP_MUL, OP_ADD, OP_HALT};

static void run_interpreter(struct CorpusResults* out) {
  struct Machine m;
  u32 steps = 0;
  out->interpreter[0] = (u32)run_program(&m, gcd_program);
  // Added after each run, because run_program sets m.steps back to 0.
  steps += m.steps;
  out->interpreter[1] = (u32)run_program(&m, squares_program);
  steps += m.steps;
  out->interpreter[2] = (u32)run_program(&m, signs_program);
  steps += m.steps;
  out->interpreter[3] = steps;
}

// --- structs by value ---

struct Box {
  s32 left, top, right, bottom;
  u16 layer;
};

// The smallest box around both, including any gap between them, with the layer bits of both. At 20
// bytes a Box is returned through a hidden pointer on ARM, and its arguments spill from the
// registers to the stack.
struct Box box_union(struct Box a, struct Box b) {
  struct Box r;
  r.left = a.left < b.left ? a.left : b.left;
  r.top = a.top < b.top ? a.top : b.top;
  r.right = a.right > b.right ? a.right : b.right;
  r.bottom = a.bottom > b.bottom ? a.bottom : b.bottom;
  r.layer = (u16)(a.layer | b.layer);
  return r;
}

struct Box box_intersect(struct Box a, struct Box b) {
  struct Box r;
  r.left = a.left > b.left ? a.left : b.left;
  r.top = a.top > b.top ? a.top : b.top;
  r.right = a.right < b.right ? a.right : b.right;
  r.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  // Boxes that don't meet would have a negative width or height. Clamping gives an empty box
  // instead: a and c below meet in left 40, right 30, which becomes 40, so the area is 0 and not
  // -100.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  r.layer = (u16)(a.layer & b.layer);
  return r;
}

u32 box_area(struct Box b) { return (u32)((b.right - b.left) * (b.bottom - b.top)); }

static void run_boxes(struct CorpusResults* out) {
  const struct Box a = {-10, 4, 30, 50, 3}, b = {5, -20, 12, 9, 6}, c = {40, 40, 44, 60, 1};
  const struct Box u = box_union(a, b), i = box_intersect(a, b), none = box_intersect(a, c);
  // The union of a and b is 40 by 70, area 2800; their intersection is 7 by 5, area 35, on layer 3
  // & 6 = 2.
  out->boxes[0] = box_area(u);
  out->boxes[1] = box_area(i) | (u32)i.layer << 24;
  out->boxes[2] = box_area(none) | (u32)none.left << 8 | (u32)u.layer << 24;
  out->boxes[3] = box_area(box_union(box_union(a, c), i));
}

// --- variadic functions ---

s32 sum_values(u32 count, ...) {
  va_list args;
  s32 total = 0;
  va_start(args, count);
  for (u32 i = 0; i < count; i++) total += va_arg(args, s32);
  va_end(args);
  return total;
}

// Alternating 32- and 64-bit arguments: the 64-bit ones are aligned to 8 on the stack.
u32 weigh_values(u32 pairs, ...) {
  va_list args;
  u64 total = 0;
  va_start(args, pairs);
  for (u32 i = 0; i < pairs; i++) {
    // Read in a statement of its own: two va_arg calls in one expression would have no fixed
    // order.
    const u32 weight = va_arg(args, u32);
    // The weight is widened, so the product has 64 bits. The call in run_variadic adds up to
    // 0x500000022, and folding its halves gives 0x27.
    total += weight * va_arg(args, u64);
  }
  va_end(args);
  return (u32)total ^ (u32)(total >> 32);
}

// Digits come out lowest first and are written back to front; 0xBE with width 4 collects e, b, 0,
// 0 and prints 00be. The do loop gives a zero its one digit. Base 10 or 16 and a width up to 12
// fit the buffer. The returned pointer is just past the last digit, with no terminator written.
static char* put_unsigned(char* at, u32 value, u32 base, u32 width) {
  char digits[12];
  u32 n = 0;
  do {
    const u32 d = value % base;
    digits[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value);
  while (n < width) digits[n++] = '0';
  while (n) *at++ = digits[--n];
  return at;
}

// %d %u %x %c %s %%, with an optional width of zeros: "%04x".
u32 format_text(char* out, const char* format, ...) {
  va_list args;
  char* at = out;
  va_start(args, format);
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      *at++ = *f;
      continue;
    }
    u32 width = 0;
    while (*++f >= '0' && *f <= '9') width = width * 10 + (u32)(*f - '0');
    switch (*f) {
      case 'd': {
        const s32 v = va_arg(args, s32);
        if (v < 0) *at++ = '-';
        // Negating as unsigned also works for the most negative value, whose positive counterpart
        // doesn't fit s32.
        at = put_unsigned(at, v < 0 ? 0u - (u32)v : (u32)v, 10, width);
        break;
      }
      case 'u': at = put_unsigned(at, va_arg(args, u32), 10, width); break;
      case 'x': at = put_unsigned(at, va_arg(args, u32), 16, width); break;
      // A char is promoted to int when passed through an ellipsis, so it has to be read as one.
      case 'c': *at++ = (char)va_arg(args, s32); break;
      case 's':
        for (const char* s = va_arg(args, const char*); *s; s++) *at++ = *s;
        break;
      case '%': *at++ = '%'; break;
      default: *at++ = '?'; break;
    }
  }
  *at = 0;
  va_end(args);
  return (u32)(at - out);
}

static void run_variadic(struct CorpusResults* out) {
  char text[96];
  out->variadic[0] = (u32)sum_values(3, 10, -20, 35);
  // Nine values are more than the argument registers hold on ARM, so va_arg has to cross over from
  // the saved registers to the stack.
  out->variadic[1] = (u32)sum_values(9, 1, 2, 3, 4, 5, 6, 7, 8, -1000);
  // The suffixes matter: each argument must have exactly the width that va_arg reads, or the later
  // ones would be misread.
  out->variadic[2] = weigh_values(3, 2u, 0x100000001ull, 3u, 0xFFFFFFFFull, 5u, 7ull);
  // Gives "hazel:-1234/4000000000 [00be] q% 0", 34 characters without the terminator.
  out->format_length[0] = format_text(text, "%s:%d/%u [%04x] %c%% %d", names[7], -1234, 4000000000u, 0xBEu, 'q', 0);
  out->variadic[3] = text_hash(text);
}

// --- division and remainder through the support library ---

static const s32 dividends[8] = {1000000007, -1000000007, 77, -77, 0x7FFFFFFF, -65536, 3, 12345678};
static const s32 divisors[8] = {13, 13, -5, -5, 3, 255, 1000, -321};

static void run_divisions(struct CorpusResults* out) {
  u32 sq = 0, sr = 0, uq = 0, ur = 0;
  for (u32 i = 0; i < 8; i++) {
    // Shifting the divisors by 3 pairs the signs in new ways; -65536 meets 13, for example, giving
    // -5041 and remainder -3. No pair divides by 0 or takes the smallest value by -1.
    const s32 n = dividends[i], d = divisors[(i + 3) & 7];
    sq = mix(sq, (u32)(n / d));
    sr = mix(sr, (u32)(n % d));
    uq = mix(uq, (u32)n / (u32)d);
    ur = mix(ur, (u32)n % (u32)d);
  }
  out->division32[0] = sq;
  out->division32[1] = sr;
  out->division32[2] = uq;
  out->division32[3] = ur;

  u32 lq = 0, lr = 0, luq = 0, lur = 0;
  for (u32 i = 0; i < 8; i++) {
    const s64 n = (s64)dividends[i] * 0x12345 + dividends[(i + 1) & 7];
    const s64 d = (s64)divisors[i] * (i & 1 ? 0x10001 : 1);
    lq = mix(lq, (u32)(n / d) ^ (u32)((u64)(n / d) >> 32));
    lr = mix(lr, (u32)(n % d));
    // For a negative n the product wraps to a huge unsigned number, and the mask turns a negative
    // d into a large 40-bit divisor, so the unsigned division sees big operands on both sides.
    const u64 un = (u64)n * 3u, ud = (u64)d & 0xFFFFFFFFFFull;
    luq = mix(luq, (u32)(un / ud) ^ (u32)((un / ud) >> 32));
    lur = mix(lur, (u32)(un % ud));
  }
  out->division64[0] = lq;
  out->division64[1] = lr;
  out->division64[2] = luq;
  out->division64[3] = lur;
}

// --- switches ---

static u32 sparse_value(s32 key) {
  switch (key) {
    case -7: return 11;
    case 3: return 22;
    case 17: return 33;
    case 100: return 44;
    case 1000: return 55;
    case 4096: return 66;
    case 65535: return 77;
    case 1 << 20: return 88;
    default: return (u32)key & 0xF;
  }
}

// The cases are close together except for 10, which falls to the default along with everything
// above 12.
static u32 dense_value(u32 key) {
  switch (key) {
    case 0: return 0x11;
    case 1: return 0x23;
    case 2: return 0x35;
    case 3: return 0x47;
    case 4: return 0x59;
    case 5: return 0x6B;
    case 6: return 0x7D;
    case 7: return 0x8F;
    case 8: return 0x90;
    case 9: return 0xA2;
    case 11: return 0xB4;
    case 12: return 0xC6;
    default: return 0xFF;
  }
}

static void run_switches(struct CorpusResults* out) {
  static const s32 keys[12] = {-7, 3, 5, 17, 100, 999, 1000, 4096, 65535, 1 << 20, -1, 0};
  u32 h = 0, sum = 0;
  for (u32 i = 0; i < 12; i++) {
    const u32 v = sparse_value(keys[i]);
    h = mix(h, v);
    sum += v;
  }
  out->sparse_switch[0] = h;
  out->sparse_switch[1] = sum;
  h = 0;
  sum = 0;
  for (u32 key = 0; key < 15; key++) {
    // 7 and 15 have no common factor, so this visits each key from 0 to 14 once, in a scattered
    // order.
    const u32 v = dense_value(key * 7 % 15);
    h = mix(h, v);
    sum += v;
  }
  out->dense_switch[0] = h;
  out->dense_switch[1] = sum;
}

void corpus_entry(struct CorpusResults* out) {
  run_sorts(out);
  run_lexer(out);
  run_events(out);
  run_fixed_point(out);
  run_strings(out);
  run_checksums(out);
  run_interpreter(out);
  run_boxes(out);
  run_variadic(out);
  run_divisions(out);
  run_switches(out);
  // Stored last, so the mark stands for a run that got through all the parts above.
  out->done[0] = CORPUS_DONE;
}
