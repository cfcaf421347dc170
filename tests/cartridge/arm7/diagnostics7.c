// The ARM7's side of the diagnostics scenarios (common/diagnostics.h): the serial port's reads,
// once the ARM9 has named the scenario.
#include "diagnostics.h"

#define D DIAGNOSTICS
#define SIOCNT16 REG16(0x04000128)
#define SIOCNT32 REG32(0x04000128)

void diagnostics_arm7_frame(void) {
  if (D->scenario[0] != SCENARIO_UNMODELLED) return;
  D->serial_value[1] += SIOCNT16;
  D->serial_value[1] += SIOCNT32;
  D->serial_frames[1]++;
}
