// What the 3D scene shows: BG0 of engine A as the 3D layer while the cubes are drawn; the
// display goes back to how it was once the scene is over.
#include "cube_look9.h"

#include "geometry.h"

#define DISPCNT_A REG32(0x04000000)
#define BG0CNT_A REG16(0x04000008)

static u32 saved_dispcnt;
static u16 saved_bg0cnt;

void cube_look_frame(u32 frame) {
  if (frame == GX_FIRST) {
    saved_dispcnt = DISPCNT_A;
    saved_bg0cnt = BG0CNT_A;
    BG0CNT_A = 0;
    DISPCNT_A = 0x00010108;       // display mode 1, BG0 on and showing the 3D layer
  } else if (frame == GX_LAST) {  // with the scene's last frame: its empty list shows nothing
    DISPCNT_A = saved_dispcnt;
    BG0CNT_A = saved_bg0cnt;
  }
}
