// What the device models give the core (machine.cpp): their resets, in the
// list SimReset calls, and the services the core's tables send each
// software interrupt and port range to, one owner each. The serial models'
// own are in serialhw.h. Host code only: tests reset the whole machine with
// SimReset.
#ifndef PLATFORM_SIM_DEVICES_H
#define PLATFORM_SIM_DEVICES_H

#include "platform/platform.h"
#include <stdint.h>

void SimBiosReset();   // keyboard, video adapter, BIOS and multitasker answers
void SimDosReset();    // no drive mapped, no handle open, no sharing module
void SimUartReset();   // four 16550s at the standard ports, as the BIOS left them

// Each returns true when it served the call; an unserved one leaves the
// registers as they came.
// bios.cpp
bool SimBiosVideo(CpuRegs* r);           // int 10h
bool SimBiosSystem(CpuRegs* r);          // int 15h: DESQview's release calls
bool SimBiosKeyboard(CpuRegs* r);        // int 16h
bool SimDesqviewDateTest(CpuRegs* r);    // int 21h AH=2Bh, asked by the DOS model
uint8_t SimVideoPortIn(uint16_t port);   // 3BAh, 3D8h to 3DAh
void SimVideoPortOut(uint16_t port, uint8_t value);
// dos.cpp
bool SimDosServices(CpuRegs* r);         // int 21h
bool SimMultiplex(CpuRegs* r);           // int 2Fh: asks the program AH names
// dosmem.cpp: the memory chain, asked by the DOS model
bool SimDosMemService(CpuRegs* r);       // int 21h AH=48h, 49h, 4Ah
void SimDosMemEnd(uint8_t code);         // int 21h AH=4Ch: ends here with the block shrunk
// windows.cpp
bool SimWindowsMultiplex(CpuRegs* r);    // int 2Fh AH=16h, asked by the multiplex
uint32_t SimWindowsReleases();           // 1680h calls, for SimReleases
void SimWindowsReset();                  // no Windows
// xms.cpp, ems.cpp
bool SimXmsMultiplex(CpuRegs* r);        // int 2Fh AH=43h, asked by the multiplex
bool SimEmsService(CpuRegs* r);          // int 67h

#endif
