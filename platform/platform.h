// The one seam between the door and the machine. platform/dos/ implements
// these functions on a real PC under DOS; platform/sim/ implements them on the
// simulated PC of the host build. Nothing above platform/ reaches the machine
// any other way.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include "platform/libc.h"

// Registers for a software interrupt. The low 16 bits of each 32-bit field are
// what DOS and the BIOS see; 8-bit halves are taken with the helpers below.
// A buffer in the program's own data is passed with nearDx (DS:DX), nearSi
// (DS:SI) or nearDi (ES:DI): the dos build turns it into segment and offset,
// the simulated PC reads it directly. When a near pointer is set it replaces
// the matching register and segment.
struct CpuRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t ds, es;
    uint16_t flags;  // after the call: bit 0 carry, bit 6 zero
    void* nearDx;
    void* nearSi;
    void* nearDi;
};

enum { CPU_CARRY = 0x0001, CPU_ZERO = 0x0040 };

inline uint8_t RegLow(uint32_t r) { return (uint8_t)r; }
inline uint8_t RegHigh(uint32_t r) { return (uint8_t)(r >> 8); }
inline uint32_t RegMake(uint8_t high, uint8_t low) { return ((uint32_t)high << 8) | low; }

// Zeroes every field, then issues the interrupt.
void CpuRegsClear(CpuRegs* regs);
void CpuInterrupt(uint8_t number, CpuRegs* regs);
// A far call to a driver's entry point (the XMS driver's), with the
// registers loaded as for CpuInterrupt and read back after its far return.
void CpuFarCall(uint32_t segOffset, CpuRegs* regs);

// I/O ports and the CPU's interrupt flag (inline in the dos build).
#ifdef VRLA_DOS
#include "platform/dos/ports.h"
#else
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
void CpuDisableInterrupts();
void CpuEnableInterrupts();
bool CpuInterruptsEnabled();   // the CPU's interrupt flag
#endif

// Interrupt vectors as segment:offset packed in 32 bits (segment high).
uint32_t VectorGet(uint8_t number);
void VectorSet(uint8_t number, uint32_t segOffset);

// The hardware-interrupt entry: a stub that saves the interrupted state, sets
// up the program's data segment and stack, calls the body set here and
// returns with iret. IrqEntryAddress is what goes into the vector.
void IrqSetBody(void (*body)());
uint32_t IrqEntryAddress();

// Far memory: text video memory, the BIOS data area, the interrupt table.
uint8_t FarRead8(uint16_t segment, uint16_t offset);
uint16_t FarRead16(uint16_t segment, uint16_t offset);
uint32_t FarRead32(uint16_t segment, uint16_t offset);
void FarWrite8(uint16_t segment, uint16_t offset, uint8_t value);
#ifndef VRLA_DOS   // inline in the dos build (platform/dos/ports.h)
void FarWrite16(uint16_t segment, uint16_t offset, uint16_t value);
#endif
void FarReadBlock(uint16_t segment, uint16_t offset, void* dst, uint16_t count);
void FarWriteBlock(uint16_t segment, uint16_t offset, const void* src, uint16_t count);
// count bytes within one segment from offset from to offset to, first byte
// first: safe when the two overlap with to below from (a scroll upwards).
void FarMoveDown(uint16_t segment, uint16_t from, uint16_t to, uint16_t count);
// count words of value from offset on (a run of screen cells).
void FarFill16(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count);
// count bytes from one segment to another, first byte first; the two ranges
// do not overlap.
void FarCopy(uint16_t toSegment, uint16_t toOffset, uint16_t fromSegment, uint16_t fromOffset,
             uint16_t count);

// The BIOS tick counter at 0040:006Ch (18.2 a second, since midnight).
uint32_t BiosTicks();

// Halt until the next interrupt (the timer tick at the latest): STI; HLT.
// An interrupt that came while they were disabled is taken right after
// the STI and ends the halt, so a program that looks at its input with
// interrupts disabled and then halts never sleeps past what came meanwhile.
void CpuHalt();
// The release call of OS/2's DOS environment: HLT, then the bytes 35h CAh
// (and a NOP that they swallow elsewhere). AX is clobbered.
void CpuHaltOs2Release();

// Plain waits.
void DelayMs(uint32_t milliseconds);
void DelaySeconds(uint16_t seconds);

// The environment of the program: returns the value of a variable, or 0.
// The text may live in a buffer that the next call reuses; a value longer
// than 255 characters is cut.
const char* PlatGetEnv(const char* name);

// Runs a program and waits for it: DOS exec (4B00h) with the given full path
// and command tail (without the leading length byte or trailing CR).
// Returns the program's exit code, or -1 with the DOS error in *dosError.
int PlatSpawn(const char* path, const char* tail, int* dosError);

// The program's memory, for swapping itself out while a program runs: its
// block from the PSP on, and the paragraphs at its start that must stay
// (PSP, the receive interrupt handler and its ring, the swap code). The
// rest, from psp + residentParas on, is the image that can be given back.
struct PlatImage {
    uint16_t psp;
    uint16_t blockParas;
    uint16_t residentParas;
};
// False when this build cannot swap itself out.
bool PlatImageLayout(PlatImage* image);
// The platform's own vectors that point into the image (processor faults)
// go back to what they were before the program hooked them, and are hooked
// again once the image is back.
void PlatVectorsRelease();
void PlatVectorsRehook();

// The run of the resident part itself: platform/swaprun.h.
// While the image is out, the hardware-interrupt entry serves the UART at
// uartBase itself: what the UART holds goes to a ring of the entry's own
// (IRQ_STUB_RING bytes) and the interrupt controllers are told (the slave
// too with slavePic). Once IRQ_STUB_RTS_AT bytes are kept it lowers RTS, so
// that a line with flow control holds the caller back; a byte that finds
// the ring full is dropped and counted.
// IrqStubStop, with interrupts off, goes back to the body set with
// IrqSetBody and returns how many bytes were kept (IrqStubKept reads each,
// oldest first) and, in *lost, how many were dropped. RTS stays as the
// entry left it.
enum { IRQ_STUB_RING = 1024, IRQ_STUB_RTS_AT = IRQ_STUB_RING - 64 };
void IrqStubStart(uint16_t uartBase, uint8_t slavePic);
uint16_t IrqStubStop(uint16_t* lost);
uint8_t IrqStubKept(uint16_t index);

// ---- the program --------------------------------------------------------
// Each program (the door, each DOS tool) defines these two. ProgramReset
// puts every state record it has back at its load value; ProgramMain is its
// entry, given the command line, returning the exit code. The dos build's
// start-up code calls the one, then the other; on the simulated PC every run
// does the same, so that a run starts as a freshly loaded program does,
// whatever ran in the process before it.
void ProgramReset();
int ProgramMain(int argc, char** argv);

// The reset of a record whose load value is all zeros. In the dos build
// ProgramReset only runs just after the start-up code has cleared every
// such record (they are in .bss), so there it is nothing.
inline void ResetToZero(void* record, size_t size) {
#ifdef VRLA_HOST
    memset(record, 0, size);
#else
    (void)record;
    (void)size;
#endif
}

// Exit routines run newest first by PlatExit, before the global destructors.
void PlatAtExit(void (*routine)());
[[noreturn]] void PlatExit(int code);

#endif
