// The dos build's I/O port and interrupt-flag operations, inline: the serial
// driver and the local screen take several for every character, and a call
// costs more than the instruction itself. Only platform/platform.h includes
// this; the simulated PC has functions of the same names.
#ifndef PLATFORM_DOS_PORTS_H
#define PLATFORM_DOS_PORTS_H

#include "platform/libc.h"

inline uint8_t PortIn(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port) : "memory");
    return v;
}

inline void PortOut(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

inline void CpuDisableInterrupts() { asm volatile("cli" : : : "memory"); }
inline void CpuEnableInterrupts() { asm volatile("sti" : : : "memory"); }

#endif
