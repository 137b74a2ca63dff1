// RTCHECK.EXE: the dos build's runtime at work under DOS. Prints one line
// per check for the DOSBox test to compare. Modes (first argument):
// none or words: the whole run, exit code 7; CHILD: the program spawned by
// the whole run, exit code 42 after a few ticks; UD2 and DIV0: a processor
// fault, NOMEM: a new larger than the heap, each after the exit routines
// were registered; EXIT n: ends with code n.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/dos/rtlib.h"
#include "tests/dosbox/tools/rtcases.h"

extern char __heap_start[];
extern char __heap_end[];

namespace {

char constructed[64];

struct Witness {
    const char* name;
    explicit Witness(const char* n) : name(n) {
        strcat(constructed, " ");
        strcat(constructed, n);
    }
    ~Witness() { ConPrintf("destroyed %s\n", name); }
};

Witness first("first");
Witness second("second");

void ExitFirst() { ConPrintf("exit routine first\n"); }
void ExitSecond() { ConPrintf("exit routine second\n"); }

volatile uint32_t tickCount;
void TickBody() { ++tickCount; }

void PrintFormatted(const char* fmt, ...) {
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    ConPrintf("F %s\n", buf);
}

void PrintDivision(long long a, long long b) {
    // Through volatile copies, so that the compiler's helpers do the work.
    volatile long long va = a, vb = b;
    volatile unsigned long long ua = (unsigned long long)a, ub = (unsigned long long)b;
    long long q = va / vb, r = va % vb;
    unsigned long long uq = ua / ub, ur = ua % ub;
    ConPrintf("D %08lx%08lx %08lx%08lx %08lx%08lx %08lx%08lx\n",
              (unsigned long)((unsigned long long)q >> 32), (unsigned long)q,
              (unsigned long)((unsigned long long)r >> 32), (unsigned long)r,
              (unsigned long)(uq >> 32), (unsigned long)uq, (unsigned long)(ur >> 32),
              (unsigned long)ur);
}

uint32_t Churn(uint32_t n) {
    uint32_t acc = 0x12345678, other = 0x9ABCDEF0;
    for (uint32_t i = 0; i < n; ++i) {
        acc = acc * 1103515245u + 12345u + (other >> 7);
        other ^= acc << 3;
    }
    return acc ^ other;
}

void CheckInterrupts(const char* self) {
    uint32_t old = VectorGet(0x1C);
    IrqSetBody(TickBody);
    VectorSet(0x1C, IrqEntryAddress());
    // The tick handler runs between our instructions; the upper halves of
    // the registers must survive it.
    uint32_t n = 0, result = 0;
    while (tickCount < 3) result = Churn(n += 1000);
    CpuDisableInterrupts();
    uint32_t quiet = Churn(n);
    CpuEnableInterrupts();
    ConPrintf("irq %s\n", result == quiet ? "registers kept" : "registers changed");

    // A child runs on its own stack: our ticks then come with a foreign SS.
    StreamFlush(StreamStdout());
    uint32_t before = tickCount;
    int error = 0;
    int code = PlatSpawn(self, "CHILD", &error);
    ConPrintf("spawn exit %d error %d, ticks during child %s\n", code, error,
              tickCount - before >= 2 ? "counted" : "missing");
    VectorSet(0x1C, old);
    code = PlatSpawn("C:\\NOSUCH.EXE", "", &error);
    ConPrintf("spawn missing %d error %d\n", code, error);
}

void CheckFarMemory() {
    // Text video memory at B800:0100, also addressed as A811:FFF0 so that
    // the block runs past the end of that segment's 64 KB.
    const uint16_t seg = 0xA811, off = 0xFFF0;
    FarWriteBlock(seg, off, "0123456789ABCDEFGHIJ", 20);
    FarWrite16(seg, (uint16_t)(off + 14), 0x7A79);
    char back[21] = {};
    FarReadBlock(0xB800, 0x100, back, 20);
    bool ok = !memcmp(back, "0123456789ABCDyzGHIJ", 20) && FarRead16(seg, (uint16_t)(off + 14)) == 0x7A79 &&
              FarRead32(seg, (uint16_t)(off + 12)) == 0x7A794443u && FarRead8(0xB800, 0x113) == 'J';
    FarWrite8(0xB800, 0x10F, 'K');
    ok = ok && FarRead8(seg, 0xFFFF) == 'K';
    ConPrintf("far memory %s\n", ok ? "right" : "wrong");
}

void CheckTime() {
    uint32_t t0 = BiosTicks();
    DelayMs(250);
    uint32_t t1 = BiosTicks();
    CpuHalt();
    CpuHaltOs2Release();
    ConPrintf("delay %s\n", t1 - t0 >= 4 ? "long enough" : "short");
}

// Blocks sized from the heap the link gave (the door needs almost none).
void CheckHeap() {
    size_t size = (size_t)(__heap_end - __heap_start);
    size_t largest = RtHeapLargestFree();
    size_t unit = largest / 64;
    char* blocks[6];
    for (int i = 0; i < 6; ++i) blocks[i] = new char[unit * (i + 1)];
    int* one = new int(5);
    for (int i = 0; i < 6; i += 2) delete[] blocks[i];
    for (int i = 1; i < 6; i += 2) delete[] blocks[i];
    delete one;
    ConPrintf("heap %s\n", RtHeapLargestFree() == largest && largest + 32 >= size ? "whole again" : "lost");
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    if (argc > 1 && !strcmp(argv[1], "CHILD")) {
        DelayMs(200);
        ConPrintf("child ran\n");
        return 42;
    }
    if (argc > 2 && !strcmp(argv[1], "EXIT")) return atoi(argv[2]);
    PlatAtExit(ExitFirst);
    PlatAtExit(ExitSecond);
    if (argc > 1 && !strcmp(argv[1], "UD2")) asm volatile("ud2");
    if (argc > 1 && !strcmp(argv[1], "NOMEM")) {
        char* big = new char[60000];
        big[0] = 'x';
        ConPrintf("%c\n", big[0]);
    }
    if (argc > 1 && !strcmp(argv[1], "DIV0")) {
        volatile int zero = 0;
        ConPrintf("%d\n", 10 / zero);
    }
    ConPrintf("constructed%s\n", constructed);
    ConPrintf("argc %d\n", argc);
    for (int i = 0; i < argc; ++i) ConPrintf("argv %d <%s>\n", i, argv[i]);
#define RT_PRINT_FORMAT(...) PrintFormatted(__VA_ARGS__);
    RT_FORMAT_CASES(RT_PRINT_FORMAT)
#define RT_PRINT_DIVISION(a, b) PrintDivision(a, b);
    RT_DIVISION_CASES(RT_PRINT_DIVISION)
    const char* names[] = {"COMSPEC", "VRLATEST", "VRLATES", "MISSING"};
    for (const char* name : names) {
        const char* value = PlatGetEnv(name);
        ConPrintf("env %s=%s\n", name, value ? value : "(none)");
    }
    CheckHeap();
    CheckTime();
    CheckFarMemory();
    CheckInterrupts(argv[0]);
    return 7;
}
