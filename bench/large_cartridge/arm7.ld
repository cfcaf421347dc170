/* The large benchmark cartridge's ARM7 program: the static image in main RAM, the
   main loop and its data autoloaded into WRAM, the bss after the image. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY
{
  MAIN : ORIGIN = 0x02380000, LENGTH = 0x40000
  BSS : ORIGIN = 0x02380000, LENGTH = 0x40000
  WRAM : ORIGIN = 0x037F8000, LENGTH = 0x8000
}

SECTIONS
{
  .crt0 0x02380000 : { *crt0_s.o(.crt0) *(.crt0) } > MAIN
  .text : { EXCLUDE_FILE(*arm7_main.o) *(.text .text.* .rodata .rodata.*) . = ALIGN(4); } > MAIN
  .data : { EXCLUDE_FILE(*arm7_main.o) *(.data .data.*) . = ALIGN(4); } > MAIN
  __autoload_start = .;
  __autoload_list_start = __autoload_start + SIZEOF(.wram);
  .autoload_list __autoload_list_start : { LONG(ADDR(.wram)) LONG(SIZEOF(.wram)) LONG(0) } > MAIN
  __autoload_list_end = .;
  .wram 0x037F8000 : AT(__autoload_start) {
    *arm7_main.o(.text .text.* .data .data.* .rodata .rodata.*) . = ALIGN(4);
  } > WRAM
  .bss __autoload_start (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(4); } > BSS
  __bss_start = __autoload_start;
  __bss_end = ADDR(.bss) + SIZEOF(.bss);
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
