// The platform seam on a real PC under DOS.
#include "platform/dos/dosrt.h"
#include "platform/dos/rtlib.h"
#include "platform/dos/swaprec.h"
#include "platform/swaprun.h"

extern "C" {
void (*DosIrqBody)();
}

extern "C" {
// crt0.S: the entry's own service while the image is out.
extern uint8_t DosStubActive;
extern uint8_t DosStubSlavePic;
extern uint16_t DosStubUart;
extern uint16_t DosStubRingHead;
extern uint16_t DosStubLost;
extern uint8_t DosStubRing[];
// The linker script: the resident part's end in the code segment.
extern char __stub_end[];
// swaprun.S: the resident part's run and its copy of the record.
extern SwapRecord DosSwapRecord;
int DosSwapRun();
}

// The assembly's offsets of the record's fields.
#define SWAP_FIELD_AT(field, offset) static_assert(__builtin_offsetof(SwapRecord, field) == offset, #field)
SWAP_FIELD_AT(medium, SR_MEDIUM);
SWAP_FIELD_AT(drive, SR_DRIVE);
SWAP_FIELD_AT(psp, SR_PSP);
SWAP_FIELD_AT(blockParas, SR_BLOCK_PARAS);
SWAP_FIELD_AT(residentParas, SR_RESIDENT_PARAS);
SWAP_FIELD_AT(xmsEntry, SR_XMS_ENTRY);
SWAP_FIELD_AT(handle, SR_HANDLE);
SWAP_FIELD_AT(fileHandle, SR_FILE_HANDLE);
SWAP_FIELD_AT(writeError, SR_WRITE_ERROR);
SWAP_FIELD_AT(emsFrame, SR_EMS_FRAME);
SWAP_FIELD_AT(result, SR_RESULT);
SWAP_FIELD_AT(dosError, SR_DOS_ERROR);
SWAP_FIELD_AT(fossil, SR_FOSSIL);
SWAP_FIELD_AT(vector, SR_VECTOR);
SWAP_FIELD_AT(fossilPort, SR_FOSSIL_PORT);
SWAP_FIELD_AT(uartBase, SR_UART_BASE);
SWAP_FIELD_AT(picMaskPort, SR_PIC_MASK_PORT);
SWAP_FIELD_AT(savedVector, SR_SAVED_VECTOR);
SWAP_FIELD_AT(token, SR_TOKEN);
SWAP_FIELD_AT(irqMaskBit, SR_IRQ_MASK_BIT);
SWAP_FIELD_AT(irqWasMasked, SR_IRQ_WAS_MASKED);
SWAP_FIELD_AT(path, SR_PATH);
SWAP_FIELD_AT(program, SR_PROGRAM);
SWAP_FIELD_AT(tail, SR_TAIL);
SWAP_FIELD_AT(dir, SR_DIR);
SWAP_FIELD_AT(logPath, SR_LOG_PATH);
SWAP_FIELD_AT(logLine, SR_LOG_LINE);
static_assert(sizeof(SwapRecord) == SR_SIZE, "the record's size");
static_assert(SWAP_XMS == SR_XMS && SWAP_EMS == SR_EMS && SWAP_FILE == SR_FILE, "the media");
static_assert(SWAP_RUN_NOT_SHRUNK == SR_RUN_NOT_SHRUNK && SWAP_RUN_BACK == SR_RUN_BACK &&
                  SWAP_RUN_WRITE_FAILED == SR_RUN_WRITE_FAILED,
              "the outcomes");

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

void CpuRegsClear(CpuRegs* regs) {
    volatile uint8_t* p = (volatile uint8_t*)regs;
    for (size_t i = 0; i < sizeof *regs; ++i) p[i] = 0;
}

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

uint16_t DosEnvSkip(uint16_t env, uint16_t offset) {
    while (offset < DOS_ENV_LIMIT && FarRead8(env, offset)) ++offset;
    return (uint16_t)(offset + 1);
}

uint16_t DosFarString(uint16_t segment, uint16_t offset, char* out, uint16_t size) {
    uint16_t n = 0;
    for (uint8_t c; n + 1u < size && (c = FarRead8(segment, (uint16_t)(offset + n))) != 0; ++n) out[n] = (char)c;
    out[n] = 0;
    return n;
}

const char* PlatGetEnv(const char* name) {
    uint16_t env = FarRead16(DosPsp, 0x2C);
    if (!env) return 0;
    for (uint16_t offset = 0; offset < DOS_ENV_LIMIT && FarRead8(env, offset); offset = DosEnvSkip(env, offset)) {
        if (EnvNameMatches(env, offset, name)) {
            DosFarString(env, (uint16_t)(offset + RtStrlen(name) + 1), environmentValue, sizeof environmentValue);
            return environmentValue;
        }
    }
    return 0;
}

// The block as DOS keeps it (its control paragraph's size word), the
// resident part as the linker script put it at the low end of the code.
bool PlatImageLayout(PlatImage* image) {
    image->psp = DosPsp;
    image->blockParas = FarRead16((uint16_t)(DosPsp - 1), 3);
    image->residentParas = (uint16_t)(0x10 + (uint16_t)(uintptr_t)__stub_end / 16);
    return true;
}

// The record goes to the resident part's copy, the run goes on the resident
// part's stack, and the record comes back with what the run filled in.
int PlatSwappedRun(SwapRecord* s) {
    uint16_t cs = DosCodeSegment();
    FarWriteBlock(cs, NearOffset(&DosSwapRecord), s, sizeof *s);
    int outcome = (int)DosResidentCall(DosSwapRun);
    FarReadBlock(cs, NearOffset(&DosSwapRecord), s, sizeof *s);
    return outcome;
}

static_assert(IRQ_STUB_RING == SR_STUB_RING && IRQ_STUB_RTS_AT == SR_STUB_RTS_AT, "the entry's ring");

void IrqStubStart(uint16_t uartBase, uint8_t slavePic) {
    uint16_t cs = DosCodeSegment();
    FarWrite16(cs, NearOffset(&DosStubUart), uartBase);
    FarWrite8(cs, NearOffset(&DosStubSlavePic), slavePic);
    FarWrite16(cs, NearOffset(&DosStubRingHead), 0);
    FarWrite16(cs, NearOffset(&DosStubLost), 0);
    FarWrite8(cs, NearOffset(&DosStubActive), 1);
}

uint16_t IrqStubStop(uint16_t* lost) {
    uint16_t cs = DosCodeSegment();
    FarWrite8(cs, NearOffset(&DosStubActive), 0);
    *lost = FarRead16(cs, NearOffset(&DosStubLost));
    return FarRead16(cs, NearOffset(&DosStubRingHead));
}

uint8_t IrqStubKept(uint16_t index) { return FarRead8(DosCodeSegment(), (uint16_t)(NearOffset(DosStubRing) + index)); }

int PlatSpawn(const char* path, const char* tail, int* dosError) {
    // The command tail as DOS wants it: a length byte, at most 126
    // characters and a CR.
    char line[128];
    size_t n = 0;
    while (n < 126 && tail[n]) {
        line[n + 1] = tail[n];
        ++n;
    }
    line[0] = (char)n;
    line[n + 1] = '\r';
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x6200;
    CpuInterrupt(0x21, &r);
    uint16_t psp = (uint16_t)r.ebx;
    uint16_t ds = DataSegment();
    uint16_t block[7] = {0,                                  // our environment
                         NearOffset(line), ds,
                         0x5C, psp,                          // our FCBs
                         0x6C, psp};
    uint32_t result = DosExec(path, block);
    if (result & 0x10000) {
        *dosError = (int)(result & 0xFFFF);
        return -1;
    }
    CpuRegsClear(&r);
    r.eax = 0x4D00;
    CpuInterrupt(0x21, &r);
    return RegLow(r.eax);
}
