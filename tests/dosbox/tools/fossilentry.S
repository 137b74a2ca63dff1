// The int 14h entry of FOSSIL.EXE (fossil.cpp). A FOSSIL driver's handler
// carries the signature word 1954h at its offset 6 and the number of its
// highest function in the byte after it; programs find the driver by
// looking there, without a call.
//
// The caller's registers go to FossilFrame, in our data segment, where the
// C++ body reads them and leaves the answers; the body runs on a stack of
// ours, so that its pointers to locals (SS = DS) hold. The answers go back
// in the registers and iret returns the caller's own flags.
//
// FossilFrame: eax 0, ebx 4, ecx 8, edx 12, esi 16, edi 20, ebp 24, ds 28,
// es 30, fs 32, gs 34, ss 36, esp 40 (fossil.cpp checks the same offsets).

        .code16
        .section .text.fossilentry, "ax", @progbits

        .globl  FossilEntry
FossilEntry:
        jmp     .Lservice
        .org    FossilEntry + 6
        .word   0x1954
        .byte   0x0F                    // FOSSIL_TOP_FUNCTION in fossil.cpp
.Lservice:
        pushw   %ds
        movw    %cs:DosDataSegWord, %ds
        movl    %eax, FossilFrame + 0
        movl    %ebx, FossilFrame + 4
        movl    %ecx, FossilFrame + 8
        movl    %edx, FossilFrame + 12
        movl    %esi, FossilFrame + 16
        movl    %edi, FossilFrame + 20
        movl    %ebp, FossilFrame + 24
        popw    FossilFrame + 28
        movw    %es, FossilFrame + 30
        movw    %fs, FossilFrame + 32
        movw    %gs, FossilFrame + 34
        movw    %ss, FossilFrame + 36
        movl    %esp, FossilFrame + 40
        movw    %ds, %ax
        movw    %ax, %ss                // no interrupt before the next one
        movl    $FossilStackTop, %esp
        movw    %ax, %es
        cld
        calll   FossilService
        cli
        movw    FossilFrame + 36, %ss
        movl    FossilFrame + 40, %esp
        movl    FossilFrame + 0, %eax
        movl    FossilFrame + 4, %ebx
        movl    FossilFrame + 8, %ecx
        movl    FossilFrame + 12, %edx
        movl    FossilFrame + 16, %esi
        movl    FossilFrame + 20, %edi
        movl    FossilFrame + 24, %ebp
        movw    FossilFrame + 30, %es
        movw    FossilFrame + 32, %fs
        movw    FossilFrame + 34, %gs
        movw    FossilFrame + 28, %ds   // last: the loads above go through ours
        iret

        .section .bss.fossilstack, "aw", @nobits
        .balign 16
        .skip   2048
FossilStackTop:

        .section .note.GNU-stack, "", @progbits
