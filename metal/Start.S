/* Multiboot entry, our own GDT, and the exception and interrupt stubs of the bare-metal image. */
#define MULTIBOOT_MAGIC 0x1BADB002
#define MULTIBOOT_FLAGS 0x00000002 /* memory information wanted */

    .section .multiboot, "a"
    .balign 4
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_FLAGS
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

    .section .bss
    .balign 16
boot_stack:
    .skip 0x20000
boot_stack_top:

    .section .rodata
    .balign 8
gdt:
    .quad 0x0000000000000000
    .quad 0x00CF9A000000FFFF /* 0x08: flat 32-bit code */
    .quad 0x00CF92000000FFFF /* 0x10: flat 32-bit data */
gdt_end:
gdt_descriptor:
    .word gdt_end - gdt - 1
    .long gdt

    .text
    .globl _start
_start:
    cli
    movl $boot_stack_top, %esp
    lgdt gdt_descriptor
    ljmp $0x08, $1f
1:  movw $0x10, %cx
    movw %cx, %ds
    movw %cx, %es
    movw %cx, %fs
    movw %cx, %gs
    movw %cx, %ss
    pushl %ebx /* Multiboot information */
    pushl %eax /* Multiboot magic */
    call MetalMain
2:  cli
    hlt
    jmp 2b

/* One stub per vector: pushes a zero error code where the processor pushes none, then the vector. */
.macro TRAP vector, has_error
    .globl metal_trap_\vector
metal_trap_\vector:
    .if \has_error == 0
    pushl $0
    .endif
    pushl $\vector
    jmp trap_common
.endm

    TRAP 0,0;  TRAP 1,0;  TRAP 2,0;  TRAP 3,0;  TRAP 4,0;  TRAP 5,0;  TRAP 6,0;  TRAP 7,0
    TRAP 8,1;  TRAP 9,0;  TRAP 10,1; TRAP 11,1; TRAP 12,1; TRAP 13,1; TRAP 14,1; TRAP 15,0
    TRAP 16,0; TRAP 17,1; TRAP 18,0; TRAP 19,0; TRAP 20,0; TRAP 21,1; TRAP 22,0; TRAP 23,0
    TRAP 24,0; TRAP 25,0; TRAP 26,0; TRAP 27,0; TRAP 28,0; TRAP 29,1; TRAP 30,1; TRAP 31,0
    TRAP 32,0; TRAP 33,0; TRAP 34,0; TRAP 35,0; TRAP 36,0; TRAP 37,0; TRAP 38,0; TRAP 39,0
    TRAP 40,0; TRAP 41,0; TRAP 42,0; TRAP 43,0; TRAP 44,0; TRAP 45,0; TRAP 46,0; TRAP 47,0

trap_common:
    pushal
    pushl %esp /* the TrapFrame */
    call MetalTrap
    addl $4, %esp
    popal
    addl $8, %esp /* vector and error code */
    iret

    .section .rodata
    .balign 4
    .globl MetalTrapStubs
MetalTrapStubs:
    .irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47
    .long metal_trap_\v
    .endr

    .section .note.GNU-stack, "", @progbits
