// Swapping the door out for the sysop's shell: the door's image (all of its
// block but the resident part, see PlatImageLayout) goes to XMS, else EMS,
// else a file; the block shrinks to the resident part, the shell runs, the
// block grows back and the image comes back in. When the door cannot swap,
// the shell runs with the door in memory, as it always could.
//
// The part that runs while the image is out is the platform's
// (PlatSwappedRun): it works from the swap record alone.
#ifndef CONSOLE_SWAP_H
#define CONSOLE_SWAP_H

#include "platform/libc.h"
#include "platform/swaprun.h"

struct SwapStateRecord {
    SwapRecord record;
    uint8_t lastMedium;   // where the last shell's image went, SWAP_NONE when it stayed
    uint16_t lost;        // the caller's bytes dropped while the last shell ran swapped out
    uint16_t shells;      // swapped shells run, for the run's token
};

extern SwapStateRecord SwapState;
inline void SwapReset() { ResetToZero(&SwapState, sizeof SwapState); }

// Runs the program (PlatSpawn's arguments and result) with the door swapped
// out when it can be; otherwise in memory, after a line on the local screen
// for each medium that failed. Returns only with the door whole again: an
// image that cannot come back ends the run (PlatSwappedRun).
int SwapRunProgram(const char* path, const char* tail, int* dosError);

#endif
