// The platform seam on a real PC under DOS.
#include "platform/dos/dosrt.h"
#include "platform/dos/rtlib.h"

extern "C" {
void (*DosIrqBody)();
}

namespace {

uint16_t DataSegment() {
    uint16_t s;
    asm("movw %%ds, %0" : "=r"(s));
    return s;
}

uint16_t NearOffset(const void* p) { return (uint16_t)(uintptr_t)p; }

// Far accesses go through FS with the offset below 16, so that a word or a
// block never runs past the end of a 64 KB segment (a fault on a 386); the
// linear address is the same.
void Normalise(uint16_t* segment, uint16_t* offset) {
    *segment = (uint16_t)(*segment + (*offset >> 4));
    *offset &= 15;
}

// The value PlatGetEnv found last, read out of the environment block. The
// block itself stays where DOS put it: copying it whole would cost as much
// memory as the sysop's environment is large.
char environmentValue[256];

// Compares the variable name at env:offset with name; true when it is
// followed by "=".
bool EnvNameMatches(uint16_t env, uint16_t offset, const char* name) {
    for (; *name; ++name, ++offset)
        if (FarRead8(env, offset) != (uint8_t)*name) return false;
    return FarRead8(env, offset) == '=';
}

uint32_t TicksForMs(uint32_t ms) {
    // 18.2065 ticks a second, rounded up so that a wait is never short.
    if (ms < 0x100000) return (ms * 1821 + 99999) / 100000;
    return ms / 55 + 1;
}

void WaitTicks(uint32_t ticks) {
    uint32_t last = BiosTicks();
    uint32_t elapsed = 0;
    while (elapsed < ticks) {
        CpuHalt();
        uint32_t now = BiosTicks();
        elapsed += now >= last ? now - last : 1;  // the count restarts at midnight
        last = now;
    }
}

}  // namespace

uint16_t DosCodeSegment() {
    uint16_t s;
    asm("movw %%cs, %0" : "=r"(s));
    return s;
}

void CpuRegsClear(CpuRegs* regs) { RtMemset(regs, 0, sizeof *regs); }

// The near pointers of the registers become DS:DX, DS:SI and ES:DI.
static void LoadNearPointers(CpuRegs* regs) {
    uint16_t ds = DataSegment();
    if (regs->nearDx) {
        regs->edx = NearOffset(regs->nearDx);
        regs->ds = ds;
    }
    if (regs->nearSi) {
        regs->esi = NearOffset(regs->nearSi);
        regs->ds = ds;
    }
    if (regs->nearDi) {
        regs->edi = NearOffset(regs->nearDi);
        regs->es = ds;
    }
}

void CpuInterrupt(uint8_t number, CpuRegs* regs) {
    LoadNearPointers(regs);
    DosIntCall(FarRead32(0, (uint16_t)(number * 4)), regs);
}

void CpuFarCall(uint32_t segOffset, CpuRegs* regs) {
    LoadNearPointers(regs);
    DosFarCall(segOffset, regs);
}


uint32_t VectorGet(uint8_t number) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x3500 | number;
    CpuInterrupt(0x21, &r);
    return ((uint32_t)r.es << 16) | (uint16_t)r.ebx;
}

void VectorSet(uint8_t number, uint32_t segOffset) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x2500 | number;
    r.ds = (uint16_t)(segOffset >> 16);
    r.edx = (uint16_t)segOffset;
    CpuInterrupt(0x21, &r);
}

void IrqSetBody(void (*body)()) { DosIrqBody = body; }

uint32_t IrqEntryAddress() {
    return ((uint32_t)DosCodeSegment() << 16) | NearOffset((const void*)&DosIrqEntry);
}

// ---- far memory --------------------------------------------------------------

uint8_t FarRead8(uint16_t segment, uint16_t offset) {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                 : "=q"(v) : "r"(segment), "r"((uint32_t)offset) : "memory");
    return v;
}

uint16_t FarRead16(uint16_t segment, uint16_t offset) {
    Normalise(&segment, &offset);
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0"
                 : "=r"(v) : "r"(segment), "r"((uint32_t)offset) : "memory");
    return v;
}

uint32_t FarRead32(uint16_t segment, uint16_t offset) {
    Normalise(&segment, &offset);
    uint32_t v;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%k2), %0"
                 : "=r"(v) : "r"(segment), "r"((uint32_t)offset) : "memory");
    return v;
}

void FarWrite8(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %b1, %%fs:(%k2)"
                 : : "r"(segment), "q"(value), "r"((uint32_t)offset) : "memory");
}

// Blocks move four bytes a step (a screen row or a scroll is most of what
// they carry), the last one to three bytes singly.
void FarReadBlock(uint16_t segment, uint16_t offset, void* dst, uint16_t count) {
    Normalise(&segment, &offset);
    uint32_t n = count / 4u, rest = count % 4u, from = offset, to = NearOffset(dst);
    asm volatile("movw %w4, %%fs\n\trep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
                 "movl %3, %%ecx\n\trep movsb %%fs:(%%esi), %%es:(%%edi)"
                 : "+c"(n), "+S"(from), "+D"(to) : "r"(rest), "r"(segment) : "memory");
}

void FarWriteBlock(uint16_t segment, uint16_t offset, const void* src, uint16_t count) {
    Normalise(&segment, &offset);
    uint32_t n = count / 4u, rest = count % 4u, from = NearOffset(src), to = offset;
    asm volatile("pushw %%es\n\tmovw %w4, %%es\n\trep movsl (%%esi), %%es:(%%edi)\n\t"
                 "movl %3, %%ecx\n\trep movsb (%%esi), %%es:(%%edi)\n\tpopw %%es"
                 : "+c"(n), "+S"(from), "+D"(to) : "r"(rest), "r"(segment) : "memory");
}

void FarMoveDown(uint16_t segment, uint16_t from, uint16_t to, uint16_t count) {
    uint32_t n = count / 4u, rest = count % 4u, src = from, dst = to;
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w4, %%ds\n\tmovw %w4, %%es\n\t"
                 "rep movsl (%%esi), %%es:(%%edi)\n\tmovl %3, %%ecx\n\trep movsb (%%esi), %%es:(%%edi)\n\t"
                 "popw %%es\n\tpopw %%ds"
                 : "+c"(n), "+S"(src), "+D"(dst) : "r"(rest), "r"(segment) : "memory");
}

void FarFill16(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count) {
    Normalise(&segment, &offset);
    uint32_t n = count, to = offset;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosw %%ax, %%es:(%%edi)\n\tpopw %%es"
                 : "+c"(n), "+D"(to) : "a"(value), "r"(segment) : "memory");
}

void FarCopy(uint16_t toSegment, uint16_t toOffset, uint16_t fromSegment, uint16_t fromOffset,
             uint16_t count) {
    Normalise(&toSegment, &toOffset);
    Normalise(&fromSegment, &fromOffset);
    uint32_t n = count, src = fromOffset, dst = toOffset;
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%ds\n\tmovw %w4, %%es\n\t"
                 "rep movsb (%%esi), %%es:(%%edi)\n\tpopw %%es\n\tpopw %%ds"
                 : "+c"(n), "+S"(src), "+D"(dst) : "r"(fromSegment), "r"(toSegment) : "memory");
}

// ---- time ----------------------------------------------------------------------

uint32_t BiosTicks() { return FarRead32(0x40, 0x6C); }

void CpuHalt() { asm volatile("sti\n\thlt" : : : "memory"); }

void CpuHaltOs2Release() {
    // OS/2 reads DX:AX = 1 as the request to give up the rest of the slice.
    // Elsewhere the two bytes and the NOP decode as XOR AX, 90CAh.
    asm volatile("xorw %%dx, %%dx\n\tmovw $1, %%ax\n\tsti\n\thlt\n\t.byte 0x35, 0xCA\n\tnop"
                 : : : "eax", "edx", "cc", "memory");
}

void DelayMs(uint32_t milliseconds) { WaitTicks(TicksForMs(milliseconds)); }

void DelaySeconds(uint16_t seconds) { WaitTicks(((uint32_t)seconds * 182 + 9) / 10); }

// ---- environment and programs ---------------------------------------------------

const char* PlatGetEnv(const char* name) {
    uint16_t env = FarRead16(DosPsp, 0x2C);
    if (!env) return 0;
    uint16_t offset = 0;
    while (offset < 0x7FF0 && FarRead8(env, offset)) {
        if (EnvNameMatches(env, offset, name)) {
            offset += (uint16_t)RtStrlen(name) + 1;
            size_t n = 0;
            for (uint8_t c; n < sizeof environmentValue - 1 && (c = FarRead8(env, offset)); ++offset)
                environmentValue[n++] = (char)c;
            environmentValue[n] = 0;
            return environmentValue;
        }
        while (offset < 0x7FF0 && FarRead8(env, offset)) ++offset;
        ++offset;
    }
    return 0;
}

// The resident part that would hold the receive handler, its ring and the
// swap code is not in this build's layout yet: the shell runs with the
// program in memory.
bool PlatImageLayout(PlatImage* image) {
    (void)image;
    return false;
}

int PlatSpawn(const char* path, const char* tail, int* dosError) {
    // The command tail as DOS wants it: a length byte, at most 126
    // characters and a CR.
    char line[128];
    size_t n = RtStrlen(tail);
    if (n > 126) n = 126;
    line[0] = (char)n;
    RtMemcpy(line + 1, tail, n);
    line[n + 1] = '\r';
    uint16_t ds = DataSegment();
    uint16_t block[7] = {0,                                  // our environment
                         NearOffset(line), ds,
                         0x5C, DosPsp,                       // our FCBs
                         0x6C, DosPsp};
    uint32_t result = DosExec(path, block);
    if (result & 0x10000) {
        *dosError = (int)(result & 0xFFFF);
        return -1;
    }
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4D00;
    CpuInterrupt(0x21, &r);
    return RegLow(r.eax);
}
