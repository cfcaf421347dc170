/* One flat image: the code, its read-only data and the support library's code. */
ENTRY(start)
SECTIONS {
  .text : { *(.text.start) *(.text*) *(.rodata*) *(.data*) *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
