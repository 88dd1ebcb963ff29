/* The bare-metal image: loaded at 1 MiB, the Multiboot header first. */
ENTRY(_start)
SECTIONS
{
  . = 0x00100000;
  ImageStart = .;
  .text : { KEEP(*(.multiboot)) *(.text .text.*) }
  .rodata ALIGN(4096) : { *(.rodata .rodata.*) }
  .data ALIGN(4096) : { *(.data .data.*) }
  .bss ALIGN(4096) (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
  ImageEnd = .;
  /DISCARD/ : { *(.comment) *(.eh_frame) *(.note.gnu.property) }
}
