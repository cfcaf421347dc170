// The corpus of ordinary C: one source (corpus.c) compiled the way the cross compiler does by
// default, in several copies per CPU, each storing what it computed in its own slot of the C
// corpus region of the results block. The same source compiled for the host computes what every
// copy must have stored. One list of fields, which the packer also reads to name them in the
// manifest (manifest/results.tsv).
#pragma once

#define CORPUS_RESULTS_ADDR 0x02154300u
#define CORPUS_RESULTS_SIZE 0x800u
#define CORPUS_MORE_RESULTS_ADDR 0x02154D40u  // the slots from 6 on, after the far calls' region
#define CORPUS_MORE_RESULTS_SIZE 0x280u
#define CORPUS_COPY_SIZE 0x140u  // each copy's slot
#define CORPUS_DONE 0x50524F43u  // "CORP": the copy ran to its end

// X(copy, slot): the copies, by the CPU, state and optimisation they were compiled for (the
// clang copies by another compiler, clang 19).
#define CORPUS_COPIES(X)  \
  X(arm9_thumb_o2, 0)     \
  X(arm9_thumb_os, 1)     \
  X(arm9_arm, 2)          \
  X(arm7_thumb_o2, 3)     \
  X(arm7_thumb_os, 4)     \
  X(arm7_arm, 5)          \
  X(arm9_clang_thumb, 6)  \
  X(arm7_clang_thumb, 7)

#define CORPUS_SLOT_ADDR(slot)                                           \
  ((slot) < 6u ? CORPUS_RESULTS_ADDR + (slot) * CORPUS_COPY_SIZE \
               : CORPUS_MORE_RESULTS_ADDR + ((slot) - 6u) * CORPUS_COPY_SIZE)

// X(name, words): every field is an array of 32-bit words.
#define CORPUS_RESULT_FIELDS(X)                                                      \
  X(done, 1)            /* CORPUS_DONE once every routine below ran */               \
  X(sort_order, 4)      /* record orders after each comparator's sort */             \
  X(lexer, 4)           /* tokens of each kind the state machine found */            \
  X(lexer_hash, 1)                                                                   \
  X(events, 4)          /* the handler table's world after the event queue */        \
  X(fixed_point, 6)     /* Q16.16 products, quotients, roots and a rotation */       \
  X(strings, 6)         /* lengths, comparisons, copies and searches */              \
  X(memory, 2)          /* an overlapping move and a compare */                      \
  X(checksums, 4)       /* CRC-32, Adler-32, Fletcher-16 and a running hash */       \
  X(interpreter, 4)     /* the bytecode machine's results and its step count */      \
  X(boxes, 4)           /* structs passed and returned by value */                   \
  X(variadic, 4)        /* sums of argument lists and a formatted text's hash */     \
  X(format_length, 1)                                                                \
  X(division32, 4)      /* signed and unsigned quotients and remainders */           \
  X(division64, 4)                                                                   \
  X(sparse_switch, 2)   /* a switch over scattered values */                         \
  X(dense_switch, 2)    /* and over a dense range */

#ifndef __cplusplus
typedef unsigned int corpus_u32;

struct CorpusResults {
#define CORPUS_RESULT_MEMBER(name, words) corpus_u32 name[words];
  CORPUS_RESULT_FIELDS(CORPUS_RESULT_MEMBER)
#undef CORPUS_RESULT_MEMBER
};
_Static_assert(sizeof(struct CorpusResults) <= CORPUS_COPY_SIZE, "a copy's results outgrow their slot");
_Static_assert(6 * CORPUS_COPY_SIZE <= CORPUS_RESULTS_SIZE, "the copies outgrow the corpus region");
_Static_assert(2 * CORPUS_COPY_SIZE <= CORPUS_MORE_RESULTS_SIZE, "the copies outgrow the second corpus region");

#define CORPUS_SLOT(slot) ((struct CorpusResults*)(CORPUS_SLOT_ADDR(slot)))

// Each copy's entry carries the copy's name (corpus.c is built with CORPUS_COPY set to it).
#define CORPUS_ENTRY_NAME(copy) corpus_run_##copy
#define CORPUS_DECLARE_ENTRY(copy, slot) void CORPUS_ENTRY_NAME(copy)(struct CorpusResults* out);
CORPUS_COPIES(CORPUS_DECLARE_ENTRY)
#undef CORPUS_DECLARE_ENTRY

// The main loops' exercise lines: each runs its CPU's copies, one a frame.
void corpus_arm9_frame(corpus_u32 frame);
void corpus_arm7_frame(void);
#endif
