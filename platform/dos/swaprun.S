// The resident part's run: what runs while the door's image is out (the
// image's write, the shell's run, the block's growth, the read back, and
// the way out when the image cannot come back). Plain 16-bit code, every
// byte of it in memory while the shell runs, so it is kept small: it reads
// only the swap record below (platform/dos/swaprec.h), its own few bytes
// and memory named by segment, and calls only DOS, the BIOS, the XMS
// driver, the EMS manager and the FOSSIL driver.
//
// DosSwapRun is entered through DosResidentCall (crt0.S): DS = ES = SS = CS,
// the resident part's own stack, interrupts on. It returns a SwapRunOutcome
// in EAX with a 32-bit near return, as the C++ side calls it.

#include "platform/dos/swaprec.h"

#define R(field) (DosSwapRecord + (field))

        .code16
        .section .stub.text.swap, "ax", @progbits

        .globl  DosSwapRun
DosSwapRun:
        movb    $1, .Lout
        call    .Lmove
        movw    %ax, R(SR_WRITE_ERROR)
        testw   %ax, %ax
        movw    $SR_RUN_WRITE_FAILED, %ax
        jnz     .Lreturn
        movw    R(SR_RESIDENT_PARAS), %bx
        call    .Lresize
        movw    $SR_RUN_NOT_SHRUNK, %ax
        jc      .Lreturn
        call    .Lspawn
        movw    R(SR_BLOCK_PARAS), %bx
        call    .Lresize
        movw    $.Lheld, .Lwhy
        movw    $0, %ax
        jc      .Lfail_back
        movb    $0, .Lout
        call    .Lmove                  // every error here is non-zero
        testw   %ax, %ax
        jnz     .Lfail_back
        movw    $SR_RUN_BACK, %ax
.Lreturn:
        movzwl  %ax, %eax
        retl

// ---- the image's moves ------------------------------------------------------
// Each with .Lout 1 for out, 0 for back in; AX = 0, or the error the
// driver, the manager or DOS gave, with .Lwhy the reason it is shown with.

.Lmove:
        movb    R(SR_MEDIUM), %al
        cmpb    $SR_XMS, %al
        jne     1f
        movw    $.Lxms_read, .Lwhy
        jmp     .Lxms_move
1:      cmpb    $SR_EMS, %al
        jne     2f
        movw    $.Lems_read, .Lwhy
        jmp     .Lems_move
        // The file: the run's token, then the image, written through the
        // handle the writing part made; read back through one opened anew
        // once its first bytes are the token: another run's image never
        // comes in (100h: no code to show).
2:      movw    R(SR_FILE_HANDLE), %bx
        cmpb    $0, .Lout
        je      6f
        movb    $0x40, %ah
        movw    $4, %cx
        movw    $R(SR_TOKEN), %dx
        int     $0x21
        jc      5f
        cmpw    $4, %ax
        movw    $0x27, %ax              // taken in part: the disk is full
        jne     5f
        jmp     3f
6:      movw    $.Lfile_open, .Lwhy
        movw    $0x3D00, %ax
        movw    $R(SR_PATH), %dx
        int     $0x21
        jc      4f
        movw    $.Lfile_read, .Lwhy
        movw    %ax, %bx
        movb    $0x3F, %ah
        movw    $4, %cx
        movw    $.Lhex, %dx
        int     $0x21
        jc      5f
        cmpw    $4, %ax
        movw    $0x1E, %ax              // cut short: a read fault
        jne     5f
        movl    .Lhex, %eax
        cmpl    R(SR_TOKEN), %eax
        movw    $.Lforeign, .Lwhy
        movw    $0x100, %ax
        jne     5f
        movw    $.Lfile_read, .Lwhy
3:      pushw   %bx
        call    .Lfile_move
        popw    %bx
5:      pushw   %ax
        movb    $0x3E, %ah
        int     $0x21
        popw    %ax
4:      ret

// BX = the image's first paragraph, CX = its paragraphs.
.Limage:
        movw    R(SR_PSP), %bx
        addw    R(SR_RESIDENT_PARAS), %bx
        movw    R(SR_BLOCK_PARAS), %cx
        subw    R(SR_RESIDENT_PARAS), %cx
        ret

// One XMS move; handle 0 names real-mode memory as segment:offset. A
// failure without an error code counts as FFh.
.Lxms_move:
        call    .Limage
        movzwl  %cx, %ecx
        shll    $4, %ecx
        movl    %ecx, .Lxmsm            // the length
        xorl    %eax, %eax
        movl    %eax, .Lxmsm + 6        // offset 0 in the handle's block
        movl    %eax, .Lxmsm + 12
        movw    R(SR_HANDLE), %ax
        movw    %ax, .Lxmsm + 4
        movw    %ax, .Lxmsm + 10
        movw    $.Lxmsm + 4, %si        // out: the image is the source
        cmpb    $0, .Lout
        jne     1f
        movw    $.Lxmsm + 10, %si
1:      movw    $0, (%si)
        movw    %bx, 4(%si)
        movb    $0x0B, %ah
        movw    $.Lxmsm, %si
        lcallw  *R(SR_XMS_ENTRY)
        decw    %ax                     // 1: moved
        jz      2f
        movzbw  %bl, %ax
        testb   %al, %al
        jnz     2f
        movb    $0xFF, %al
2:      ret

// Each 16 KB page through physical page 0 of the frame, the page map as
// other programs had it saved around the move when the manager can save it.
.Lems_move:
        movb    $0x47, %ah
        call    .Lems_call
        pushw   %ax                     // 0: saved, to be restored
        call    .Limage
        xorw    %bp, %bp                // the logical page
1:      xorw    %ax, %ax
        jcxz    4f
        pushw   %bx
        movw    %bp, %bx
        movw    $0x4400, %ax
        call    .Lems_call
        popw    %bx
        jnz     4f
        movw    $1024, %dx              // paragraphs in a page
        cmpw    %dx, %cx
        jae     2f
        movw    %cx, %dx
2:      pushw   %cx
        pushw   %ds
        movw    %dx, %cx
        shlw    $2, %cx                 // double words
        xorw    %si, %si
        xorw    %di, %di
        movw    R(SR_EMS_FRAME), %ax
        cmpb    $0, .Lout
        je      3f
        movw    %ax, %es                // out: from the image to the frame
        movw    %bx, %ds
        jmp     5f
3:      movw    %ax, %ds
        movw    %bx, %es
5:      rep movsl
        popw    %ds
        popw    %cx
        pushw   %ds
        popw    %es
        subw    %dx, %cx
        addw    %dx, %bx
        incw    %bp
        jmp     1b
4:      popw    %dx
        testw   %dx, %dx
        jnz     6f
        pushw   %ax
        movb    $0x48, %ah
        call    .Lems_call
        popw    %ax
6:      testw   %ax, %ax
        ret

// AH the function, AL and BX as it asks, on the record's handle: AX = the
// status, ZF when 0.
.Lems_call:
        movw    R(SR_HANDLE), %dx
        int     $0x67
        shrw    $8, %ax
        ret

// The image through the DOS handle in BX, 32 KB a call. A short write is a
// full disk (27h), a short read a file cut short (1Eh, read fault).
.Lfile_move:
        movw    %bx, %bp
        call    .Limage
        movb    $0x3F, .Lfile_fn
        cmpb    $0, .Lout
        je      1f
        movb    $0x40, .Lfile_fn
1:      xorw    %ax, %ax
        jcxz    3f
        movw    $2048, %si              // paragraphs in 32 KB
        cmpw    %si, %cx
        jae     2f
        movw    %cx, %si
2:      pushw   %cx
        movw    %si, %cx
        shlw    $4, %cx
        pushw   %bx
        pushw   %ds
        movb    .Lfile_fn, %ah
        movw    %bx, %ds
        movw    %bp, %bx
        xorw    %dx, %dx
        int     $0x21
        popw    %ds
        popw    %bx
        jc      4f
        cmpw    %ax, %cx
        popw    %cx
        jne     5f
        subw    %si, %cx
        addw    %si, %bx
        jmp     1b
4:      popw    %cx
3:      ret
5:      movw    $0x1E, %ax
        cmpb    $0, .Lout
        je      3b
        movb    $0x27, %al
        ret

// The door's block to BX paragraphs: CF on failure.
.Lresize:
        movw    R(SR_PSP), %es
        movb    $0x4A, %ah
        int     $0x21
        pushw   %ds
        popw    %es
        ret

// ---- the program --------------------------------------------------------------

// Runs the record's program (DOS exec) with the tail as DOS wants it: a
// length byte, the text and a CR. Early DOS versions return with every
// register changed, SS:SP included.
.Lspawn:
        movw    $R(SR_TAIL), %si
        movw    $.Ltail + 1, %di
        movw    $SR_DIR - SR_TAIL - 1, %cx
1:      lodsb
        testb   %al, %al
        jz      2f
        stosb
        loop    1b
2:      movb    $13, (%di)
        movw    %di, %ax
        subw    $.Ltail + 1, %ax
        movb    %al, .Ltail
        movw    %cs, .Lexec_block + 4
        movw    R(SR_PSP), %ax
        movw    %ax, .Lexec_block + 8
        movw    %ax, .Lexec_block + 12
        movw    %sp, .Lexec_sp
        movw    $R(SR_PROGRAM), %dx
        movw    $.Lexec_block, %bx
        movw    $0x4B00, %ax
        int     $0x21
        movw    %cs, %bx
        cli
        movw    %bx, %ss
        movw    %cs:.Lexec_sp, %sp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        cld
        jnc     3f
        movw    %ax, R(SR_DOS_ERROR)
        movw    $-1, R(SR_RESULT)
        ret
3:      movb    $0x4D, %ah
        int     $0x21
        movb    $0, %ah
        movw    %ax, R(SR_RESULT)
        ret

// ---- the way out --------------------------------------------------------------

// The image is not whole: nothing of the door's but this may run. AL is
// the error code (0: none), .Lwhy the reason. The medium is given back,
// the caller told and the line closed, the drive and directory put back,
// the line logged and shown; the block goes back to the resident part and
// DOS ends the run with exit code 1, without the door's exit routines.
.Lfail_back:
        movw    $.Lhex, %di
        testb   %al, %al
        jz      1f
        aam     $16
        xchgb   %ah, %al
        call    .Lhex_digit
        movb    %ah, %al
        call    .Lhex_digit
        movb    $'h', %al
        stosb
1:      movb    $0, (%di)
        call    .Lgive_back
        cmpw    $0, R(SR_UART_BASE)
        jne     2f
        cmpb    $0, R(SR_FOSSIL)
        je      3f
2:      movw    $.Lcaller_text, %si
        call    .Lsend
        call    .Lwait_a_second
        call    .Lclose_line
3:      movb    $0x0E, %ah
        movb    R(SR_DRIVE), %dl
        int     $0x21
        movb    $0x3B, %ah
        movw    $R(SR_DIR), %dx
        int     $0x21
        call    .Llog
        movw    $1, %bx
        movw    $.Llocal_text, %dx
        call    .Lwrite
        call    .Lwrite_reason
        movw    R(SR_RESIDENT_PARAS), %bx
        call    .Lresize
        movw    $0x4C01, %ax
        int     $0x21

// AL (0 to 15) as a hex digit at ES:DI.
.Lhex_digit:
        cmpb    $10, %al
        sbbb    $0x69, %al
        das
        stosb
        ret

// Frees the XMS or EMS memory or deletes the swap file.
.Lgive_back:
        movb    R(SR_MEDIUM), %al
        movb    $0, R(SR_MEDIUM)
        cmpb    $SR_XMS, %al
        jne     1f
        movb    $0x0A, %ah
        movw    R(SR_HANDLE), %dx
        lcallw  *R(SR_XMS_ENTRY)
        ret
1:      cmpb    $SR_EMS, %al
        jne     2f
        movb    $0x45, %ah
        jmp     .Lems_call
2:      movb    $0x41, %ah
        movw    $R(SR_PATH), %dx
        int     $0x21
        ret

// The text at SI to the caller: through the FOSSIL driver, or each byte
// once the UART's holding register is empty and the last out of the UART
// before the line closes.
.Lsend:
        lodsb
        testb   %al, %al
        jz      2f
        movw    R(SR_FOSSIL_PORT), %dx
        movb    $1, %ah
        cmpb    $0, R(SR_FOSSIL)
        je      1f
        int     $0x14
        jmp     .Lsend
1:      movb    %al, %cl
        movb    $0x20, %bl              // holding register empty
        call    .Lwait_line
        movb    %cl, %al
        movw    R(SR_UART_BASE), %dx
        outb    %al, %dx
        jmp     .Lsend
2:      cmpb    $0, R(SR_FOSSIL)
        jne     3f
        movb    $0x40, %bl              // holding and shift registers empty
        jmp     .Lwait_line
3:      ret

// Waits for the LSR bit in BL, two or three clock ticks at most (a byte at
// 300 bit/s takes 33 ms).
.Lwait_line:
        call    .Lticks
        movw    %ax, %bp
1:      movw    R(SR_UART_BASE), %dx
        addw    $5, %dx
        inb     %dx, %al
        testb   %bl, %al
        jnz     2f
        call    .Lticks
        subw    %bp, %ax
        cmpw    $3, %ax
        jb      1b
2:      ret

// About a second of BIOS ticks, as the door's exit routine waits before it
// closes the port: a line that closes at once can lose what was just sent.
.Lwait_a_second:
        movw    $18, %cx
        call    .Lticks
1:      movw    %ax, %bp
2:      sti
        hlt
        call    .Lticks
        cmpw    %ax, %bp
        je      2b
        loop    1b
        ret

// AX = the BIOS tick count's low word.
.Lticks:
        pushw   %ds
        pushw   $0x40
        popw    %ds
        movw    0x6C, %ax
        popw    %ds
        ret

// What the serial driver's close does: the FIFO off, the IRQ's mask bit as
// it was found, the UART's interrupts off, the vector given back; RTS
// down, DTR stays up.
.Lclose_line:
        movw    R(SR_FOSSIL_PORT), %dx
        movb    $5, %ah
        cmpb    $0, R(SR_FOSSIL)
        je      1f
        int     $0x14
        ret
1:      movw    R(SR_UART_BASE), %bx
        leaw    2(%bx), %dx
        xorb    %al, %al
        outb    %al, %dx
        cli
        cmpb    $0, R(SR_IRQ_WAS_MASKED)
        je      2f
        movw    R(SR_PIC_MASK_PORT), %dx
        inb     %dx, %al
        orb     R(SR_IRQ_MASK_BIT), %al
        outb    %al, %dx
2:      leaw    1(%bx), %dx
        xorb    %al, %al
        outb    %al, %dx
        leaw    4(%bx), %dx
        inb     %dx, %al
        andb    $~0x08, %al             // OUT2 off
        outb    %al, %dx
        pushw   %ds
        movb    R(SR_VECTOR), %al
        movb    $0x25, %ah
        ldsw    R(SR_SAVED_VECTOR), %dx
        int     $0x21
        popw    %ds
        sti
        leaw    4(%bx), %dx
        inb     %dx, %al
        andb    $~0x02, %al             // RTS down
        outb    %al, %dx
        ret

// The line in the failure log: "MM-DD-YYYY HH:MM:SS ", the record's text,
// the reason. The log is made when it is not there.
.Llog:
        cmpb    $0, R(SR_LOG_PATH)
        je      2f
        movw    $R(SR_LOG_PATH), %dx
        movw    $0x3D01, %ax
        int     $0x21
        jnc     1f
        cmpw    $2, %ax                 // not there yet
        jne     2f
        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      2f
1:      movw    %ax, %bx
        movw    $0x4202, %ax
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        call    .Lstamp
        movw    $.Lstamp_text, %dx
        call    .Lwrite
        movw    $R(SR_LOG_LINE), %dx
        call    .Lwrite
        call    .Lwrite_reason
        movb    $0x3E, %ah
        int     $0x21
2:      ret

// "MM-DD-YYYY HH:MM:SS " from DOS's clock; BX is kept.
.Lstamp:
        pushw   %bx
        movw    $.Lstamp_text, %di
        movb    $0x2A, %ah
        int     $0x21                   // CX year, DH month, DL day
        movb    %dh, %al
        movb    $'-', %bh
        call    .Ltwo_digits
        movb    %dl, %al
        call    .Ltwo_digits
        movw    %cx, %ax
        movb    $100, %cl
        divb    %cl
        pushw   %ax
        movb    $0, %bh
        call    .Ltwo_digits
        popw    %ax
        movb    %ah, %al
        movb    $' ', %bh
        call    .Ltwo_digits
        movb    $0x2C, %ah
        int     $0x21                   // CH hour, CL minute, DH second
        movb    %ch, %al
        movb    $':', %bh
        call    .Ltwo_digits
        movb    %cl, %al
        call    .Ltwo_digits
        movb    %dh, %al
        movb    $' ', %bh
        call    .Ltwo_digits
        movb    $0, (%di)
        popw    %bx
        ret

// AL (0 to 99) as two digits at ES:DI, then BH unless it is 0.
.Ltwo_digits:
        aam
        addw    $0x3030, %ax
        xchgb   %ah, %al
        stosw
        movb    %bh, %al
        testb   %al, %al
        jz      1f
        stosb
1:      ret

// The reason, its code (may be empty) and the line's end to handle BX.
.Lwrite_reason:
        movw    .Lwhy, %dx
        call    .Lwrite
        movw    $.Lhex, %dx
        call    .Lwrite
        movw    $.Lline_end, %dx
        // on into .Lwrite
// The text at DX to handle BX.
.Lwrite:
        movw    %dx, %si
1:      lodsb
        testb   %al, %al
        jnz     1b
        movw    %si, %cx
        subw    %dx, %cx
        decw    %cx
        movb    $0x40, %ah
        int     $0x21
        ret

.Lcaller_text:
        .asciz  "\r\n\r\nThe door could not come back from DOS. Returning you to the BBS...\r\n"
.Llocal_text:
        .asciz  "\r\nThe door could not come back from DOS: "
.Lline_end:
        .asciz  "\r\n"
.Lheld:
        .asciz  "a program left in memory holds the door's memory"
.Lxms_read:
        .asciz  "XMS read failed, error "
.Lems_read:
        .asciz  "EMS read failed, error "
.Lfile_open:
        .asciz  "swap file open failed, DOS error "
.Lfile_read:
        .asciz  "swap file read failed, DOS error "
.Lforeign:
        .asciz  "the swap file is another run's"

// DOS exec's parameter block: our environment, the tail (its segment set
// at the run), our two FCBs in the PSP.
        .section .stub.data.swap, "aw", @progbits
.Lexec_block:
        .word   0, .Ltail, 0, 0x5C, 0, 0x6C, 0

        .section .stub.bss.swap, "aw", @nobits
        .globl  DosSwapRecord
DosSwapRecord:
        .skip   SR_SIZE
.Lxmsm:                                 // XMS's move record
        .skip   16
.Ltail:
        .skip   SR_DIR - SR_TAIL + 1
.Lstamp_text:
        .skip   22
.Lhex:
        .skip   4
.Lwhy:
        .skip   2
.Lexec_sp:
        .skip   2
.Lout:
        .skip   1
.Lfile_fn:
        .skip   1

        .section .note.GNU-stack, "", @progbits
