// Detection of the multitasker the door runs under, and the release of the
// rest of a time slice in the way that environment expects.
#ifndef PLATFORM_MULTITASK_H
#define PLATFORM_MULTITASK_H

#include "platform/libc.h"
#include "platform/platform.h"

enum {
    MT_NONE = 0,
    MT_DESQVIEW = 1,
    MT_WINDOWS = 2,   // enhanced mode
    MT_OS2_20 = 3,    // OS/2 DOS box reporting 20.00 to 20.09
    MT_OS2_21 = 4,    // OS/2 DOS box reporting 20.10 or later
    MT_KINDS = 5
};

// The kind found by DetectMultitasker; MT_NONE until then.
extern uint16_t MultitaskerKind;
inline void MultitaskReset() { ResetToZero(&MultitaskerKind, sizeof MultitaskerKind); }

// Runs the tests in the order DESQview, Windows, OS/2 2.0, OS/2 2.1 and
// stores the first kind present (MT_NONE when none is). Called once, first
// thing at start-up.
int DetectMultitasker();
// Gives back the time slice as the stored kind expects; under MT_NONE a
// call and a return. Called on every pass of a wait for a key.
void ReleaseTimeSlice();
// True when no multitasker was found: a wait with nothing to do then halts
// until the next interrupt instead (STI; HLT, as the door's delays do),
// which an emulator answers by skipping the cycles of a halted CPU. Under
// a multitasker its own release is the way it hands out time.
inline bool MultitaskIdleByHalt() { return MultitaskerKind == MT_NONE; }

#endif
