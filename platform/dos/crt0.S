// Start-up and the machine-level stubs of the dos build. Real-mode 16-bit
// code; the C++ side is compiled by g++ -m16 (32-bit operations with size
// prefixes, near calls that push 32-bit return addresses, regparm(3)).
//
// Layout (vrladoor.ld): code at CS:0, then data, bss, heap and stack in one
// segment at CS + __code_paras with DS = SS = ES. The start-up and the call
// stubs are in one kept section, so the code-segment variables below stay
// with them; the resident part's pieces are in the .stub sections.

#include "platform/dos/swaprec.h"

        .code16
        .section .text.entry, "ax", @progbits

        .globl _start
_start:
        // 8086-safe processor test: flags bits 12-15 cannot be cleared on
        // an 8086 and bits 12-14 cannot be set on a 286 in real mode. Only
        // 8086 instructions and short jumps until the test has passed.
        pushf
        pop     %ax
        mov     %ax, %cx
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lold_cpu
        mov     %cx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0x7000, %ax
        jnz     .L386
.Lold_cpu:
        push    %cs
        pop     %ds
        mov     $.Lold_cpu_text, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21
.Lold_cpu_text:
        .ascii  "This program needs an 80386 or later processor.\r\n$"

.L386:
        mov     %ds, %dx                // the PSP, kept in DX through int 21h 4Ah
        mov     %cs, %ax
        add     $__code_paras, %ax      // our data segment
        mov     %ax, %cs:DosDataSegWord
        // Give back what DOS allocated beyond code, data, heap and stack.
        mov     %dx, %es
        mov     $__mem_paras, %bx
        push    %ax
        mov     $0x4A, %ah
        int     $0x21
        pop     %ax
        cli
        mov     %ax, %ss
        movl    $__stack_top, %esp
        sti
        mov     %ax, %ds
        mov     %ax, %es
        cld
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        rep stosb
        mov     %dx, DosPsp
        xorl    %ebx, %ebx
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        xorl    %esi, %esi
        xorl    %edi, %edi
        xorl    %ebp, %ebp
        calll   DosStart                // does not return

// Our data segment, where code that runs with a foreign DS finds it.
        .globl  DosDataSegWord
DosDataSegWord:
        .word   0

// The register load before the call and the store after it, shared by the
// two entries below; the far pointer to call is at 0(%esp) between them.
        .macro  REGS_LOAD
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        pushl   %eax                    // the far pointer to call through
        movl    %edx, %ebx
        pushw   24(%ebx)
        movw    26(%ebx), %es
        movl    0(%ebx), %eax
        movl    8(%ebx), %ecx
        movl    12(%ebx), %edx
        movl    16(%ebx), %esi
        movl    20(%ebx), %edi
        movl    4(%ebx), %ebx
        popw    %ds
        .endm
        .macro  REGS_STORE
        pushfw
        pushw   %ds
        pushl   %ebx
        pushw   %ss
        popw    %ds
        movl    40(%esp), %ebx          // EDX as saved by pushal: the registers
        movl    %eax, 0(%ebx)
        movl    %ecx, 8(%ebx)
        movl    %edx, 12(%ebx)
        movl    %esi, 16(%ebx)
        movl    %edi, 20(%ebx)
        movw    %es, 26(%ebx)
        popl    4(%ebx)
        popw    24(%ebx)
        popw    28(%ebx)
        addl    $4, %esp
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        retl
        .endm

// void DosIntCall(uint32_t vector, CpuRegs* regs), regparm(3): EAX is the
// handler's segment:offset, EDX the registers. Calls the handler as the INT
// instruction would (flags pushed, interrupts off, far call) so one stub
// serves every interrupt number, also when reentered from an IRQ body.
// CpuRegs: eax 0, ebx 4, ecx 8, edx 12, esi 16, edi 20, ds 24, es 26,
// flags 28.
        .globl  DosIntCall
DosIntCall:
        REGS_LOAD
        pushfw
        cli
        lcallw  *2(%esp)
        REGS_STORE

// void DosFarCall(uint32_t entry, CpuRegs* regs), regparm(3): the same
// registers for a driver entered with a far call (XMS).
        .globl  DosFarCall
DosFarCall:
        REGS_LOAD
        lcallw  *(%esp)
        REGS_STORE

// uint32_t DosResidentCall(int (*fn)()), regparm(3): EAX is fn. Runs it
// with DS = ES = SS = CS on the resident part's stack, where the resident
// part finds its data at the offsets the linker gave it. The code here may
// be swapped out while fn runs: fn returns only with the image back.
        .globl  DosResidentCall
DosResidentCall:
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        movw    %ss, %cs:.Lres_ss
        movl    %esp, %cs:.Lres_esp
        movw    %cs, %bx
        cli
        movw    %bx, %ss
        movl    $DosStubStackTop, %esp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        cld
        calll   *%eax
        cli
        movw    %cs:.Lres_ss, %ss
        movl    %cs:.Lres_esp, %esp
        sti
        movl    %eax, %cs:.Lres_result
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        movl    %cs:.Lres_result, %eax
        retl
.Lres_ss:
        .word   0
.Lres_esp:
        .long   0
.Lres_result:
        .long   0

// uint32_t DosExec(const char* path, const void* block), regparm(3): DOS
// exec (4B00h). Returns AX, with bit 16 set when DOS gave carry. Early DOS
// versions return with every register changed, SS:SP included, so they are
// saved where the code segment can find them.
        .globl  DosExec
DosExec:
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        movw    %ss, %cs:.Lexec_ss
        movl    %esp, %cs:.Lexec_esp
        movl    %edx, %ebx
        movl    %eax, %edx
        push    %ds
        pop     %es
        movw    $0x4B00, %ax
        int     $0x21
        cli
        movw    %cs:.Lexec_ss, %ss
        movl    %cs:.Lexec_esp, %esp
        sti
        movzwl  %ax, %eax
        jnc     1f
        orl     $0x10000, %eax
1:      movl    %eax, %cs:.Lexec_result
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        movl    %cs:.Lexec_result, %eax
        retl
.Lexec_ss:
        .word   0
.Lexec_esp:
        .long   0
.Lexec_result:
        .long   0

// ---- the resident part ----------------------------------------------------
// What stays in memory while the door is swapped out besides the swap's own
// run (swaprun.S): the interrupt entry with its own receive service and
// ring, the break and critical-error handlers, and the resident part's
// stack. The linker script puts the .stub sections at the low end of the
// code segment.
        .section .stub.text.asm, "ax", @progbits

// The hardware-interrupt entry. The interrupted code may keep values in
// 32-bit registers, so all of them are saved. When the interrupt came while
// DOS or the BIOS ran on a stack of its own, the body runs on a private one.
        .globl  DosIrqEntry
DosIrqEntry:
        cmpb    $0, %cs:DosStubActive
        jne     .Lstub_service
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        movw    %cs:DosDataSegWord, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %bx
        cmpw    %ax, %bx
        je      1f
        movl    %esp, %ecx
        movw    %ax, %ss
        movl    $DosIrqStackTop, %esp
        pushw   %bx
        pushl   %ecx
        cld
        call    .Lirq_body
        popl    %ecx
        popw    %bx
        movw    %bx, %ss
        movl    %ecx, %esp
        jmp     2f
1:      cld
        call    .Lirq_body
2:      pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        iret

.Lirq_body:
        movl    DosIrqBody, %eax
        testl   %eax, %eax
        jz      1f
        calll   *%eax
1:      ret

// While the image is out: what the UART holds goes to the ring here, RTS
// down once it is nearly full (a full ring drops and counts), then the end
// of the interrupt. Only 16-bit halves change, and they are saved.
.Lstub_service:
        push    %ax
        push    %bx
        push    %cx
        push    %dx
        movw    %cs:DosStubUart, %dx
        addw    $2, %dx
        inb     %dx, %al                // IIR: the interrupt is taken
        movw    $32, %cx
1:      movw    %cs:DosStubUart, %dx
        addw    $5, %dx
        inb     %dx, %al                // LSR
        testb   $1, %al
        jz      3f
        subw    $5, %dx
        inb     %dx, %al
        movw    %cs:DosStubRingHead, %bx
        cmpw    $SR_STUB_RING, %bx
        jae     5f
        movb    %al, %cs:DosStubRing(%bx)
        incw    %bx
        movw    %bx, %cs:DosStubRingHead
        cmpw    $SR_STUB_RTS_AT, %bx
        jb      2f
        addw    $4, %dx
        inb     %dx, %al                // MCR
        andb    $~0x02, %al             // RTS down
        outb    %al, %dx
2:      loop    1b
3:      movb    $0x20, %al
        cmpb    $0, %cs:DosStubSlavePic
        je      4f
        outb    %al, $0xA0
4:      outb    %al, $0x20
        pop     %dx
        pop     %cx
        pop     %bx
        pop     %ax
        iret
5:      incw    %cs:DosStubLost
        jnz     2b
        decw    %cs:DosStubLost         // stays at FFFFh
        jmp     2b

        .globl  DosStubActive, DosStubSlavePic, DosStubUart, DosStubRingHead, DosStubLost, DosStubRing
DosStubActive:
        .byte   0
DosStubSlavePic:
        .byte   0
DosStubUart:
        .word   0
DosStubRingHead:
        .word   0
DosStubLost:
        .word   0
DosStubRing:
        .skip   SR_STUB_RING

// Ctrl-C and Ctrl-Break are ignored; a critical error answers "fail", so
// the DOS call returns an error code instead of asking at the console. DOS
// puts both vectors back from the PSP when the program ends.
        .globl  DosBreakIgnore
DosBreakIgnore:
        iret
        .globl  DosCriticalFail
DosCriticalFail:
        movb    $3, %al
        iret

        .section .text.entry, "ax", @progbits

// Processor faults (int 0 divide error, int 6 invalid opcode): report where
// and end the program through its exit routines, on a fresh stack.
        .globl  DosFaultDivide
DosFaultDivide:
        movl    $0, %eax
        jmp     .Lfault
        .globl  DosFaultOpcode
DosFaultOpcode:
        movl    $6, %eax
.Lfault:
        popw    %cx                     // IP of the faulting instruction
        popw    %dx                     // its CS
        movw    %cs:DosDataSegWord, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movw    %bx, %ss
        movl    $__stack_top, %esp
        movzwl  %cx, %ecx
        movzwl  %dx, %edx
        cld
        sti
        calll   DosFault                // does not return

        .section .stub.bss.asm, "aw", @nobits
        .balign 4
        // The swap's run itself needs a few dozen bytes of it (swaprun.S);
        // the rest is room for DOS's entry, the BIOS's and resident
        // programs' interrupt handlers that run on the interrupted stack.
        .skip   768
DosStubStackTop:

        .section .bss.irqstack, "aw", @nobits
        .balign 16
        .skip   1024
DosIrqStackTop:

        .section .note.GNU-stack, "", @progbits
