// Self-checking code in the forms a compiler and a hand-written SDK produce: each returns a bit
// mask of the checks that passed, which the program keeps in the results block.
#pragma once
#include "hw.h"

u32 run_shapes(void);
u32 shape_add_pc_compare(u32 index);
u32 shape_ldr_pc_guarded(u32 index);
u32 shape_add_pc_below(u32 index);
u32 shape_explicit_return(u32 value);
u32 shape_add_pc_range(u32 index);
u32 shape_unrolled(u32 index);
u32 shape_dsp(void);
u32 shape_table_call(u32 index);
// Also a direct call target, so that it is a function entry when the table reaches it.
u32 shape_plus_one(u32 value);
u32 shape_swi(void);
u32 shape_thumb(u32 value);
u32 shape_thumb_switch(u32 index);
u32 shape_interwork(u32 value);
