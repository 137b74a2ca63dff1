// MEMPROBE.EXE: reads the DOS memory chain for the footprint figures.
//   MEMPROBE                 (run by the door's shell as C:\COMMAND.COM)
//                            writes the chain to MEMSHELL.TXT and returns;
//                            with MEMPROBE_ROUNDS=n in its environment it
//                            also sends a byte to COM1 as its first act
//                            (01h) and its last (02h), for the caller to
//                            time the door's swap out and back in by, and
//                            puts Alt-D in the BIOS keyboard buffer for
//                            the door's next shell until it has run n
//                            times (counted in ROUNDS.TXT)
//   MEMPROBE /K hhhh ...     puts keys (scan and ASCII code in hex, 2000 is
//                            Alt-D) in the BIOS keyboard buffer and ends
//   MEMPROBE /X text stack heap PROGRAM args...
//                            fills free memory with a pattern, runs PROGRAM,
//                            takes the chain on the first timer tick that
//                            finds text on the screen ('_' for a blank), and
//                            once PROGRAM has ended prints that chain, the
//                            ticks from the start to the text, and how much
//                            of PROGRAM's last `stack` bytes (its stack) and
//                            of the `heap` bytes under them it touched;
//                            and the timer-chip clocks (1,193,182 a second)
//                            spent in DOS file calls (int21time.S) up to the
//                            text and in the whole run.
// Output lines are "name value" pairs, and one "mcb" line per block:
// segment, owner, bytes, what it is.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/uartregs.h"
#include "tests/dosbox/tools/polledcom.h"

extern "C" char Int21TimeEntry[], Int21TimeOld[], Int21TimeClocks[], Int21TimeCalls[];

namespace {

const uint8_t kPattern = 0xE7;
enum { MAX_BLOCKS = 40, WATCH_MAX = 40 };

struct Block {
    uint16_t segment;   // of the block's first paragraph, after its header
    uint16_t owner;     // PSP; 0 free, 8 DOS
    uint32_t bytes;
    char name[9];
};

struct Chain {
    int count;
    Block blocks[MAX_BLOCKS];
};

uint16_t ownPsp;
uint16_t firstMcb;

uint16_t DosCall(uint32_t ax, CpuRegs* r) {
    CpuRegsClear(r);
    r->eax = ax;
    CpuInterrupt(0x21, r);
    return (uint16_t)r->eax;
}

void FindFirstMcb() {
    CpuRegs r;
    DosCall(0x6200, &r);
    ownPsp = (uint16_t)r.ebx;
    DosCall(0x5200, &r);   // list of lists at ES:BX; the first MCB just before it
    firstMcb = FarRead16(r.es, (uint16_t)(r.ebx - 2));
}

// Far memory reads only: safe from the timer tick while DOS is idle.
void ReadChain(Chain* c) {
    c->count = 0;
    uint16_t mcb = firstMcb;
    while (c->count < MAX_BLOCKS) {
        uint8_t kind = FarRead8(mcb, 0);
        if (kind != 'M' && kind != 'Z') break;
        Block& b = c->blocks[c->count++];
        b.segment = (uint16_t)(mcb + 1);
        b.owner = FarRead16(mcb, 1);
        uint16_t paras = FarRead16(mcb, 3);
        b.bytes = (uint32_t)paras * 16;
        for (int i = 0; i < 8; ++i) {
            uint8_t ch = FarRead8(mcb, (uint16_t)(8 + i));
            b.name[i] = ch >= ' ' && ch < 127 ? (char)ch : 0;
            if (!ch) break;
        }
        b.name[8] = 0;
        if (b.segment != b.owner) b.name[0] = 0;   // only a program's own block carries its name
        if (kind == 'Z') break;
        mcb = (uint16_t)(mcb + 1 + paras);
    }
}

// The program that owns a block: the one whose PSP names `parent` as its
// parent (the PSP's word at 16h); 0 when none does.
uint16_t ChildOf(const Chain& c, uint16_t parent) {
    for (int i = 0; i < c.count; ++i) {
        uint16_t owner = c.blocks[i].owner;
        if (owner > 8 && owner != parent && FarRead16(owner, 0x16) == parent) return owner;
    }
    return 0;
}

// door: the program the figures are about; me: this probe, standing in for
// whatever would run in its place.
void PrintChain(Stream* out, const char* prefix, const Chain& c, uint16_t door, uint16_t me) {
    uint32_t doorBlock = 0, doorOther = 0, freeBytes = 0, run = 0, largest = 0;
    for (int i = 0; i < c.count; ++i) {
        const Block& b = c.blocks[i];
        const char* what = b.owner == 0 ? "free" : b.owner == door ? (b.segment == door ? "door" : "door-env")
                         : b.owner == me ? (b.segment == me ? "probe" : "probe-env") : "other";
        StreamPrintf(out, "%smcb %04X %04X %lu %s %s\r\n", prefix, b.segment, b.owner,
                     (unsigned long)b.bytes, what, b.name);
        if (b.owner == door) (b.segment == door ? doorBlock : doorOther) += b.bytes;
        if (b.owner == 0) freeBytes += b.bytes;
        // What the probe stands in for could have: free blocks and its own,
        // side by side (16 bytes of header between two blocks count too).
        run = b.owner == 0 || b.owner == me ? run + b.bytes + (run ? 16 : 0) : 0;
        if (run > largest) largest = run;
    }
    StreamPrintf(out, "%sdoor-block %lu\r\n%sdoor-other %lu\r\n%sfree %lu\r\n%savailable %lu\r\n", prefix,
                 (unsigned long)doorBlock, prefix, (unsigned long)doorOther, prefix, (unsigned long)freeBytes,
                 prefix, (unsigned long)largest);
}

// Into the BIOS keyboard buffer: scan code high, ASCII code low.
void StuffKey(uint16_t key) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x0500;
    r.ecx = key;
    CpuInterrupt(0x16, &r);
}

// The door's port is left as the door set it (its receive interrupt on):
// the byte goes by polling the holding register, and is waited out, so it
// leaves the UART before whatever the door sends next.
void MarkLine(uint8_t marker) {
    PolledComSend(marker);
    PolledComDrain();
}

const uint8_t kShellStarted = 0x01, kShellEnding = 0x02;

// The shells run so far, this one counted, from ROUNDS.TXT.
long CountRound() {
    long done = 0;
    char line[16];
    if (Stream* in = StreamOpen("ROUNDS.TXT", "rb", 0)) {
        if (StreamReadLine(line, sizeof line, in)) done = atol(line);
        StreamClose(in);
    }
    ++done;
    if (Stream* out = StreamOpen("ROUNDS.TXT", "wb", 0)) {
        StreamPrintf(out, "%ld\r\n", done);
        StreamClose(out);
    }
    return done;
}

int AsShell() {
    const char* rounds = PlatGetEnv("MEMPROBE_ROUNDS");
    long wanted = rounds ? atol(rounds) : 0;
    if (wanted > 0) MarkLine(kShellStarted);
    FindFirstMcb();
    Chain c;
    ReadChain(&c);
    Stream* out = StreamOpen("MEMSHELL.TXT", "wb", 0);
    if (out) {
        PrintChain(out, "shell-", c, FarRead16(ownPsp, 0x16), ownPsp);
        StreamClose(out);
    }
    if (wanted > 0) {
        if (CountRound() < wanted) StuffKey(0x2000);   // Alt-D
        MarkLine(kShellEnding);
    }
    return out ? 0 : 1;
}

uint16_t Hex(const char* s) {
    uint16_t v = 0;
    for (; *s; ++s) {
        char ch = *s;
        int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
        if (d < 0) break;
        v = (uint16_t)(v * 16 + d);
    }
    return v;
}

int StuffKeys(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) StuffKey(Hex(argv[i]));
    return 0;
}

// ---- /X ----------------------------------------------------------------

char watch[WATCH_MAX];
int watchLength;
volatile int16_t seen;
uint32_t seenTicks, seenFileClocks, seenFileCalls;
Chain atWatch;
uint16_t codeSegment;

uint16_t Near(const char* label) { return (uint16_t)(uintptr_t)label; }
uint32_t FileClocks() { return FarRead32(codeSegment, Near(Int21TimeClocks)); }
uint32_t FileCalls() { return FarRead32(codeSegment, Near(Int21TimeCalls)); }

// Counter 0 in mode 2 (rate generator) with the BIOS's divisor of 65536:
// the tick rate stays, and the count falls evenly. Mode 3 on the way out.
void TimerMode(uint8_t command) {
    CpuDisableInterrupts();
    PortOut(0x43, command);
    PortOut(0x40, 0);
    PortOut(0x40, 0);
    CpuEnableInterrupts();
}

uint32_t HookFileCalls() {
    codeSegment = (uint16_t)(IrqEntryAddress() >> 16);
    uint32_t old = VectorGet(0x21);
    FarWrite16(codeSegment, Near(Int21TimeOld), (uint16_t)old);
    FarWrite16(codeSegment, (uint16_t)(Near(Int21TimeOld) + 2), (uint16_t)(old >> 16));
    TimerMode(0x34);
    VectorSet(0x21, ((uint32_t)codeSegment << 16) | Near(Int21TimeEntry));
    return old;
}

bool ScreenHolds() {
    for (uint16_t cell = 0; cell + watchLength <= 2000; ++cell) {
        int i = 0;
        while (i < watchLength && FarRead8(0xB800, (uint16_t)((cell + i) * 2)) == (uint8_t)watch[i]) ++i;
        if (i == watchLength) return true;
    }
    return false;
}

void Tick() {
    if (seen || !ScreenHolds()) return;
    seenTicks = BiosTicks();
    seenFileClocks = FileClocks();
    seenFileCalls = FileCalls();
    ReadChain(&atWatch);
    seen = 1;
}

uint16_t Allocate(uint16_t paras, CpuRegs* r) {
    CpuRegsClear(r);
    r->eax = 0x4800;
    r->ebx = paras;
    CpuInterrupt(0x21, r);
    return (uint16_t)r->eax;
}

void FillFreeMemory() {
    CpuRegs r;
    Allocate(0xFFFF, &r);   // fails, with the largest free block in BX
    uint16_t paras = (uint16_t)r.ebx;
    Allocate(paras, &r);
    if (r.flags & CPU_CARRY) return;
    uint16_t segment = (uint16_t)r.eax;
    uint8_t fill[256];
    for (int i = 0; i < 256; ++i) fill[i] = kPattern;
    for (uint16_t p = 0; p < paras; p = (uint16_t)(p + 16))
        FarWriteBlock((uint16_t)(segment + p), 0, fill, 256);
    CpuRegsClear(&r);
    r.eax = 0x4900;
    r.es = segment;
    CpuInterrupt(0x21, &r);
}

// Bytes of [offset, offset + size) in segment that no longer hold the
// pattern, counted from the end that fills first.
uint32_t Touched(uint16_t segment, uint32_t offset, uint32_t size, bool fromTop) {
    uint32_t untouched = 0;
    while (untouched < size) {
        uint32_t at = fromTop ? offset + size - 1 - untouched : offset + untouched;
        if (FarRead8(segment, (uint16_t)at) != kPattern) break;
        ++untouched;
    }
    return size - untouched;
}

// The PSP of the program we ran, still in memory after it ended: the first
// paragraph above ours that starts with int 20h and names us as parent.
uint16_t EndedChild() {
    for (uint16_t seg = (uint16_t)(ownPsp + FarRead16((uint16_t)(ownPsp - 1), 3)); seg < 0xA000; ++seg)
        if (FarRead16(seg, 0) == 0x20CD && FarRead16(seg, 0x16) == ownPsp) return seg;
    return 0;
}

int RunProgram(int argc, char** argv) {
    if (argc < 6) return 2;
    for (const char* s = argv[2]; *s && watchLength < WATCH_MAX; ++s) watch[watchLength++] = *s == '_' ? ' ' : *s;
    uint32_t stackBytes = (uint32_t)atol(argv[3]), heapBytes = (uint32_t)atol(argv[4]);
    const char* program = argv[5];
    char tail[128];
    tail[0] = 0;
    for (int i = 6; i < argc; ++i) {
        if (strlen(tail) + strlen(argv[i]) + 2 > sizeof tail) break;
        if (tail[0]) strcat(tail, " ");
        strcat(tail, argv[i]);
    }
    uint16_t header[16];
    Stream* exe = StreamOpen(program, "rb", 0);
    if (!exe || StreamRead(header, 2, 16, exe) != 16) return 3;
    StreamClose(exe);
    uint16_t codeParas = header[7], stackTop = header[8];

    FindFirstMcb();
    FillFreeMemory();
    uint32_t oldTick = VectorGet(0x1C);
    uint32_t oldDos = HookFileCalls();
    IrqSetBody(Tick);
    // The start to within a clock: the tick count, and the counter, which
    // falls from 65536 to the next tick.
    CpuDisableInterrupts();
    uint32_t start = BiosTicks();
    PortOut(0x43, 0x00);
    uint8_t low = PortIn(0x40);
    uint16_t startCount = (uint16_t)(low | PortIn(0x40) << 8);
    CpuEnableInterrupts();
    VectorSet(0x1C, IrqEntryAddress());
    int dosError = 0;
    int code = PlatSpawn(program, tail, &dosError);
    uint32_t end = BiosTicks();
    VectorSet(0x1C, oldTick);
    VectorSet(0x21, oldDos);
    TimerMode(0x36);

    // After the program's own output, which may end without a line end.
    ConPrintf("\r\nexit %d\r\nrun-ticks %lu\r\nfile-clocks %lu\r\nfile-calls %lu\r\n", code,
              (unsigned long)(end - start), (unsigned long)FileClocks(), (unsigned long)FileCalls());
    if (!seen) {
        ConPrintf("watch-seen 0\r\n");
    } else {
        // Seen at the tick that made the count seenTicks, and not at the one
        // before: that tick lies (seenTicks - start - 1) ticks and
        // startCount clocks after the start.
        ConPrintf("watch-upper-clocks %lu\r\n",
                  (unsigned long)((seenTicks - start - 1) * 65536u + (startCount ? startCount : 65536u)));
        ConPrintf("watch-seen 1\r\nwatch-ticks %lu\r\nwatch-file-clocks %lu\r\nwatch-file-calls %lu\r\n",
                  (unsigned long)(seenTicks - start), (unsigned long)seenFileClocks, (unsigned long)seenFileCalls);
        PrintChain(StreamStdout(), "watch-", atWatch, ChildOf(atWatch, ownPsp), ownPsp);
    }
    uint16_t door = EndedChild();
    if (door) {
        uint16_t data = (uint16_t)(door + 0x10 + codeParas);
        uint32_t stackBottom = stackTop - stackBytes;
        ConPrintf("stack-used %lu\r\nheap-used %lu\r\n",
                  (unsigned long)Touched(data, stackBottom, stackBytes, false),
                  (unsigned long)Touched(data, stackBottom - heapBytes, heapBytes, true));
    }
    return 0;
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    if (argc >= 2 && (strcmp(argv[1], "/K") == 0 || strcmp(argv[1], "/k") == 0)) return StuffKeys(argc, argv);
    if (argc >= 2 && (strcmp(argv[1], "/X") == 0 || strcmp(argv[1], "/x") == 0)) return RunProgram(argc, argv);
    return AsShell();
}
