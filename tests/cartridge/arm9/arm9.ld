/* ARM9 program: the static image in main RAM with the routines the knowledge tables name at
   their addresses, autoloads for ITCM and DTCM, and the 30 overlays at 0x0215A0C0. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

/* Each memory keeps its own location counter; the bss reuses the autoload bytes' room, so it
   has a region of its own over the same addresses. */
MEMORY
{
  ITCM : ORIGIN = 0x01FF8000, LENGTH = 0x8000
  MAIN : ORIGIN = 0x02000000, LENGTH = 0x15A0C0
  BSS : ORIGIN = 0x02000000, LENGTH = 0x15A0C0
  OVL : ORIGIN = 0x0215A0C0, LENGTH = 0x100000
  DTCM : ORIGIN = 0x027C0000, LENGTH = 0x4000
}

SECTIONS
{
  .secure 0x02000000 : { LONG(0xE7FFDEFF) LONG(0xE7FFDEFF) . = 0x800; } > MAIN
  .crt0 0x02000800 : { *crt0_s.o(.crt0) *(.crt0) } > MAIN
  .f_startup_done 0x02000b24 : { *(.fixed.startup_done) } > MAIN
  .text 0x02000c00 : {
    EXCLUDE_FILE(*ov??.o) *(.text .text.* .rodata .rodata.*)
    . = ALIGN(4);
  } > MAIN
  .f_logo_copy 0x0206cc0c : { *(.fixed.logo_copy) } > MAIN
  .f_reschedule 0x0207f528 : { *(.fixed.reschedule) } > MAIN
  .f_context 0x0207fb00 : { *(.fixed.context) } > MAIN
  .f_cache_flush 0x0208022c : { *(.fixed.cache_flush) } > MAIN
  .f_spin_wait 0x02080c98 : { *(.fixed.spin_wait) } > MAIN
  .f_overlay_start 0x020888e0 : { *(.fixed.overlay_start) } > MAIN
  .data : {
    EXCLUDE_FILE(*ov??.o) *(.data .data.*)
    . = ALIGN(4);
    __sinit_start = .;
    KEEP(EXCLUDE_FILE(*ov??.o) *(.init_array .init_array.*))
    __sinit_end = .;
    . = ALIGN(4);
  } > MAIN
  __autoload_start = .;

  /* The list follows the bytes of the two blocks, which are linked further below. */
  __autoload_list_start = __autoload_start + SIZEOF(.itcm) + SIZEOF(.dtcm);
  .autoload_list __autoload_list_start : {
    LONG(ADDR(.itcm)) LONG(SIZEOF(.itcm)) LONG(0)
    LONG(ADDR(.dtcm)) LONG(SIZEOF(.dtcm)) LONG(0x40)
  } > MAIN
  __autoload_list_end = .;
  .itcm 0x01FF8000 : AT(__autoload_start) { *(.itcm .itcm.*) . = ALIGN(4); } > ITCM
  .dtcm 0x027C0000 : AT(LOADADDR(.itcm) + SIZEOF(.itcm)) { *(.dtcm .dtcm.*) . = ALIGN(4); } > DTCM

  /* The bss reuses the room of the autoload bytes once they are copied. */
  .bss __autoload_start (NOLOAD) : { EXCLUDE_FILE(*ov??.o) *(.bss .bss.* COMMON) . = ALIGN(4); } > BSS
  results = 0x02153000;
  .bss_fixed 0x02153000 (NOLOAD) : {
    . = 0x600;
    KEEP(*(.fixedbss.video))
    . = 0xEA0;
    KEEP(*(.fixedbss.thread_current))
    /* Regions past the thread words: 0xF00 geometry (0x400), 0x1300 the C corpus (0x800),
       0x1B00 sound (0x200), 0x1D00 the ARM7's far calls (0x40), 0x1D40 the C corpus's further
       copies (0x280), 0x1FC0 the C++ classes (0x40), 0x2000 the self-raised interrupts (0x40),
       0x2040 the display capture scene (0x100), 0x2140 the input log (0x1810), 0x3950 the comet
       trail (0x100), 0x3A50 the 3D capture scene (0x80), 0x3AD0 the test card (0x40); the block
       ends at 0x3B10. */
    . = 0x3B10;
  } > BSS
  __bss_start = __autoload_start;
  __bss_end = ADDR(.bss_fixed) + SIZEOF(.bss_fixed);

  INCLUDE overlays9.ld

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}

ASSERT(ADDR(.crt0) + SIZEOF(.crt0) <= 0x02000b24, "the start-up code runs into startup_done")
ASSERT(ADDR(.text) + SIZEOF(.text) <= 0x0206cc0c, "the code runs into the logo copy")
ASSERT(ADDR(.f_logo_copy) + SIZEOF(.f_logo_copy) <= 0x0207f528, "the logo copy runs into the scheduler")
ASSERT(thread_load_return == 0x0207f584, "the context load call must return to 0x0207f584")
ASSERT(ADDR(.f_reschedule) + SIZEOF(.f_reschedule) <= 0x0207fb00, "the scheduler runs into the context routines")
ASSERT(thread_save_resume == 0x0207fb44, "saved contexts must resume at 0x0207fb44")
ASSERT(thread_context_load == 0x0207fb4c, "the context load routine must start at 0x0207fb4c")
ASSERT(ADDR(.f_context) + SIZEOF(.f_context) <= 0x0208022c, "the context routines run into the cache flush")
ASSERT(ADDR(.f_cache_flush) + SIZEOF(.f_cache_flush) <= 0x02080c98, "the cache flush runs into the spin wait")
ASSERT(ADDR(.f_spin_wait) + SIZEOF(.f_spin_wait) <= 0x020888e0, "the spin wait runs into the overlay start")
ASSERT(overlay_flush_call == 0x02088994, "the overlay's cache flush call must be at 0x02088994")
ASSERT(ADDR(.bss) + SIZEOF(.bss) <= 0x02153000, "the bss runs into the results block")
ASSERT(SIZEOF(.dtcm) > 0 && SIZEOF(.itcm) > 0, "an autoload block is empty")
ASSERT(__bss_end <= 0x0215A0C0, "the static image runs into the overlay region")
ASSERT(0x027C0000 + SIZEOF(.dtcm) + 0x40 <= 0x027C3000, "the DTCM block runs into the stacks")
