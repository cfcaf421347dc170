@ ARM9 start-up: TCMs and stacks, the in-place unpacking of the binary, the autoload copy and the
@ bss, then the jump to startup_done. Everything here lies in the stored (never packed) prefix.
    .syntax unified
    .arm
    .section .crt0, "ax"
    .global _start
    .type _start, %function
_start:
    mov r12, #0x04000000
    mov r0, #0
    str r0, [r12, #0x208]       @ IME off
    ldr r0, =0x027C000A         @ DTCM at 0x027C0000, 16 KiB
    mcr p15, 0, r0, c9, c1, 0
    mov r0, #0x20               @ ITCM from 0, 32 MiB of mirrors: 0x01FF8000 is one of them
    mcr p15, 0, r0, c9, c1, 1
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #0x50000        @ both TCMs on
    mcr p15, 0, r0, c1, c0, 0
    mov r0, #3
    strb r0, [r12, #0x247]      @ WRAMCNT: all shared WRAM to the ARM7
    mov r0, #0xD2
    msr cpsr_c, r0
    ldr sp, =0x027C3F80
    mov r0, #0xD3
    msr cpsr_c, r0
    ldr sp, =0x027C3C00
    mov r0, #0xDF
    msr cpsr_c, r0
    ldr sp, =0x027C3B00
    ldr r0, =module_params
    ldr r0, [r0, #20]           @ the compressed end
    bl blz_unpack
    bl autoload_copy
    bl autoload_done
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    bl clear_words
    ldr r0, =startup_done       @ through a register, so that startup_done is an entry of its own
    bx r0

@ blz_unpack(end): unpacks the image that ends at r0 in place, from its end towards its start.
@ The footer's top byte is the length of the trailer, its low 24 bits the packed length; the next
@ word is how much longer the unpacked image is. r0 = 0 means nothing is packed.
    .global blz_unpack
    .type blz_unpack, %function
blz_unpack:
    cmp r0, #0
    bxeq lr
    push {r4-r7}
    ldmdb r0, {r1, r2}
    add r2, r0, r2              @ r2: write position
    sub r3, r0, r1, lsr #24     @ r3: read position
    bic r1, r1, #0xFF000000
    sub r1, r0, r1              @ r1: end of the stored prefix
1:  sub r3, r3, #1
    cmp r3, r1
    bls 9f
    ldrb r4, [r3]               @ flags of the next eight tokens
    mov r5, #8
2:  tst r4, #0x80
    bne 3f
    ldrb r6, [r3, #-1]!
    strb r6, [r2, #-1]!
    b 5f
3:  ldrb r6, [r3, #-1]!
    ldrb r7, [r3, #-1]!
    orr r7, r7, r6, lsl #8
    bic r7, r7, #0xF000
    add r7, r7, #3              @ distance
    mov r6, r6, lsr #4
    add r6, r6, #3              @ length
4:  sub r2, r2, #1
    ldrb r0, [r2, r7]
    strb r0, [r2]
    subs r6, r6, #1
    bne 4b
5:  cmp r3, r1
    bls 9f
    mov r4, r4, lsl #1
    subs r5, r5, #1
    bne 2b
    b 1b
9:  pop {r4-r7}
    bx lr

    .pool

@ The SDK's module parameters: the packer finds them through the footer after the binary and
@ writes the compressed end.
    .balign 4
    .global module_params
module_params:
    .word __autoload_list_start
    .word __autoload_list_end
    .word __autoload_start
    .word __bss_start
    .word __bss_end
    .word 0
    .word 0x01020005
    .word 0xDEC00621
    .word 0x2106C0DE
    .global __blz_prefix_end
__blz_prefix_end:
