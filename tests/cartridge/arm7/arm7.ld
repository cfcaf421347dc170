/* ARM7 program: a start-up part in main RAM and one autoload block that fills the end of shared
   WRAM and the start of ARM7 WRAM (0x037F8000-0x03808000), with the routines the knowledge tables
   name at their addresses. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
  .crt0 0x02380000 : { *crt0_s.o(.crt0) *(.crt0) . = ALIGN(4); }
  /* The C corpus runs from main RAM after the start-up code: it does not fit beside the rest. */
  .corpus : { *corpus_*.o(.text .text.* .rodata .rodata.*) . = ALIGN(4); }
  __autoload_start = .;
  __wram_lma = __autoload_start - 0x037F8000;

  .w_data 0x037F8000 : AT(__wram_lma + 0x037F8000) {
    *(EXCLUDE_FILE(*corpus_*.o) .rodata EXCLUDE_FILE(*corpus_*.o) .rodata.*) *(.data .data.*) . = ALIGN(4);
    /* Code that runs from RAM beside the data, called as far calls. */
    *(.ram_code) . = ALIGN(4);
  }
  .f_startup_done 0x037f846c : AT(__wram_lma + 0x037f846c) { *(.fixed.startup_done) }
  .w_text 0x037f8500 : AT(__wram_lma + 0x037f8500) {
    *(EXCLUDE_FILE(*corpus_*.o) .text EXCLUDE_FILE(*corpus_*.o) .text.*) . = ALIGN(4);
  }
  .f_reschedule 0x037fbe80 : AT(__wram_lma + 0x037fbe80) { *(.fixed.reschedule) }
  .f_context 0x037fc3fc : AT(__wram_lma + 0x037fc3fc) { *(.fixed.context) }
  __wram_end = ADDR(.f_context) + SIZEOF(.f_context);
  __autoload_list_start = __wram_lma + __wram_end;
  .autoload_list __autoload_list_start : AT(__autoload_list_start) {
    LONG(0x037F8000) LONG(__wram_end - 0x037F8000) LONG(0x03808000 - __wram_end)
  }
  __autoload_list_end = .;

  /* The sound exercise's capture buffers, in main RAM below the start-up part. */
  .main_bss 0x02340000 (NOLOAD) : { *(.bss.mainsound) }
  .w_bss __wram_end (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(4); }
  .w_fixed 0x03807b14 (NOLOAD) : { KEEP(*(.fixedbss.thread_current)) }
  /* The start-up part itself has no bss. */
  __bss_start = __autoload_start;
  __bss_end = __autoload_start;

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.init_array*) }
}

ASSERT(ADDR(.w_data) + SIZEOF(.w_data) <= 0x037f846c, "the data runs into startup_done")
ASSERT(ADDR(.w_text) + SIZEOF(.w_text) <= 0x037fbe80, "the code runs into the scheduler")
ASSERT(thread_load_return == 0x037fbedc, "the context load call must return to 0x037fbedc")
ASSERT(thread_save_resume == 0x037fc42c, "saved contexts must resume at 0x037fc42c")
ASSERT(thread_context_load == 0x037fc430, "the context load routine must start at 0x037fc430")
ASSERT(ADDR(.main_bss) + SIZEOF(.main_bss) <= 0x02380000, "the sound buffers run into the start-up part")
ASSERT(ADDR(.w_bss) + SIZEOF(.w_bss) <= 0x03807b14, "the bss runs into the current-thread word")
