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

@ The autoload hook: the copy to WRAM is done; the ARM7 starts with its IPC output clear.
    .text
    .global autoload_done
    .type autoload_done, %function
autoload_done:
    mov r0, #0x04000000
    add r0, r0, #0x180
    mov r1, #0
    strh r1, [r0]               @ IPCSYNC
    bx lr
