// The dos build's I/O port, interrupt-flag and video-cell operations,
// inline: the serial driver and the local screen take several for every
// character, and a call costs more than the instruction itself. Only platform/platform.h includes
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
inline bool CpuInterruptsEnabled() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags) : : "memory");
    return (flags & 0x0200) != 0;
}

// As every far access: the segment takes the offset's paragraphs first.
inline void FarWrite16(uint16_t segment, uint16_t offset, uint16_t value) {
    segment = (uint16_t)(segment + (offset >> 4));
    offset &= 15;
    asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%k2)"
                 : : "r"(segment), "r"(value), "r"((uint32_t)offset) : "memory");
}

#endif
