@ Start-up helpers of both CPUs: the autoload copy and the clearing of bss. They run before the
@ autoloads exist, so they live in the start-up section of the static part.
    .syntax unified
    .arm
    .section .crt0, "ax"

@ Copies each autoload block to its place and clears its bss.
    .global autoload_copy
    .type autoload_copy, %function
autoload_copy:
    push {r4-r8, lr}
    ldr r8, =module_params
    ldmia r8, {r4, r5, r6}      @ list start, list end, source of the first block
1:  cmp r4, r5
    bhs 3f
    ldmia r4!, {r0, r1, r2}     @ destination, size, bss size
    add r7, r0, r1
2:  cmp r0, r7
    ldrlo r3, [r6], #4
    strlo r3, [r0], #4
    blo 2b
    add r1, r0, r2
    bl clear_words
    b 1b
3:  pop {r4-r8, lr}
    bx lr

@ clear_words(start, end)
    .global clear_words
    .type clear_words, %function
clear_words:
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b
    bx lr
    .pool

