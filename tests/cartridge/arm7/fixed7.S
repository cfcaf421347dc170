@ ARM7 routines that the knowledge tables name by address; the linker script pins each section.
    .syntax unified
    .arm

@ Reached when the autoload is copied and the bss cleared.
    .section .fixed.startup_done, "ax"
    .global startup_done
    .type startup_done, %function
startup_done:
    ldr r0, =main
    ldr lr, =os_thread_exit
    bx r0
    .pool

@ The autoload hook: the copy to WRAM is done.
    .text
    .global autoload_done
    .type autoload_done, %function
autoload_done:
    ldr r0, =autoload_done_count
    ldr r1, [r0]
    add r1, r1, #1
    str r1, [r0]
    bx lr
    .pool

    .bss
autoload_done_count:
    .space 4
