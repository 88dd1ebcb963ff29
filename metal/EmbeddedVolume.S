/* The firmware volume of the build, carried in the image byte for byte (PEI_VOLUME_FILE names it). */
    .section .rodata.volume, "a"
    .balign 16
    .globl EmbeddedVolumeStart
EmbeddedVolumeStart:
    .incbin PEI_VOLUME_FILE
    .globl EmbeddedVolumeEnd
EmbeddedVolumeEnd:

    .section .note.GNU-stack, "", @progbits
