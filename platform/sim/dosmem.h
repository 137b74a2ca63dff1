// The simulated DOS's memory: the chain of memory blocks that int 21h 48h
// (allocate), 49h (free) and 4Ah (resize) work on, with the program's own
// block in it, and the checks a program that swaps itself out must pass.
//
// Conventional memory runs from the environment block up to A000h. After
// reset it holds the program's environment and then its block at
// SIM_DOOR_PSP (the PSP and the loaded image), the rest free. Each block
// has its control paragraph just below it, so a block allocated after a
// shrink starts one paragraph above the shrunk block's end and stops it
// from growing back. A resize as DOS does it: a shrink always works; a
// grow takes the free paragraphs that follow, and when they are too few it
// fails with error 8 and BX = the largest size the block can have, having
// made the block that large (DOS 2.1 to 6 do). Allocate is first fit and
// fails with error 8 and BX = the largest free run; a segment that starts
// no block fails with error 9.
//
// The loaded image is filled with a pattern of its addresses, so a test can
// see whether every byte of it came back (SimDosImageIntact). Each program
// run (PlatSpawn) first writes over every free paragraph, as a program
// using that memory would, counts the vectors pointing into memory the
// program has given back since it loaded, and leaves int 22h pointing at
// the caller's return address, as DOS's exec does.
//
// int 21h 4Ch while the program's block is smaller than it was loaded ends
// the process without the program's exit routines, which would have to
// run from the memory it gave back.
#ifndef PLATFORM_SIM_DOSMEM_H
#define PLATFORM_SIM_DOSMEM_H

#include <stdint.h>

enum {
    SIM_DOOR_PSP = 0x1000,          // the program's block
    SIM_DOOR_PARAS = 0x12B9,        // its size as loaded: 76,688 bytes
    SIM_DOOR_RESIDENT = 0x110,      // PSP and 4 KB: what the program keeps when swapped out
    SIM_MEMORY_TOP = 0xA000         // the end of conventional memory
};

void SimDosMemReset();

// The size of the block at seg in paragraphs, or 0 when no block starts there.
uint16_t SimDosBlockParas(uint16_t seg);
// The largest block int 21h 48h would give now.
uint16_t SimDosLargestFree();
// Sets the program's block size as loaded (before anything else allocates).
void SimDosSetDoorParas(uint16_t paras);

// What PlatImageLayout reports: whether the program can swap itself out
// (on by default) and how many paragraphs it keeps.
void SimDosSetSwappable(bool swappable);
bool SimDosSwappable();
void SimDosSetResidentParas(uint16_t paras);
uint16_t SimDosResidentParas();

// Fails the nth call of int 21h function 48h, 49h or 4Ah from now (1: the
// next) with the DOS error given, changing nothing; n = 0 cancels.
void SimDosMemFailNth(uint8_t function, uint32_t n, uint16_t dosError);

// True when the program's block holds its loaded image again, byte for byte.
bool SimDosImageIntact();
// Called by PlatSpawn as a program starts.
void SimDosNoteSpawn();
// Vectors found pointing into memory the program had given back, summed
// over every program run since reset.
uint32_t SimDosStrayVectors();
// Counts the vectors pointing into paragraphs from..to-1 now.
uint32_t SimDosVectorsInto(uint16_t from, uint16_t to);

#endif
