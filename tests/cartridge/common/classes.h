// C++ of the ARM9 (arm9/classes9.cpp, built by arm-none-eabi-g++ in Thumb): virtual calls through vtables, thunks, virtual
// destructors, pointers to member functions. The same C++ compiled for the host computes
// what the run must store.
#pragma once

#define CLASSES_RESULTS_ADDR 0x02154FC0u
#define CLASSES_RESULTS_SIZE 0x40u
#define CLASSES_DONE 0x53534C43u  // "CLSS"

// X(name, words): every field is an array of 32-bit words.
#define CLASSES_RESULT_FIELDS(X)                                        \
  X(done, 1)      /* CLASSES_DONE once the calls below ran */           \
  X(weights, 2)   /* virtual calls on objects in .data and on the stack */ \
  X(queries, 4)   /* pointers to member functions, virtual and not */   \
  X(names, 1)     /* calls through the second base: thunks */            \
  X(destroyed, 1) /* virtual destructors of objects made by placement new */

#ifdef __cplusplus
extern "C" {
#endif
struct ClassResults {
#define CLASSES_MEMBER(name, words) unsigned int name[words];
  CLASSES_RESULT_FIELDS(CLASSES_MEMBER)
#undef CLASSES_MEMBER
};
void classes_run(struct ClassResults* out);
#ifdef __cplusplus
}
#endif
