/* Added to the linker's own layout of a module: the dynamic section and the lazy-binding GOT, which
   only a dynamic loader reads, go below the code with the other loader tables, so that the code,
   constants, data and .bss the module runs with lie together at the top of the image. */
SECTIONS {
  .dynamic : { *(.dynamic) }
  .got.plt : { *(.got.plt) }
  /* Room below the code for the headers of a PE32 image (a TE image strips all of this). */
  . = MAX(., 0x200);
  /* The host binds its processor table by calling the image's first byte of code. */
  .text.bind : { KEEP(*(.text.HostBindCpu)) }
} INSERT BEFORE .text;

/* Only the two entry points are exported (not the linker's own _edata, _end, __bss_start). */
VERSION { { global: _ModuleEntryPoint; HostBindCpu; local: *; }; }
