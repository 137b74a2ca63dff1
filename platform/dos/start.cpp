// The dos build's program start and end: constructors, the argument list,
// exit routines, global destructors, the heap behind new and delete, and the
// report of a processor fault.
#include "platform/dos/dosrt.h"
#include "platform/dos/rtlib.h"
#include "platform/stream.h"

extern "C" {
// From the linker script.
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern void (*__fini_array_start[])();
extern void (*__fini_array_end[])();
extern char __heap_start[];
extern char __heap_end[];

uint16_t DosPsp;
void* __dso_handle;
}

namespace {

const int kMaxArgs = 16;
const int kMaxExitRoutines = 8;   // the door registers two
const int kMaxDestructors = 32;  // the host files are 15 of them

struct Destructor {
    void (*fn)(void*);
    void* object;
};

struct StartState {
    char tail[128];          // the command tail, split in place
    char programName[80];
    // One slot more than kMaxArgs, for the null pointer that ends the list.
    char* argv[kMaxArgs + 1];
    void (*exitRoutines[kMaxExitRoutines])();
    int exitCount;
    Destructor destructors[kMaxDestructors];
    int destructorCount;
    // A zero savedOpcode also means that nothing has been hooked yet; PlatVectorsRelease relies on
    // it.
    uint32_t savedDivide;    // vectors 0 and 6 as we found them
    uint32_t savedOpcode;
    bool faulted;
};

StartState start;

// argv[0]: the program's path, which DOS 3 and later put after the
// environment strings (a word count of 1, then the name).
void ReadProgramName() {
    const char* fallback = "VRLADOOR";
    RtStrcpy(start.programName, fallback);
    uint16_t env = FarRead16(DosPsp, 0x2C);
    if (!env) return;
    uint16_t off = 0;
    while (off < DOS_ENV_LIMIT && FarRead8(env, off)) off = DosEnvSkip(env, off);
    if (off >= DOS_ENV_LIMIT || FarRead16(env, off + 1) != 1) return;
    uint16_t n = DosFarString(env, (uint16_t)(off + 3), start.programName, sizeof start.programName);
    if (!n) RtStrcpy(start.programName, fallback);
}

int BuildArguments() {
    ReadProgramName();
    start.argv[0] = start.programName;
    int length = FarRead8(DosPsp, 0x80);
    // The tail takes up 127 bytes after its length byte in the PSP. The limit also leaves the one
    // spare byte in start.tail that RtSplitTail needs.
    if (length > 127) length = 127;
    FarReadBlock(DosPsp, 0x81, start.tail, 127);
    // At most 15 words are stored after the program name, so argc is at most 16 and the null below
    // still fits.
    int argc = 1 + RtSplitTail(start.tail, length, start.argv + 1, kMaxArgs - 1);
    start.argv[argc] = 0;
    return argc;
}

void HookFaultVectors() {
    // The old vectors must be read before PlatVectorsRehook, or our own handlers would be saved as
    // the ones to restore. Vectors 23h and 24h need no saving, because DOS restores them from the
    // PSP when the program ends.
    start.savedDivide = VectorGet(0);
    start.savedOpcode = VectorGet(6);
    PlatVectorsRehook();
    uint32_t cs = (uint32_t)DosCodeSegment() << 16;
    VectorSet(0x23, cs | (uint16_t)(uintptr_t)&DosBreakIgnore);
    VectorSet(0x24, cs | (uint16_t)(uintptr_t)&DosCriticalFail);
}

[[noreturn]] void Fatal(const char* text) {
    // Buffered output goes out first, so the message appears after it.
    StreamFlushAll();
    DosRawWrite(text);
    PlatExit(1);
}

}  // namespace

void DosRawWrite(const char* text) {
    CpuRegs r;
    CpuRegsClear(&r);
    // Function 40h writes to handle 1, standard output, without using the streams or the heap.
    r.eax = 0x4000;
    r.ebx = 1;
    r.ecx = RtStrlen(text);
    r.nearDx = (void*)text;
    CpuInterrupt(0x21, &r);
}

void PlatVectorsRelease() {
    if (!start.savedOpcode) return;
    VectorSet(0, start.savedDivide);
    VectorSet(6, start.savedOpcode);
}

void PlatVectorsRehook() {
    uint32_t cs = (uint32_t)DosCodeSegment() << 16;
    VectorSet(0, cs | (uint16_t)(uintptr_t)&DosFaultDivide);
    VectorSet(6, cs | (uint16_t)(uintptr_t)&DosFaultOpcode);
}

void DosTerminate(int code) {
    // The handlers lie in memory that DOS is about to free, so the vectors must stop pointing
    // there first. Only the low byte of code reaches DOS: 256 is reported as 0.
    PlatVectorsRelease();
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4C00 | (uint8_t)code;
    CpuInterrupt(0x21, &r);
    for (;;) CpuHalt();
}

extern "C" void DosStart() {
    HookFaultVectors();
    // The heap must be ready before the constructors run, since they may use new. ProgramReset
    // comes before them too, so it cannot wipe what they build.
    RtHeapInit(__heap_start, (size_t)(__heap_end - __heap_start));
    ProgramReset();
    for (void (**c)() = __init_array_start; c < __init_array_end; ++c) (*c)();
    int argc = BuildArguments();
    PlatExit(ProgramMain(argc, start.argv));
}

extern "C" void DosFault(int kind, uint32_t cs, uint32_t ip) {
    // A second fault, for instance in an exit routine run by Fatal, ends the program at once
    // instead of going through the shutdown again.
    if (start.faulted) DosTerminate(1);
    start.faulted = true;
    char line[64];
    snprintf(line, sizeof line, "%s at %04X:%04X; program ended.\r\n",
             kind == 0 ? "Divide error" : "Invalid instruction", (unsigned)cs, (unsigned)ip);
    Fatal(line);
}

void PlatAtExit(void (*routine)()) {
    if (start.exitCount == kMaxExitRoutines) Fatal("Too many exit routines.\r\n");
    start.exitRoutines[start.exitCount++] = routine;
}

extern "C" int __cxa_atexit(void (*fn)(void*), void* object, void*) {
    // A nonzero result tells the caller that the destructor was not registered.
    if (start.destructorCount == kMaxDestructors) return -1;
    start.destructors[start.destructorCount++] = {fn, object};
    return 0;
}

// Each count drops before its entry is called, so a routine that ends in PlatExit again continues
// with the remaining ones and is not run twice.
void PlatExit(int code) {
    while (start.exitCount) start.exitRoutines[--start.exitCount]();
    while (start.destructorCount) {
        Destructor d = start.destructors[--start.destructorCount];
        d.fn(d.object);
    }
    for (void (**f)() = __fini_array_end; f > __fini_array_start;) (*--f)();
    // Comes after the destructors so that text they leave in the streams is still written.
    StreamFlushAll();
    DosTerminate(code);
}

// ---- new and delete over the heap -----------------------------------------------

void* operator new(size_t size) {
    void* p = RtHeapAlloc(size);
    // Fatal does not return, so callers of new never see a null pointer.
    if (!p) Fatal("Out of memory.\r\n");
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { RtHeapFree(p); }
void operator delete[](void* p) noexcept { RtHeapFree(p); }
void operator delete(void* p, size_t) noexcept { RtHeapFree(p); }
void operator delete[](void* p, size_t) noexcept { RtHeapFree(p); }
