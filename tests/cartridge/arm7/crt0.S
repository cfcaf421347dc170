@ ARM7 start-up in main RAM: stacks, the autoload copy into WRAM, the bss, then startup_done.
    .syntax unified
    .arm
    .section .crt0, "ax"
    .global _start
    .type _start, %function
_start:
    mov r12, #0x04000000
    mov r0, #0
    str r0, [r12, #0x208]       @ IME off
    mov r0, #0xD2
    msr cpsr_c, r0
    ldr sp, =0x0380FF80
    mov r0, #0xD3
    msr cpsr_c, r0
    ldr sp, =0x0380FFC0
    mov r0, #0xDF
    msr cpsr_c, r0
    ldr sp, =0x0380FD00
    bl autoload_copy
    bl autoload_done
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    bl clear_words
    ldr pc, =startup_done
    .pool

@ The module parameters; the extraction finds them by their shape, without a footer.
    .balign 4
    .global module_params
module_params:
    .word __autoload_list_start
    .word __autoload_list_end
    .word __autoload_start
    .word __bss_start
    .word __bss_end
    .word 0
