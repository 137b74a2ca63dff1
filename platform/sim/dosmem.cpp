// The simulated DOS's memory chain (int 21h 48h, 49h, 4Ah), file deletion
// (41h), and the end of a program that has given its memory back (4Ch).
#include "platform/sim/dosmem.h"

#include "platform/sim/devices.h"

#include "platform/doserror.h"
#include "platform/sim/dos.h"
#include "platform/sim/sim.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Free memory is never recorded: it is whatever gap lies between one block's end and the next
// block's control paragraph, so the address order of the block list is what allocate, free and
// resize depend on. Int 21h calls pass the fault countdown first and then change the list. Image
// check, program end and spawn compare the program block's present size with its loaded size to
// tell whether memory is given back. SimDosMemReset must run before the rest, as it creates the
// first two blocks.
enum { kArenaStart = 0x0EFF, kEnvironment = 0x0F00 };

// seg is the first usable paragraph; the control paragraph at seg - 1 is not counted in paras.
struct Block {
    uint16_t seg, paras;
};

struct MemState {
    std::vector<Block> blocks;   // in address order
    uint16_t doorLoadParas = SIM_DOOR_PARAS;
    uint16_t residentParas = SIM_DOOR_RESIDENT;
    bool swappable = true;
    uint32_t strayVectors = 0;
    uint32_t resizeCalls = 0;
    uint32_t failAt[3] = {};        // 48h, 49h, 4Ah
    uint16_t failError[3] = {};
};

MemState mem;

// The product repeats every 256 bytes; the shift sets 512-byte stretches apart. Address 0x10000
// gives 0x80 and 0x10200 gives 0x81, so data put back 512 bytes off shows.
uint8_t ImageByte(uint32_t linear) { return (uint8_t)(linear * 7 + (linear >> 9)); }

void Succeed(CpuRegs* r) { r->flags &= (uint16_t)~CPU_CARRY; }

void Fail(CpuRegs* r, uint16_t error) {
    r->eax = (r->eax & 0xFFFF0000u) | error;
    r->flags |= CPU_CARRY;
}

void SetBx(CpuRegs* r, uint16_t v) { r->ebx = (r->ebx & 0xFFFF0000u) | v; }

int FindBlock(uint16_t seg) {
    for (size_t i = 0; i < mem.blocks.size(); ++i)
        if (mem.blocks[i].seg == seg) return (int)i;
    return -1;
}

// The control paragraph of the block after block i, or the top.
uint16_t NextLimit(size_t i) {
    return i + 1 < mem.blocks.size() ? (uint16_t)(mem.blocks[i + 1].seg - 1) : (uint16_t)SIM_MEMORY_TOP;
}

// 0 once the block has been freed, so callers treat a freed block as a shrunk one.
uint16_t DoorParas() {
    int i = FindBlock(SIM_DOOR_PSP);
    return i < 0 ? 0 : mem.blocks[(size_t)i].paras;
}

void Allocate(CpuRegs* r) {
    uint16_t want = (uint16_t)r->ebx;
    uint16_t largest = 0;
    for (size_t i = 0; i < mem.blocks.size(); ++i) {
        uint16_t end = (uint16_t)(mem.blocks[i].seg + mem.blocks[i].paras);
        uint16_t gap = (uint16_t)(NextLimit(i) - end);
        // Without this skip, gap - 1 would wrap to 0xFFFF and satisfy any request.
        if (gap == 0) continue;
        uint16_t room = (uint16_t)(gap - 1);   // one paragraph for the new block's control
        if (room >= want) {
            // Inserting right after block i keeps address order. With the program shrunk to 0x110
            // paragraphs its end is 0x1110, so the new block starts at 0x1111 and its control
            // paragraph is 0x1110.
            mem.blocks.insert(mem.blocks.begin() + (long)i + 1, Block{(uint16_t)(end + 1), want});
            r->eax = (r->eax & 0xFFFF0000u) | (uint16_t)(end + 1);
            return Succeed(r);
        }
        if (room > largest) largest = room;
    }
    SetBx(r, largest);
    Fail(r, DOSERR_NO_MEMORY);
}

void Free(CpuRegs* r) {
    int i = FindBlock(r->es);
    if (i < 0) return Fail(r, DOSERR_BAD_BLOCK);
    // No merging is needed: dropping the entry joins its space to the gaps around it.
    mem.blocks.erase(mem.blocks.begin() + i);
    Succeed(r);
}

void Resize(CpuRegs* r) {
    ++mem.resizeCalls;
    int i = FindBlock(r->es);
    if (i < 0) return Fail(r, DOSERR_BAD_BLOCK);
    Block& b = mem.blocks[(size_t)i];
    uint16_t want = (uint16_t)r->ebx;
    // No paragraph is set aside here, unlike in Allocate, because the block already has its
    // control paragraph. With a neighbour at 0x1111, the block at 0x1000 can have at most 0x110.
    uint16_t most = (uint16_t)(NextLimit((size_t)i) - b.seg);
    if (want <= most) {
        b.paras = want;
        return Succeed(r);
    }
    b.paras = most;
    SetBx(r, most);
    Fail(r, DOSERR_NO_MEMORY);
}

// The injected failure of this call, or 0.
uint16_t InjectedError(uint8_t function) {
    if (function < 0x48 || function > 0x4A) return 0;
    int k = function - 0x48;
    // A count of 1 drops to 0 and fails this call; it then stays 0, so the fault fires once.
    if (!mem.failAt[k] || --mem.failAt[k] != 0) return 0;
    return mem.failError[k];
}

bool Int21(CpuRegs* r) {
    uint8_t function = RegHigh(r->eax);
    if (uint16_t error = InjectedError(function)) {
        // Resize is bypassed on an injected failure, so the call is counted here.
        if (function == 0x4A) ++mem.resizeCalls;
        Fail(r, error);
        return true;
    }
    switch (function) {
    case 0x48: Allocate(r); return true;
    case 0x49: Free(r); return true;
    case 0x4A: Resize(r); return true;
    default: return false;
    }
}

void FillImage() {
    uint8_t* m = SimMemory();
    uint32_t from = SimLinear(SIM_DOOR_PSP, 0), to = from + (uint32_t)mem.doorLoadParas * 16;
    for (uint32_t a = from; a < to; ++a) m[a] = ImageByte(a);
}

}  // namespace

bool SimDosMemService(CpuRegs* r) { return Int21(r); }

void SimDosMemEnd(uint8_t code) {
    // With its block still shrunk the program ends from its resident part:
    // no exit routines run.
    if (DoorParas() < mem.doorLoadParas) SimEndProcess(code);
}

void SimDosMemReset() {
    mem = MemState();
    // The size comes to 0xFF paragraphs, ending exactly at the program block's control paragraph,
    // so no gap is left between the two.
    mem.blocks.push_back(Block{kEnvironment, (uint16_t)(SIM_DOOR_PSP - 1 - kEnvironment)});
    mem.blocks.push_back(Block{SIM_DOOR_PSP, mem.doorLoadParas});
    FillImage();
}

uint16_t SimDosBlockParas(uint16_t seg) {
    int i = FindBlock(seg);
    return i < 0 ? 0 : mem.blocks[(size_t)i].paras;
}

uint16_t SimDosLargestFree() {
    CpuRegs r;
    CpuRegsClear(&r);
    // No gap below A000h can hold 0xFFFF paragraphs, so the request must fail and changes no
    // block. Calling Allocate directly also leaves a pending injected fault uncounted.
    r.ebx = 0xFFFF;
    Allocate(&r);
    return (uint16_t)r.ebx;
}

void SimDosSetDoorParas(uint16_t paras) {
    mem.doorLoadParas = paras;
    // Index 1 is the program's block only while the list is as reset left it. Both sizes change
    // together, or the program would look shrunk.
    mem.blocks[1].paras = paras;
    FillImage();
}

void SimDosSetSwappable(bool swappable) { mem.swappable = swappable; }
bool SimDosSwappable() { return mem.swappable; }
void SimDosSetResidentParas(uint16_t paras) { mem.residentParas = paras; }
uint16_t SimDosResidentParas() { return mem.residentParas; }

bool SimDosImageIntact() {
    if (DoorParas() != mem.doorLoadParas) return false;
    const uint8_t* m = SimMemory();
    uint32_t from = SimLinear(SIM_DOOR_PSP, 0), to = from + (uint32_t)mem.doorLoadParas * 16;
    for (uint32_t a = from; a < to; ++a)
        if (m[a] != ImageByte(a)) return false;
    return true;
}

uint32_t SimDosVectorsInto(uint16_t from, uint16_t to) {
    uint32_t n = 0;
    uint32_t lo = (uint32_t)from * 16, hi = (uint32_t)to * 16;
    for (int v = 0; v < 256; ++v) {
        uint32_t sv = VectorGet((uint8_t)v);
        uint32_t linear = SimLinear((uint16_t)(sv >> 16), (uint16_t)sv);
        // Zero vectors are skipped as unset. Comparing linear addresses counts a vector however
        // its segment and offset are split.
        if (sv && linear >= lo && linear < hi) ++n;
    }
    return n;
}

void SimDosNoteSpawn() {
    uint16_t now = DoorParas();
    // Counting comes before int 22h is set below, so a spawn sees the value left by an earlier
    // one: 1110h:0100h, set beside the full image, counts as stray if still there after a shrink
    // to 0x110 paragraphs.
    if (now < mem.doorLoadParas)
        mem.strayVectors += SimDosVectorsInto((uint16_t)(SIM_DOOR_PSP + now),
                                              (uint16_t)(SIM_DOOR_PSP + mem.doorLoadParas));
    uint8_t* m = SimMemory();
    for (size_t i = 0; i < mem.blocks.size(); ++i) {
        uint32_t from = SimLinear((uint16_t)(mem.blocks[i].seg + mem.blocks[i].paras), 0);
        uint32_t to = SimLinear(NextLimit(i), 0);
        // Stops short of the next control paragraph; adjoining blocks give an empty range.
        if (to > from) memset(m + from, 0xF6, to - from);
    }
    // DOS's exec points int 22h at the caller's return address, and the
    // program's end leaves it there: in the image when the program runs
    // beside it, in the part kept when it was swapped out.
    uint16_t at = now < mem.doorLoadParas ? (uint16_t)(SIM_DOOR_PSP + 0x10) : (uint16_t)(SIM_DOOR_PSP + mem.residentParas);
    VectorSet(0x22, (uint32_t)at << 16 | 0x0100);
}

uint32_t SimDosStrayVectors() { return mem.strayVectors; }

uint32_t SimDosResizeCalls() { return mem.resizeCalls; }

void SimDosMemFailNth(uint8_t function, uint32_t n, uint16_t dosError) {
    if (function < 0x48 || function > 0x4A) return;
    mem.failAt[function - 0x48] = n;
    mem.failError[function - 0x48] = dosError;
}
