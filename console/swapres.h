// The resident part of the swap (console/swapres.cpp) and the calls of it
// that the writing part shares. Everything here is resident code: it
// touches no data but the record it is given, its own stack and memory
// named by segment, so it runs as well with the door whole as with only
// the resident part in memory.
#ifndef CONSOLE_SWAPRES_H
#define CONSOLE_SWAPRES_H

#include "console/swap.h"

// The record the resident part works from; the writing part fills it in
// through PlatResidentStore.
extern SwapRecord SwapResidentRecord;

uint32_t SwapImageBytes(const SwapRecord* s);
uint16_t SwapTextLength(const char* text);
// int 21h: 0, or the DOS error.
uint16_t SwapDosCall(CpuRegs* r);
void SwapDosClose(uint16_t handle);
// The image to the medium (out) or back; 0, or the error the driver, the
// manager or DOS gave.
uint8_t SwapXmsMove(const SwapRecord* s, bool out);
uint8_t SwapEmsMove(const SwapRecord* s, bool out);
uint16_t SwapFileMove(const SwapRecord* s, uint16_t handle, bool out);
// Frees the XMS or EMS memory or deletes the swap file; medium SWAP_NONE.
void SwapGiveBack(SwapRecord* s);

// The resident part's entry for PlatResidentRun: SwapResidentRun on the
// resident record.
int SwapResidentEntry();

#endif
