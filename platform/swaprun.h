// The door swapped out while a program runs: the record the writing part
// (console/swap.cpp) fills in, and the run of the resident part that writes
// the image out, shrinks the block, runs the program, grows the block back
// and reads the image in.
//
// The resident part is machine code of its own: the dos build keeps it at
// the low end of the code segment in assembly (platform/dos/swaprun.S), where
// it runs with nothing of the door's but itself in memory; the simulated PC
// runs the same steps in C++ (platform/sim/swaprun.cpp).
#ifndef PLATFORM_SWAPRUN_H
#define PLATFORM_SWAPRUN_H

#include "platform/platform.h"

enum SwapMedium { SWAP_NONE, SWAP_XMS, SWAP_EMS, SWAP_FILE };

// What PlatSwappedRun did.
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
    SWAP_EMS_PAGE = 16384,
    SWAP_TOKEN_BYTES = 4     // the swap file's mark before the image
};

// Everything the resident part needs, filled in before the image goes out.
// The assembly reads it at fixed offsets (platform/dos/swaprec.h, checked
// at compile time): the words first, the texts after them.
struct SwapRecord {
    uint8_t medium;
    uint8_t drive;                   // the way out: the drive the door had
    uint16_t psp, blockParas, residentParas;
    uint32_t xmsEntry;
    uint16_t handle;                 // XMS or EMS handle
    uint16_t fileHandle;             // the swap file, open for the write
    uint16_t writeError;             // the driver's, manager's or DOS's
    uint16_t emsFrame;
    int16_t result, dosError;        // PlatSpawn's
    // The caller's line, closed on the way out.
    uint8_t fossil;
    uint8_t vector;
    uint16_t fossilPort;             // DX of the FOSSIL calls
    uint16_t uartBase;               // 0: no port of the door's open
    uint16_t picMaskPort;
    uint32_t savedVector;
    // This run's mark, the first 4 bytes of its swap file: an image whose
    // mark differs is another run's and is never read in.
    uint32_t token;
    uint8_t irqMaskBit;
    uint8_t irqWasMasked;
    char path[SWAP_PATH_SIZE];       // the swap file
    char program[SWAP_PROGRAM_SIZE]; // what runs, and its command tail
    char tail[SWAP_TAIL_SIZE];
    // The way out when the image cannot come back: the directory the door
    // had, the log, the line's text.
    char dir[SWAP_DIR_SIZE];
    char logPath[SWAP_PATH_SIZE];    // empty: no log
    char logLine[SWAP_LINE_SIZE];    // after the date and time, before the reason
};

uint32_t SwapImageBytes(const SwapRecord* s);
// Frees the XMS or EMS memory or deletes the swap file; medium SWAP_NONE.
void SwapGiveBack(SwapRecord* s);

// Runs the resident part on its own stack with the medium ready: writes
// the image (from there, so that the image holds the door's stack as it is
// while the door is out), shrinks the block, runs the record's program,
// grows the block back and reads the image in. Returns a SwapRunOutcome;
// the medium is still the record's to give back. The record comes back
// with writeError, result and dosError filled in.
// When the block cannot grow back or the image cannot be read (or the swap
// file's mark is not the record's token), it never
// returns: the medium is given back, the caller told, the port closed and
// its vector restored, the drive and directory put back, the line logged
// and shown, and the run ends with exit code 1. EMS keeps the page map
// other programs had: it is saved before each move and restored after.
int PlatSwappedRun(SwapRecord* s);

#endif
