// Swapping the door out for the sysop's shell: the door's image (all of its
// block but the resident part, see PlatImageLayout) goes to XMS, else EMS,
// else a file; the block shrinks to the resident part, the shell runs, the
// block grows back and the image comes back in. When the door cannot swap,
// the shell runs with the door in memory, as it always could.
//
// The part that runs while the image is out (SwapResidentRun and the way
// out below it) uses only the swap record and the platform's interrupt,
// far-call, port and far-memory calls, never the door's other code or
// data, so that a build can keep it in the resident part.
#ifndef CONSOLE_SWAP_H
#define CONSOLE_SWAP_H

#include "platform/libc.h"
#include "platform/platform.h"

enum SwapMedium { SWAP_NONE, SWAP_XMS, SWAP_EMS, SWAP_FILE };

// What SwapResidentRun did.
enum SwapRunOutcome {
    SWAP_RUN_NOT_SHRUNK,     // image written, block would not shrink: nothing else changed
    SWAP_RUN_BACK,           // the program ran, the door is whole again
    SWAP_RUN_WRITE_FAILED    // the image could not be written (writeError): nothing else changed
};

enum {
    SWAP_PATH_SIZE = 80,     // the swap file's full name
    SWAP_DIR_SIZE = 66,      // "\" and the door's current directory (DOS gives 64 at most)
    SWAP_LINE_SIZE = 96,     // the log line's text before the reason, cut to fit
    SWAP_PROGRAM_SIZE = 80,  // a longer path runs the program with the door in memory
    SWAP_TAIL_SIZE = 16,
    SWAP_EMS_PAGE = 16384
};

// Everything the resident part needs, filled in before the image goes out.
struct SwapRecord {
    uint8_t medium;
    uint16_t psp, blockParas, residentParas;
    uint32_t xmsEntry;
    uint16_t handle;                 // XMS or EMS handle
    uint16_t fileHandle;             // the swap file, open for the write
    uint16_t writeError;             // the driver's, manager's or DOS's
    uint16_t emsFrame;
    char path[SWAP_PATH_SIZE];       // the swap file
    char program[SWAP_PROGRAM_SIZE]; // what runs, and its command tail
    char tail[SWAP_TAIL_SIZE];
    int16_t result, dosError;        // PlatSpawn's
    // The way out when the image cannot come back: the drive and directory
    // the door had, the log, the caller's line.
    uint8_t drive;
    char dir[SWAP_DIR_SIZE];
    char logPath[SWAP_PATH_SIZE];    // empty: no log
    char logLine[SWAP_LINE_SIZE];    // after the date and time, before the reason
    uint8_t fossil;
    uint16_t fossilPort;             // DX of the FOSSIL calls
    uint16_t uartBase;               // 0: no port of the door's open
    uint8_t vector;
    uint32_t savedVector;
    uint16_t picMaskPort;
    uint8_t irqMaskBit;
    uint8_t irqWasMasked;
};

struct SwapStateRecord {
    SwapRecord record;
    uint8_t lastMedium;   // where the last shell's image went, SWAP_NONE when it stayed
};

extern SwapStateRecord SwapState;
inline void SwapReset() { ResetToZero(&SwapState, sizeof SwapState); }

// Runs the program (PlatSpawn's arguments and result) with the door swapped
// out when it can be; otherwise in memory, after a line on the local screen
// for each medium that failed. Returns only with the door whole again: an
// image that cannot come back ends the run (SwapResidentRun).
int SwapRunProgram(const char* path, const char* tail, int* dosError);

// The resident part (console/swapres.cpp), called on its own stack with
// the medium ready: writes the image (from there, so that the image holds
// the door's stack as it is while the door is out), shrinks the block,
// runs the record's program, grows the block back and reads the image in.
// Returns a SwapRunOutcome; the medium is still the record's to give back.
// When the block cannot grow back or the image cannot be read, it
// never returns: the medium is given back, the caller told, the port
// closed and its vector restored, the drive and directory put back, the
// line logged and shown, and the run ends with exit code 1.
int SwapResidentRun(SwapRecord* s);

#endif
