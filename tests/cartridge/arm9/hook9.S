@ The ARM9's autoload hook: the TCM blocks are in place, so the write buffer is drained before the
@ code in ITCM runs.
    .syntax unified
    .arm
    .text
    .global autoload_done
    .type autoload_done, %function
autoload_done:
    mov r0, #0
    mcr p15, 0, r0, c7, c10, 4
    mcr p15, 0, r0, c7, c5, 0
    bx lr
