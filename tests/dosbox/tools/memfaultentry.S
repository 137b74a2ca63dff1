// The resident hooks of MEMFAULT.EXE (memfault.cpp): int 2Fh, the XMS entry
// it hands out for 4310h, and int 67h. They run with CS at the block's own
// paragraph, so that the int 67h vector's segment shows the expanded memory
// manager's name at offset 0Ah, as programs look for it; every address in
// the block is an offset from its start.
//
// The block: the old int 2Fh vector at 00h, the old int 67h vector at 04h,
// the armed faults at 08h (bit 0 the next XMS move, bit 1 the next EMS
// map), the name at 0Ah, the real XMS entry at 12h (segment 0: none), and
// the handlers from 16h on (memfault.cpp writes the same offsets).

        .code16
        .section .text.memfault, "ax", @progbits
        .balign 16

        .globl  MemFaultBlock, MemFaultInt2F, MemFaultXms, MemFaultInt67
MemFaultBlock:
        .long   0                       // 00h: old int 2Fh
        .long   0                       // 04h: old int 67h
        .byte   0                       // 08h: armed faults
        .byte   0
        .ascii  "EMMXXXX0"              // 0Ah
        .long   0                       // 12h: the real XMS entry

        .set    OLD_2F, 0x00
        .set    OLD_67, 0x04
        .set    ARMED, 0x08
        .set    REAL_XMS, 0x12
        .set    MULTIPLEX, 0xDA         // MEMFAULT_MULTIPLEX in memfault.cpp

// 4310h: our entry, when there is a driver behind it. DAxxh: AL's bits are
// armed (AL 0 only asks whether we are here); the answer is AL = FFh.
MemFaultInt2F:
        cmpw    $0x4310, %ax
        jne     1f
        cmpw    $0, %cs:REAL_XMS + 2
        je      2f
        movw    %cs, %bx
        movw    %bx, %es
        movw    $(MemFaultXms - MemFaultBlock), %bx
        iret
1:      cmpb    $MULTIPLEX, %ah
        jne     2f
        orb     %al, %cs:ARMED
        movb    $0xFF, %al
        iret
2:      ljmp    *%cs:OLD_2F

// Function 0Bh (move) fails once armed: AX 0, BL A7h (invalid length).
MemFaultXms:
        cmpb    $0x0B, %ah
        jne     1f
        testb   $1, %cs:ARMED
        jz      1f
        andb    $0xFE, %cs:ARMED
        xorw    %ax, %ax
        movb    $0xA7, %bl
        lret
1:      ljmp    *%cs:REAL_XMS

// Function 44h (map a page) fails once armed: AH 80h (the manager's
// internal error).
MemFaultInt67:
        cmpb    $0x44, %ah
        jne     1f
        testb   $2, %cs:ARMED
        jz      1f
        andb    $0xFD, %cs:ARMED
        movb    $0x80, %ah
        iret
1:      ljmp    *%cs:OLD_67

        .section .note.GNU-stack, "", @progbits
