// An int 10h hook for SERBENCH: counts the video BIOS calls the door makes,
// all of them and the cursor set (AH=02h) and cursor read (AH=03h) apart,
// then hands each call on unchanged. Everything lives in the code segment:
// the hook runs on the caller's DS.
        .code16
        .section .text.int10count, "ax"

        .globl  Int10CountEntry
        .globl  Int10CountOld
        .globl  Int10CountAll
        .globl  Int10CountSet
        .globl  Int10CountGet

Int10CountEntry:
        incl    %cs:Int10CountAll
        cmpb    $0x02, %ah
        jne     .Lnotset
        incl    %cs:Int10CountSet
.Lnotset:
        cmpb    $0x03, %ah
        jne     .Lpass
        incl    %cs:Int10CountGet
.Lpass:
        ljmpw   *%cs:Int10CountOld

        .balign 4
Int10CountOld:
        .long   0
Int10CountAll:
        .long   0
Int10CountSet:
        .long   0
Int10CountGet:
        .long   0

        .section .note.GNU-stack, "", @progbits
