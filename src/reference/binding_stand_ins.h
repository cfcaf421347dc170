#pragma once
// Stand-ins for the game program's SDK bindings that the fixture's bindings.tsv
// names, for test programs that load the fixture's game module without the machine:
// each runs the translated body, so that the module's imports resolve. Include it
// in one source file of the program.
#include "cpu/context.h"

#define MVALE_BINDING_STAND_IN(name) \
  mvale::u32 name(mvale::Context& c, mvale::GuestFn translated) { return translated(c); }
MVALE_BINDING_STAND_IN(bind_a9_0207fb00)
MVALE_BINDING_STAND_IN(bind_a7_037fc3fc)
MVALE_BINDING_STAND_IN(bind_a9_0207fb4c)
MVALE_BINDING_STAND_IN(bind_a7_037fc430)
MVALE_BINDING_STAND_IN(bind_a9_020888e0)
MVALE_BINDING_STAND_IN(bind_a9_0208022c)
MVALE_BINDING_STAND_IN(bind_a9_02000b24)
MVALE_BINDING_STAND_IN(bind_a7_037f846c)
MVALE_BINDING_STAND_IN(bind_a9_0206cc0c)
MVALE_BINDING_STAND_IN(bind_a9_02080c98)
#undef MVALE_BINDING_STAND_IN
