// Whether an EMS manager is loaded: the int 67h vector's segment holds the
// manager's name at offset 0Ah. Shared by the door's swap and the DOS test
// tool that fails EMS calls.
#ifndef PLATFORM_EMSPROBE_H
#define PLATFORM_EMSPROBE_H

#include "platform/platform.h"

inline bool EmsPresent() {
    static const char name[] = "EMMXXXX0";
    uint16_t seg = (uint16_t)(VectorGet(0x67) >> 16);
    for (uint16_t i = 0; i < 8; ++i)
        if (FarRead8(seg, (uint16_t)(0x0A + i)) != (uint8_t)name[i]) return false;
    return true;
}

#endif
