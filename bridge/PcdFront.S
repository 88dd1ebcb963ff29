/* The PCD_PPI entries of the bridge's front (bridge/PcdFront.cpp): 31 trampolines and their table. */
    .text
    .macro pcd_slot n
PcdFrontSlot\n:
    pushl $\n
    jmp PcdFrontRoute
    .endm

/* [esp]: the slot; [esp+4]: the caller's return address; its arguments above. */
PcdFrontRoute:
    pushl 4(%esp)
    pushl 4(%esp)
    call PcdFrontTarget
    addl $12, %esp
    jmp *%eax

    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30
    pcd_slot \n
    .endr

    .section .data.rel.ro, "aw"
    .balign 4
    .globl PcdFrontSlots
    .hidden PcdFrontSlots
PcdFrontSlots:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30
    .long PcdFrontSlot\n
    .endr

    .section .note.GNU-stack, "", @progbits
