// The resident hooks of MEMFAULT.EXE (memfault.cpp): int 2Fh, the XMS entry
// it hands out for 4310h, int 67h and int 21h. They run with CS at the block's own
// paragraph, so that the int 67h vector's segment shows the expanded memory
// manager's name at offset 0Ah, as programs look for it; every address in
// the block is an offset from its start.
//
// The block: the old int 2Fh vector at 00h, the old int 67h vector at 04h,
// the armed faults at 08h (bit 0 the next XMS move, bit 1 the next EMS
// map, bit 2 every create of a .SWP file, bit 3 the next file read
// short, bit 4 the next file read's first byte changed), the name at 0Ah, the real
// XMS entry at 12h (segment 0: none), the old int 21h vector at 16h, and
// the handlers from 1Ah on (memfault.cpp writes the same offsets).

        .code16
        .section .text.memfault, "ax", @progbits
        .balign 16

        .globl  MemFaultBlock, MemFaultInt2F, MemFaultXms, MemFaultInt67, MemFaultInt21
MemFaultBlock:
        .long   0                       // 00h: old int 2Fh
        .long   0                       // 04h: old int 67h
        .byte   0                       // 08h: armed faults
        .byte   0                       // 09h: the read fault being made
        .ascii  "EMMXXXX0"              // 0Ah
        .long   0                       // 12h: the real XMS entry
        .long   0                       // 16h: old int 21h

        .set    OLD_2F, 0x00
        .set    OLD_21, 0x16
        .set    OLD_67, 0x04
        .set    ARMED, 0x08
        .set    READ_FAULT, 0x09
        .set    REAL_XMS, 0x12
        .set    MULTIPLEX, 0xDA         // MEMFAULT_MULTIPLEX in memfault.cpp

// 4310h: our entry, when there is a driver behind it. DAxxh: AL's bits are
// armed, or with bit 7 set disarmed (AL 0 only asks whether we are here);
// the answer is AL = FFh.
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
        testb   $0x80, %al
        jnz     3f
        orb     %al, %cs:ARMED
        movb    $0xFF, %al
        iret
3:      notb    %al
        andb    %al, %cs:ARMED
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

// Functions 3Ch and 5Bh (create a file, create a new file) of a name
// ending in ".SWP" fail while armed: carry, AX 5 (access denied). The next read (3Fh) once armed gives
// half the bytes DOS read, or the bytes with the first one changed.
MemFaultInt21:
        cmpb    $0x3F, %ah
        jne     3f
        testb   $0x18, %cs:ARMED
        jnz     4f
3:      cmpb    $0x5B, %ah
        je      8f
        cmpb    $0x3C, %ah
        jne     2f
8:
        testb   $4, %cs:ARMED
        jz      2f
        pushw   %si
        movw    %dx, %si
1:      incw    %si
        cmpb    $0, -1(%si)
        jne     1b
        cmpl    $0x5057532E, -5(%si)    // ".SWP"
        popw    %si
        jne     2f
        pushw   %bp
        movw    %sp, %bp
        orb     $1, 6(%bp)              // the caller's carry
        popw    %bp
        movw    $5, %ax
        iret
2:      ljmp    *%cs:OLD_21
4:      pushw   %ax
        movb    %cs:ARMED, %al
        movb    %al, %cs:READ_FAULT
        andb    $0xE7, %cs:ARMED
        popw    %ax
        pushfw
        lcallw  *%cs:OLD_21
        jc      6f
        testb   $0x08, %cs:READ_FAULT
        jz      5f
        shrw    $1, %ax                 // short
        jmp     7f
5:      pushw   %bx
        movw    %dx, %bx
        xorb    $0x5A, (%bx)            // the first byte another's
        popw    %bx
7:      pushw   %bp
        movw    %sp, %bp
        andb    $0xFE, 6(%bp)           // no carry
        popw    %bp
        iret
6:      pushw   %bp
        movw    %sp, %bp
        orb     $1, 6(%bp)
        popw    %bp
        iret

        .section .note.GNU-stack, "", @progbits
