@ ARM-state shapes of both CPUs: jump tables, calls through pointers, interworking, a function
@ nothing calls, and on the ARM9 the DSP instructions and the divider.
    .syntax unified
    .arm
    .text

@ A table bounded by CMP and a conditional ADD PC: five cases (0-4), else 0.
    .global shape_add_pc_compare
    .type shape_add_pc_compare, %function
shape_add_pc_compare:
    cmp r0, #4
    addls pc, pc, r0, lsl #2
    b 9f
    b 0f
    b 1f
    b 2f
    b 3f
    b 4f
0:  mov r0, #10
    bx lr
1:  mov r0, #11
    bx lr
2:  mov r0, #12
    bx lr
3:  mov r0, #13
    bx lr
4:  mov r0, #14
    bx lr
9:  mov r0, #0
    bx lr

@ A table bounded by CMP and ADDCC: four cases (0-3), else 0.
    .global shape_add_pc_below
    .type shape_add_pc_below, %function
shape_add_pc_below:
    cmp r0, #4
    addcc pc, pc, r0, lsl #2
    b 9f
    b 0f
    b 1f
    b 2f
    b 3f
0:  mov r0, #40
    bx lr
1:  mov r0, #41
    bx lr
2:  mov r0, #42
    bx lr
3:  mov r0, #43
    bx lr
9:  mov r0, #0
    bx lr

@ An indirect call whose return address is set explicitly, past the literal that follows it.
    .global shape_explicit_return
    .type shape_explicit_return, %function
shape_explicit_return:
    push {r4, lr}
    ldr r2, 2f
    adr lr, 1f
    bx r2
2:  .word shape_times_two
1:  add r0, r0, #1
    pop {r4, lr}
    bx lr

@ A table of words loaded into PC behind a guard branch: three cases.
    .global shape_ldr_pc_guarded
    .type shape_ldr_pc_guarded, %function
shape_ldr_pc_guarded:
    cmp r0, #2
    bhi 9f
    ldr pc, [pc, r0, lsl #2]
    mov r0, r0
    .word 0f, 1f, 2f
0:  mov r0, #20
    bx lr
1:  mov r0, #21
    bx lr
2:  mov r0, #22
    bx lr
9:  mov r0, #0
    bx lr

@ A table over the range 5..8, bounded by a compare, a guard and the subtraction of its base.
    .global shape_add_pc_range
    .type shape_add_pc_range, %function
shape_add_pc_range:
    cmp r0, #8
    bgt 9f
    subs r1, r0, #5
    addge pc, pc, r1, lsl #2
    b 9f
    b 5f
    b 6f
    b 7f
    b 8f
5:  mov r0, #30
    bx lr
6:  mov r0, #31
    bx lr
7:  mov r0, #32
    bx lr
8:  mov r0, #33
    bx lr
9:  mov r0, #0
    bx lr

@ An unrolled run entered part-way: index i runs 4 - i additions (i below 5).
    .global shape_unrolled
    .type shape_unrolled, %function
shape_unrolled:
    mov r1, #0
    add pc, pc, r0, lsl #2
    mov r0, r0
    add r1, r1, #1
    add r1, r1, #1
    add r1, r1, #1
    add r1, r1, #1
    mov r0, r1
    bx lr

#ifdef ARM9
@ Saturating add, halfword multiply-accumulate, count of leading zeros, doubleword transfers.
    .global shape_dsp
    .type shape_dsp, %function
shape_dsp:
    push {r4-r7, lr}
    sub sp, sp, #12
    mov r7, #0
    msr cpsr_f, #0
    ldr r0, =0x7FFFFFF0
    mov r1, #0x100
    qadd r2, r0, r1
    ldr r0, =0x7FFFFFFF
    cmp r2, r0
    orreq r7, r7, #1
    ldr r3, =0x00030002
    ldr r4, =0x00050004
    smlabb r5, r3, r4, r1
    cmp r5, #0x108
    orreq r7, r7, #2
    clz r6, r1
    cmp r6, #23
    orreq r7, r7, #4
    strd r2, r3, [sp]
    ldrd r0, r1, [sp]
    cmp r0, r2
    cmpeq r1, r3
    orreq r7, r7, #8
    mrs r0, cpsr
    tst r0, #0x08000000
    orrne r7, r7, #16
    msr cpsr_f, #0
    mov r0, r7
    add sp, sp, #12
    pop {r4-r7, lr}
    bx lr
    .pool
#endif

@ A call through a table of function pointers, and a tail call.
    .global shape_table_call
    .type shape_table_call, %function
shape_table_call:
    push {r4, lr}
    and r0, r0, #3
    ldr r1, =shape_pointer_table
    ldr r1, [r1, r0, lsl #2]
#ifdef ARM9
    blx r1
#else
    mov lr, pc
    bx r1
#endif
    pop {r4, lr}
    b shape_plus_one
    .pool

    .global shape_plus_one
    .type shape_plus_one, %function
shape_plus_one:
    add r0, r0, #1
    bx lr

    .type shape_times_two, %function
shape_times_two:
    mov r0, r0, lsl #1
    bx lr

    .type shape_times_three, %function
shape_times_three:
    add r0, r0, r0, lsl #1
    bx lr

@ WaitByLoop through the BIOS, then on the ARM9 the divider: 100 / 7.
    .global shape_swi
    .type shape_swi, %function
shape_swi:
    mov r0, #8
    swi 0x030000
#ifdef ARM7
    mov r0, #0xE2               @ the same result without a divider
    bx lr
#else
    mov r2, #0x04000000
    add r2, r2, #0x200
    mov r0, #0
    strh r0, [r2, #0x80]        @ DIVCNT (0x04000280): 32 by 32 bits
    mov r0, #100
    str r0, [r2, #0x90]
    mov r0, #7
    str r0, [r2, #0x98]
    mov r0, #0
    str r0, [r2, #0x9C]
1:  ldrh r0, [r2, #0x80]
    tst r0, #0x8000
    bne 1b
    ldr r0, [r2, #0xA0]
    ldr r1, [r2, #0xA8]
    add r0, r1, r0, lsl #4      @ 14 << 4 | 2
    bx lr
#endif

@ Interworking: a tail call into Thumb through BX, after a BLX to Thumb code.
    .global shape_interwork
    .type shape_interwork, %function
shape_interwork:
    push {r4, lr}
    mov r4, r0
#ifdef ARM9
    blx shape_thumb
#else
    ldr r1, =shape_thumb
    mov lr, pc
    bx r1
#endif
    mov r0, r4
    pop {r4, lr}
    ldr r1, =shape_thumb_switch
    bx r1
    .pool

@ Nothing calls this; only a scan of the gaps between known code finds it.
    .type shape_unreferenced, %function
shape_unreferenced:
    push {r4, lr}
    movs r4, r0
    moveq r0, #1
    addne r0, r4, #2
    pop {r4, lr}
    bx lr

    .section .rodata
    .balign 4
    .global shape_pointer_table
shape_pointer_table:
    .word shape_plus_one, shape_times_two, shape_times_three, shape_plus_one
