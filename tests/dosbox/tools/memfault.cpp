// MEMFAULT.EXE: a resident tool for the DOSBox tests that makes the next
// XMS move or EMS map fail, so that a program's handling of a failed read
// of extended or expanded memory runs for real.
//   MEMFAULT        goes resident: hooks int 2Fh (4310h hands out its own
//                   XMS entry, which passes every call to the real driver)
//                   and, when an expanded memory manager is there, int 67h
//                   (every call passed on)
//   MEMFAULT XMS    arms the resident copy: the next XMS move (0Bh) gives
//                   AX 0, BL A7h
//   MEMFAULT EMS    arms it: the next EMS map (44h) gives AH 80h
//   MEMFAULT DISK   arms it: every create (3Ch, 5Bh) of a .SWP file fails
//                   with error 5, until MEMFAULT DISKOK
//   MEMFAULT CUT    arms it: the next file read (3Fh) gives half the bytes
//   MEMFAULT OTHER  arms it: the next file read's first byte is changed
//   MEMFAULT FREE   prints the free XMS (KB) and EMS (pages), for a batch
//                   file to compare before and after a program
// Arming asks the resident copy through a multiplex function of its own
// (int 2Fh AH DAh) and leaves nothing in memory. Exit code 1 when the
// resident copy is not there (or already is, for a second load).
#include "platform/emsprobe.h"
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "tests/dosbox/tools/resident.h"


extern "C" {
// memfaultentry.S: the block, on a paragraph of its own, and its handlers.
void MemFaultBlock();
void MemFaultInt2F();
void MemFaultXms();
void MemFaultInt67();
void MemFaultInt21();
}

namespace {

enum {
    MEMFAULT_MULTIPLEX = 0xDA,
    ARM_XMS = 0x01,
    ARM_EMS = 0x02,
    ARM_DISK = 0x04,
    ARM_CUT = 0x08,
    ARM_OTHER = 0x10,
    DISARM = 0x80,
    // The block's layout (memfaultentry.S).
    OLD_2F = 0x00,
    OLD_67 = 0x04,
    REAL_XMS = 0x12,
    OLD_21 = 0x16
};

uint16_t Offset(void (*label)()) { return (uint16_t)(uintptr_t)label; }

uint16_t CodeSegment() {
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

CpuRegs Multiplex(uint16_t ax) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = ax;
    CpuInterrupt(0x2F, &r);
    return r;
}

// The resident copy answers AL FFh; with AL 0 it only answers.
bool AskResident(uint8_t arm) { return RegLow(Multiplex((uint16_t)RegMake(MEMFAULT_MULTIPLEX, arm)).eax) == 0xFF; }

void FarWrite32(uint16_t seg, uint16_t offset, uint32_t value) {
    FarWrite16(seg, offset, (uint16_t)value);
    FarWrite16(seg, (uint16_t)(offset + 2), (uint16_t)(value >> 16));
}

// "XMS free 15296 KB, EMS free 512 pages", "none" for what is not there.
int PrintFree() {
    ConPuts("XMS free ");
    if (RegLow(Multiplex(0x4300).eax) == 0x80) {
        CpuRegs e = Multiplex(0x4310);
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = 0x0800;
        CpuFarCall(((uint32_t)e.es << 16) | (uint16_t)e.ebx, &r);
        ConPrintf("%u KB", (unsigned)(uint16_t)r.edx);
    } else {
        ConPuts("none");
    }
    ConPuts(", EMS free ");
    if (EmsPresent()) {
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = 0x4200;
        CpuInterrupt(0x67, &r);
        ConPrintf("%u pages\n", (unsigned)(uint16_t)r.ebx);
    } else {
        ConPuts("none\n");
    }
    return 0;
}

// The handlers run with CS at the block: their vectors name its paragraph.
int Install() {
    if (AskResident(0)) {
        ConPuts("MEMFAULT: already resident\n");
        return 1;
    }
    uint16_t block = Offset(MemFaultBlock);
    uint16_t seg = (uint16_t)(CodeSegment() + block / 16);
    uint32_t at = (uint32_t)seg << 16;
    bool xms = RegLow(Multiplex(0x4300).eax) == 0x80;
    if (xms) {
        CpuRegs r = Multiplex(0x4310);
        FarWrite32(seg, REAL_XMS, ((uint32_t)r.es << 16) | (uint16_t)r.ebx);
    }
    bool ems = EmsPresent();
    CpuDisableInterrupts();
    FarWrite32(seg, OLD_2F, VectorGet(0x2F));
    VectorSet(0x2F, at | (uint16_t)(Offset(MemFaultInt2F) - block));
    if (ems) {
        FarWrite32(seg, OLD_67, VectorGet(0x67));
        VectorSet(0x67, at | (uint16_t)(Offset(MemFaultInt67) - block));
    }
    FarWrite32(seg, OLD_21, VectorGet(0x21));
    VectorSet(0x21, at | (uint16_t)(Offset(MemFaultInt21) - block));
    CpuEnableInterrupts();
    ConPrintf("MEMFAULT resident: XMS %s, EMS %s\n", xms ? "hooked" : "absent", ems ? "hooked" : "absent");
    StreamFlushAll();
    StayResidentWhole();
    return 1;
}

uint8_t Upper(char c) { return (uint8_t)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

bool Named(const char* word, const char* name) {
    for (; *name; ++word, ++name)
        if (Upper(*word) != (uint8_t)*name) return false;
    return *word == 0;
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    if (argc == 1) return Install();
    if (argc == 2 && Named(argv[1], "FREE")) return PrintFree();
    const struct {
        const char* word;
        uint8_t arm;
        const char* said;
    } kWords[] = {
        {"XMS", ARM_XMS, "the next XMS move fails"},
        {"EMS", ARM_EMS, "the next EMS map fails"},
        {"DISK", ARM_DISK, "every swap file's create fails"},
        {"DISKOK", DISARM | ARM_DISK, "swap files are made again"},
        {"CUT", ARM_CUT, "the next file read comes short"},
        {"OTHER", ARM_OTHER, "the next file read's first byte changes"},
    };
    const char* said = nullptr;
    uint8_t arm = 0;
    for (const auto& w : kWords)
        if (argc == 2 && Named(argv[1], w.word)) {
            arm = w.arm;
            said = w.said;
        }
    if (!arm) {
        ConPuts("usage: MEMFAULT [XMS | EMS | DISK | DISKOK | CUT | OTHER | FREE]\n");
        return 1;
    }
    if (!AskResident(arm)) {
        ConPuts("MEMFAULT: not resident\n");
        return 1;
    }
    ConPrintf("MEMFAULT: %s\n", said);
    return 0;
}
