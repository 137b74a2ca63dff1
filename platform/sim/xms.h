// The simulated PC's extended-memory driver (XMS 3.0). int 2Fh 4300h
// answers AL = 80h while the driver is present; 4310h gives its entry in
// ES:BX, which the program calls with CpuFarCall. The entry serves 00h
// (version), 08h (free memory: AX largest block, DX total, in KB), 09h
// (allocate DX KB: DX the handle), 0Ah (free DX), 0Bh (move: the 16-byte
// record at DS:SI, handle 0 meaning real-mode segment:offset). Success is
// AX = 1; a failure is AX = 0 with the driver's error code in BL (A0h no
// memory left, A1h no handle left, A2h bad handle, A3h/A5h bad source or
// destination handle, A4h/A6h bad offset, A7h bad length).
#ifndef PLATFORM_SIM_XMS_H
#define PLATFORM_SIM_XMS_H

#include <stdint.h>

enum {
    SIM_XMS_ENTRY = 0xC8000010u,   // segment:offset of the driver's entry
    SIM_XMS_HANDLES = 32
};

void SimXmsReset();                     // present, 15,360 KB free (DOSBox's 16 MB machine)
void SimXmsSetPresent(bool present);
void SimXmsSetFreeKb(uint32_t kb);
int SimXmsHandlesInUse();
uint32_t SimXmsCalls(uint8_t function);  // calls of function AH since reset
// Fails the nth call of function AH from now (1: the next) with error code
// BL, doing nothing; n = 0 cancels. One countdown for each function.
void SimXmsFailNth(uint8_t function, uint32_t n, uint8_t error);

#endif
