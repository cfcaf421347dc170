@ ARM9 routines that the knowledge tables name by address; the linker script pins each section.
    .syntax unified
    .arm

@ Reached when the binary is unpacked, the autoloads copied and the bss cleared. From here on
@ the program may write its own data: static initialisers, then main, which does not return.
    .section .fixed.startup_done, "ax"
    .global startup_done
    .type startup_done, %function
startup_done:
    ldr r0, =__sinit_start
    ldr r1, =__sinit_end
    bl run_initialisers
    ldr r0, =main
    ldr lr, =os_thread_exit
    bx r0
    .pool

@ Word copy: r0 source, r1 destination, r2 bytes (a multiple of 4). Leaves r0 and r1 past the
@ copy, r12 at the destination's end and r2 the last word. The start-up code reads the logo from
@ the BIOS through it.
    .section .fixed.logo_copy, "ax"
    .global bios_logo_window
    .global copy_words
    .type copy_words, %function
bios_logo_window:
copy_words:
    add r12, r1, r2
1:  cmp r1, r12
    ldrlo r2, [r0], #4
    strlo r2, [r1], #4
    blo 1b
    bx lr

@ cache_flush_range(address, size): makes freshly written code visible to the instruction side.
    .section .fixed.cache_flush, "ax"
    .global cache_flush_range
    .type cache_flush_range, %function
cache_flush_range:
    add r1, r1, r0
    bic r0, r0, #31
1:  mcr p15, 0, r0, c7, c14, 1      @ clean and invalidate the data line
    mcr p15, 0, r0, c7, c5, 1       @ invalidate the instruction line
    add r0, r0, #32
    cmp r0, r1
    blt 1b
    mov r0, #0
    mcr p15, 0, r0, c7, c10, 4      @ drain the write buffer
    bx lr

@ spin_wait(cycles): r0 / 4 + 1 turns of four cycles.
    .section .fixed.spin_wait, "ax"
    .global spin_wait
    .type spin_wait, %function
spin_wait:
    subs r0, r0, #4
    bhs spin_wait
    bx lr

@ overlay_start(entry): the overlay's bytes have been read from the card to its address. Unpacks
@ a compressed one in place, flushes it, clears its bss and runs its static initialisers.
    .section .fixed.overlay_start, "ax"
    .global overlay_start
    .type overlay_start, %function
overlay_start:
    push {r4, lr}
    mov r4, r0
    bl overlay_unpack
    ldr r0, [r4, #4]
    ldr r1, [r4, #8]
    add r0, r0, r1              @ the bss follows the overlay
    ldr r1, [r4, #12]
    add r1, r1, r0
    bl clear_words
    ldr r0, [r4, #16]
    ldr r1, [r4, #20]
    bl run_initialisers
    ldr r0, [r4]
    pop {r4, lr}
    bx lr

@ Records which overlay occupies the region, for the code that calls into it.
    .global overlay_note_resident
    .type overlay_note_resident, %function
overlay_note_resident:
    ldr r1, =overlay_resident
    str r0, [r1]
    bx lr
    .pool

    .global run_initialisers
    .type run_initialisers, %function
run_initialisers:
    push {r4, r5, r6, lr}
    mov r4, r0
    mov r5, r1
1:  cmp r4, r5
    bhs 2f
    ldr r0, [r4], #4
    cmp r0, #0
    beq 1b
    blx r0
    b 1b
2:  pop {r4, r5, r6, lr}
    bx lr

@ overlay_unpack(entry): the flush below is the call site the knowledge tables list.
    .balign 4
    .org 0x88
    .type overlay_unpack, %function
overlay_unpack:
    push {r4, lr}
    mov r4, r0
    ldr r1, [r4, #28]
    tst r1, #0x01000000         @ compressed
    beq 1f
    bic r1, r1, #0xFF000000
    ldr r0, [r4, #4]
    add r0, r0, r1
    bl blz_unpack
1:  ldr r0, [r4, #4]
    ldr r1, [r4, #8]
    .global overlay_flush_call
overlay_flush_call:
    bl cache_flush_range
    ldr r0, [r4]
    bl overlay_note_resident
    pop {r4, lr}
    bx lr
