// The ARM9's side of the diagnostics scenarios (common/diagnostics.h).
#include "diagnostics.h"
#include "kernel.h"

#define D DIAGNOSTICS
#define KEYINPUT REG16(0x04000130)
#define SIOCNT16 REG16(0x04000128)
#define SIOCNT32 REG32(0x04000128)
#define KEY_SELECT 0x004u
#define KEY_START 0x008u
#define KEY_UP 0x040u

// Packs at most 15 characters into four words, lowest byte first, and zeroes the rest: "spin"
// gives 0x6E697073 and three zero words.
static void name_scenario(const char* name) {
  u32 words[4] = {0, 0, 0, 0};
  for (u32 i = 0; name[i] != 0 && i < 15; i++) words[i / 4] |= (u32)(u8)name[i] << (8 * (i % 4));
  for (u32 i = 0; i < 4; i++) D->scenario[i] = words[i];
}

// Busy forever: it stores on every pass, so it is no loop that polls for a change.
__attribute__((noinline)) void diagnostics_spin(void) {
  u32 spins = 0;
  for (;;) {
    spins = spins * 1664525u + 1013904223u;
    D->spins[0] = spins;
  }
}

void diagnostics_arm9_frame(void) {
  if (D->chosen[0] == 0) {
    // A pressed key reads as 0, so the inversion turns held keys into 1 bits.
    const u32 held = ~KEYINPUT & 0x3FF;
    if (held & KEY_SELECT)
      name_scenario("unmodelled");
    else if (held & KEY_START)
      name_scenario("spin");
    else if (held & KEY_UP)
      name_scenario("kernel");
    // Set even with no key held: the keys are sampled once, and a scenario name already in place
    // then stands.
    D->chosen[0] = 1;
  }
  // Only the name's first four characters pick the case.
  switch (D->scenario[0]) {
    case SCENARIO_UNMODELLED:
      D->serial_value[0] += SIOCNT16;
      D->serial_value[0] += SIOCNT32;
      D->serial_frames[0]++;
      break;
    // This call never returns, so the main loop stops in this frame.
    case SCENARIO_SPIN: diagnostics_spin(); break;
    case SCENARIO_KERNEL:
      D->kernel_checksum[0] = kernel_checksum_arm((const unsigned char*)0x02000000, 4096, 16);
      D->kernel_frames[0]++;
      break;
    default: break;
  }
}
