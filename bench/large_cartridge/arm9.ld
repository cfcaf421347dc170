/* The large benchmark cartridge's ARM9 program: the static image in main RAM below
   the overlay region, the main loop autoloaded into ITCM and its data into DTCM, the
   bss after the image, and the 30 overlays at 0x0215A0C0 (arm9_overlays.ld, written
   by generate.cmake). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY
{
  ITCM : ORIGIN = 0x01FF8000, LENGTH = 0x8000
  MAIN : ORIGIN = 0x02000000, LENGTH = 0x15A0C0
  BSS : ORIGIN = 0x02000000, LENGTH = 0x15A0C0
  OVL : ORIGIN = 0x0215A0C0, LENGTH = 0x100000
  DTCM : ORIGIN = 0x027C0000, LENGTH = 0x3000
}

SECTIONS
{
  .secure 0x02000000 : { LONG(0xE7FFDEFF) LONG(0xE7FFDEFF) . = 0x800; } > MAIN
  .crt0 0x02000800 : { *crt0_s.o(.crt0) *(.crt0) } > MAIN
  .text : { EXCLUDE_FILE(*arm9_main.o *arm9_ov??.o) *(.text .text.* .rodata .rodata.*) . = ALIGN(4); } > MAIN
  .data : { EXCLUDE_FILE(*arm9_main.o *arm9_ov??.o) *(.data .data.*) . = ALIGN(4); } > MAIN
  __autoload_start = .;
  __autoload_list_start = __autoload_start + SIZEOF(.itcm) + SIZEOF(.dtcm);
  .autoload_list __autoload_list_start : {
    LONG(ADDR(.itcm)) LONG(SIZEOF(.itcm)) LONG(0)
    LONG(ADDR(.dtcm)) LONG(SIZEOF(.dtcm)) LONG(0)
  } > MAIN
  __autoload_list_end = .;
  .itcm 0x01FF8000 : AT(__autoload_start) { *arm9_main.o(.text .text.*) . = ALIGN(4); } > ITCM
  .dtcm 0x027C0000 : AT(LOADADDR(.itcm) + SIZEOF(.itcm)) {
    *arm9_main.o(.data .data.* .rodata .rodata.*) . = ALIGN(4);
  } > DTCM
  .bss __autoload_start (NOLOAD) : { EXCLUDE_FILE(*arm9_ov??.o) *(.bss .bss.* COMMON) . = ALIGN(4); } > BSS
  __bss_start = __autoload_start;
  __bss_end = ADDR(.bss) + SIZEOF(.bss);

  INCLUDE arm9_overlays.ld

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
