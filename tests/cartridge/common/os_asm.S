@ Thread switch, interrupt dispatch and interrupt masking of the thread system. The linker script
@ pins .fixed.reschedule and .fixed.context; both CPUs share this code.
    .syntax unified
    .arm

@ void os_reschedule(void): switches to the best ready thread. The context load call below is the
@ only one in the program; the code after it is where a thread continues once it is loaded again.
    .section .fixed.reschedule, "ax"
    .global os_reschedule
    .type os_reschedule, %function
os_reschedule:
    push {r4, r5, r6, lr}
    mrs r5, cpsr
    orr r0, r5, #0x80
    msr cpsr_c, r0              @ no interrupt while the threads change
    ldr r0, =os_irq_depth
    ldr r0, [r0]
    cmp r0, #0
    ldrne r0, =os_need_resched  @ inside an interrupt the dispatcher switches at its end
    movne r1, #1
    strne r1, [r0]
    bne 1f
    bl os_select_next
    movs r4, r0
    beq 1f
    ldr r0, =os_current_thread
    ldr r0, [r0]
    bl thread_context_save
    cmp r0, #0
    bne 1f                      @ 1: this thread was loaded again
    ldr r0, =os_current_thread
    str r4, [r0]
    mov r0, r4
    .global thread_load_call
thread_load_call:
    bl thread_context_load
    .global thread_load_return
thread_load_return:
1:  msr cpsr_c, r5
    pop {r4, r5, r6, lr}
    bx lr
    .pool

@ u32 thread_context_save(Thread*): 0 now, 1 when the saved context is loaded.
@ void thread_context_load(Thread*): never returns to its caller.
    .section .fixed.context, "ax"
    .global thread_context_save
    .type thread_context_save, %function
thread_context_save:
    stmib r0, {r0-r14}
    mov r1, #1
    str r1, [r0, #4]            @ a loaded context sees 1 in r0
    mrs r1, cpsr
    str r1, [r0]
    adr r1, thread_save_resume
    str r1, [r0, #0x40]
    ldr r1, [r0, #0x54]
    add r1, r1, #1
    str r1, [r0, #0x54]
#ifdef ARM9
    mov r1, sp
    str r1, [r0, #0x58]
    ldr r1, 2f
    ldr r2, [r1]
    add r2, r2, #1
    str r2, [r1]
#else
    str sp, [r0, #0x58]
#endif
    mov r0, #0
    .global thread_save_resume
thread_save_resume:
    bx lr
#ifdef ARM9
2:  .word os_context_saves
#endif

    .global thread_context_load
    .type thread_context_load, %function
thread_context_load:
    mrs r1, cpsr
    bic r1, r1, #0x1F
    orr r1, r1, #0xD3
    msr cpsr_c, r1              @ SVC mode: the exception return below restores the thread's CPSR
    ldr r1, [r0]
    msr spsr_fsxc, r1
    ldr lr, [r0, #0x40]
    add r0, r0, #4
    ldmia r0, {r0-r14}^
    mov r0, r0
    movs pc, lr

@ The interrupt dispatcher. The BIOS vector calls it in IRQ mode with r0 = 0x04000000 and the
@ interrupted r0-r3, r12 and lr on the IRQ stack. It acknowledges one source, runs its handler and
@ switches threads when a handler woke a better one.
#ifdef ARM9
    .section .itcm, "ax"
#else
    .text
#endif
    .global os_irq_dispatch
    .type os_irq_dispatch, %function
os_irq_dispatch:
    push {r12, lr}              @ the BIOS frame is now at sp + 8
    mov r0, #0x04000000
    add r0, r0, #0x200
    ldr r1, [r0, #0x10]         @ IE
    ldr r2, [r0, #0x14]         @ IF
    ands r1, r1, r2
    beq 3f
#ifdef ARM9
    rsb r2, r1, #0
    and r2, r2, r1              @ lowest pending source
    clz r3, r2
    rsb r3, r3, #31
#else
    mov r2, #1
    mov r3, #0
4:  tst r1, r2
    bne 5f
    add r3, r3, #1
    mov r2, r2, lsl #1
    b 4b
5:
#endif
    str r2, [r0, #0x14]         @ acknowledge it
    ldr r1, =os_irq_depth
    ldr r12, [r1]
    add r12, r12, #1
    str r12, [r1]
    ldr r1, =os_irq_table
    ldr r1, [r1, r3, lsl #2]
    cmp r1, #0
#ifdef ARM9
    blxne r1
#else
    movne lr, pc
    bxne r1
#endif
    ldr r1, =os_irq_depth
    ldr r12, [r1]
    sub r12, r12, #1
    str r12, [r1]
    bl os_irq_select_next
    cmp r0, #0
    beq 3f
    mov r1, r0
    add r0, sp, #8
    bl os_irq_switch
3:  pop {r12, lr}
    bx lr
    .pool

@ os_irq_switch(frame, next): saves the interrupted thread from the BIOS frame and the live
@ registers, and puts the next thread's context in their place, so that the BIOS's return
@ from the interrupt enters it.
    .type os_irq_switch, %function
os_irq_switch:
    ldr r2, =os_current_thread
    ldr r3, [r2]
    str r1, [r2]
    ldr r12, [r0]
    str r12, [r3, #4]
    ldr r12, [r0, #4]
    str r12, [r3, #8]
    ldr r12, [r0, #8]
    str r12, [r3, #12]
    ldr r12, [r0, #12]
    str r12, [r3, #16]
    add r2, r3, #0x14
    stmia r2, {r4-r11}
    ldr r12, [r0, #16]
    str r12, [r3, #0x34]
    add r2, r3, #0x38
    stmia r2, {sp, lr}^         @ System mode's sp and lr
    ldr r12, [r0, #20]
    sub r12, r12, #4
    str r12, [r3, #0x40]
    mrs r12, spsr
    str r12, [r3]
    ldr r12, [r1]
    msr spsr_fsxc, r12
    ldr r12, [r1, #0x40]
    add r12, r12, #4
    str r12, [r0, #20]
    ldr r12, [r1, #0x34]
    str r12, [r0, #16]
    add r2, r1, #0x38
    ldmia r2, {sp, lr}^
    mov r0, r0
    add r2, r1, #0x14
    ldmia r2, {r4-r11}
    ldr r12, [r1, #4]
    str r12, [r0]
    ldr r12, [r1, #8]
    str r12, [r0, #4]
    ldr r12, [r1, #12]
    str r12, [r0, #8]
    ldr r12, [r1, #16]
    str r12, [r0, #12]
    bx lr
    .pool

    .text
@ Points the BIOS's interrupt vector at the dispatcher: the word at the end of DTCM on the
@ ARM9, at the end of ARM7 WRAM on the ARM7.
    .global os_install_dispatcher
    .type os_install_dispatcher, %function
os_install_dispatcher:
    ldr r0, =os_irq_dispatch
#ifdef ARM9
    ldr r1, =0x027C3FFC
#else
    ldr r1, =0x0380FFFC
#endif
    str r0, [r1]
    bx lr
    .pool

    .global os_disable_irq
    .type os_disable_irq, %function
os_disable_irq:
    mrs r0, cpsr
    orr r1, r0, #0x80
    msr cpsr_c, r1
    and r0, r0, #0x80
    bx lr

    .global os_restore_irq
    .type os_restore_irq, %function
os_restore_irq:
    mrs r1, cpsr
    bic r1, r1, #0x80
    orr r1, r1, r0
    msr cpsr_c, r1
    bx lr

    .global os_enable_irq
    .type os_enable_irq, %function
os_enable_irq:
    mrs r0, cpsr
    bic r0, r0, #0x80
    msr cpsr_c, r0
    bx lr

#ifdef ARM9
    .bss
    .global os_context_saves
os_context_saves:
    .space 4
#endif
