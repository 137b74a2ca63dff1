// What the dos build's start-up code (crt0.S), its C++ runtime and its
// platform functions share. Not for code outside platform/dos/.
#ifndef PLATFORM_DOS_DOSRT_H
#define PLATFORM_DOS_DOSRT_H

#include "platform/platform.h"

extern "C" {
extern uint16_t DosPsp;           // segment of our PSP, stored by the start-up
extern void (*DosIrqBody)();

// Stubs in crt0.S, named for their addresses or called with regparm(3).
void DosIrqEntry();
void DosFaultDivide();
void DosFaultOpcode();
void DosBreakIgnore();
void DosCriticalFail();
__attribute__((regparm(3))) void DosIntCall(uint32_t vector, CpuRegs* regs);
__attribute__((regparm(3))) void DosFarCall(uint32_t entry, CpuRegs* regs);
__attribute__((regparm(3))) uint32_t DosExec(const char* path, const void* block);
// Calls fn with DS = ES = SS = CS on the resident part's stack.
__attribute__((regparm(3))) uint32_t DosResidentCall(int (*fn)());

// Entered from crt0.S.
[[noreturn]] void DosStart();
[[noreturn]] __attribute__((regparm(3))) void DosFault(int kind, uint32_t cs, uint32_t ip);
}

uint16_t DosCodeSegment();
// The environment block's strings lie below this offset.
enum { DOS_ENV_LIMIT = 0x7FF0 };
// The offset just past the NUL of the environment string at offset.
uint16_t DosEnvSkip(uint16_t env, uint16_t offset);
// The far string at segment:offset into out (size bytes), cut to fit; its
// length.
uint16_t DosFarString(uint16_t segment, uint16_t offset, char* out, uint16_t size);
// Writes text straight to DOS handle 1, past the stream layer.
void DosRawWrite(const char* text);
// Program end without exit routines: vectors of ours given back, int 21h 4Ch.
[[noreturn]] void DosTerminate(int code);

#endif
