// An int 21h hook for MEMPROBE: adds up the time spent in DOS file calls
// (create, open, close, read, write, delete, seek, attributes, find, lock
// and extended open; reads and writes on handles 0 to 4 are not files).
// The time comes from counter 0 of the timer chip, which the probe puts in
// mode 2 so that its count falls evenly from 65536 to 1 once a tick (about
// 0.84 microseconds a step); one call is taken to last less than a tick.
// Everything lives in the code segment: the hook runs on the caller's DS.
        .code16
        .section .text.int21time, "ax"

        .globl  Int21TimeEntry
        .globl  Int21TimeOld
        .globl  Int21TimeClocks
        .globl  Int21TimeCalls

Int21TimeEntry:
        cmpb    $0x3F, %ah
        je      .Lhandle
        cmpb    $0x40, %ah
        je      .Lhandle
        cmpb    $0x3C, %ah
        jb      .Lpass
        cmpb    $0x43, %ah
        jbe     .Ltime
        cmpb    $0x4E, %ah
        je      .Ltime
        cmpb    $0x4F, %ah
        je      .Ltime
        cmpb    $0x5C, %ah
        je      .Ltime
        cmpb    $0x6C, %ah
        je      .Ltime
.Lpass:
        ljmpw   *%cs:Int21TimeOld

.Lhandle:
        cmpw    $4, %bx
        jbe     .Lpass
.Ltime:
        pushl   %eax
        call    .Lcount
        movw    %ax, %cs:.Lstart
        popl    %eax
        pushfw
        lcallw  *%cs:Int21TimeOld       // returns with DOS's result flags
        pushfw
        pushl   %eax
        pushl   %edx
        call    .Lcount
        movw    %cs:.Lstart, %dx
        subw    %ax, %dx                // the count falls: start - now
        movzwl  %dx, %edx
        addl    %edx, %cs:Int21TimeClocks
        incl    %cs:Int21TimeCalls
        popl    %edx
        popl    %eax
        popfw
        lretw   $2                      // DOS's flags, not the caller's

// AX = counter 0 now.
.Lcount:
        pushfw
        cli
        movb    $0x00, %al              // latch counter 0
        outb    %al, $0x43
        inb     $0x40, %al
        movb    %al, %ah
        inb     $0x40, %al
        xchgb   %al, %ah
        popfw
        retw

        .balign 4
Int21TimeOld:
        .long   0
Int21TimeClocks:
        .long   0
Int21TimeCalls:
        .long   0
.Lstart:
        .word   0

        .section .note.GNU-stack, "", @progbits
