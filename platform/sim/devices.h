// The device models' resets, in the list SimReset calls (machine.cpp). The
// serial models' own are in serialhw.h. Host code only: tests reset the
// whole machine with SimReset.
#ifndef PLATFORM_SIM_DEVICES_H
#define PLATFORM_SIM_DEVICES_H

void SimBiosReset();   // keyboard, video adapter, BIOS and multitasker answers
void SimDosReset();    // no drive mapped, no handle open, no sharing module
void SimUartReset();   // four 16550s at the standard ports, as the BIOS left them

#endif
