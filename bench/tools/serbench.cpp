// SERBENCH.EXE CONFIG: output speed of the door kit. Starts like the door
// (DoorStart with the configuration and the caller's drop file), then sends
// LINES lines (environment SERBENCH_LINES, 750 without it) of two kinds of
// text, each kind four ways:
//   plain   78 characters and a line feed, as a menu sends them;
//   color   a roster row: three colour changes (DoorSetColor, as the roster
//           makes them) between a node number, a name and a status;
// and each kind
//   door    through DoorPuts and DoorSetColor (local screen and line, as
//           every door character goes),
//   raw     the same bytes straight through ComSendByte (line only),
//   local   the same bytes through LocalAnsiPut alone (local screen only),
// with the video BIOS calls of each counted by an int 10h hook
// (int10count.S). Then, unless SERBENCH_RECEIVE=0, it sends "RECV-READY"
// and takes what the caller sends back: letters A to Z over and over, until
// RECEIVE_BYTES came or the line was quiet for five seconds.
// Prints "name value" lines: per kind the bytes a line puts on the wire
// and the characters it hands to the output, per kind and way the time
// (the transmitter emptied before the clock stops) and the int 10h calls;
// for the receive the bytes taken, the breaks in the sequence and the time
// from the first byte to the last. Times are in clocks of the timer chip
// (1,193,182 a second): counter 0 runs in mode 2 meanwhile, so that its
// count falls evenly once a tick and can be read between the ticks.
#include "comm/com.h"
#include "door/door.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "screen/ansi.h"
#include "terminal/output.h"

extern "C" char Int10CountEntry[], Int10CountOld[], Int10CountAll[], Int10CountSet[], Int10CountGet[];

namespace {

enum { DEFAULT_LINES = 750, RECEIVE_BYTES = 30000, QUIET_TICKS = 91, LSR = 5, LSR_EMPTY = 0x40 };

// 78 characters and a line feed, which goes out as LF CR: 80 on the line.
const char kLine[] = "The door's own line of text, as a roster or a menu sends it to the caller.....\n";
static_assert(sizeof kLine - 1 == 79, "79 characters a line");

// A roster row: colour, text, colour, text, colour, text, line feed.
struct Piece {
    int16_t fg;
    const char* text;
};
const Piece kRosterRow[] = {{11, " 12 "},
                            {10, "  Caller On Node 12            "},
                            {15, "  Available for chat"}};

// The roster row as the bytes the line carries (LF still single).
char rosterBytes[160];

uint16_t codeSegment;
uint16_t Near(const char* label) { return (uint16_t)(uintptr_t)label; }

void HookVideo() {
    codeSegment = (uint16_t)(IrqEntryAddress() >> 16);
    uint32_t old = VectorGet(0x10);
    FarWrite16(codeSegment, Near(Int10CountOld), (uint16_t)old);
    FarWrite16(codeSegment, (uint16_t)(Near(Int10CountOld) + 2), (uint16_t)(old >> 16));
    VectorSet(0x10, ((uint32_t)codeSegment << 16) | Near(Int10CountEntry));
}

void UnhookVideo() {
    VectorSet(0x10, FarRead32(codeSegment, Near(Int10CountOld)));
}

struct VideoCalls {
    uint32_t all, set, get;
};

VideoCalls VideoCallsNow() {
    return {FarRead32(codeSegment, Near(Int10CountAll)), FarRead32(codeSegment, Near(Int10CountSet)),
            FarRead32(codeSegment, Near(Int10CountGet))};
}

void TimerMode(uint8_t command) {
    CpuDisableInterrupts();
    PortOut(0x43, command);
    PortOut(0x40, 0);
    PortOut(0x40, 0);
    CpuEnableInterrupts();
}

struct Instant {
    uint32_t ticks;
    uint16_t count;
};

Instant Now() {
    Instant t;
    do {
        t.ticks = BiosTicks();
        CpuDisableInterrupts();
        PortOut(0x43, 0x00);   // latch counter 0
        uint8_t low = PortIn(0x40);
        t.count = (uint16_t)(low | PortIn(0x40) << 8);
        CpuEnableInterrupts();
    } while (BiosTicks() != t.ticks);
    return t;
}

uint32_t ClocksSince(const Instant& start) {
    Instant now = Now();
    return (now.ticks - start.ticks) * 65536u + start.count - now.count;
}

void WaitTransmitterEmpty() {
    if (ComPortState.fossil || !ComPortState.open) return;
    uint32_t start = BiosTicks();
    while (!(PortIn((uint16_t)(ComPortState.basePort + LSR)) & LSR_EMPTY) && BiosTicks() - start < 18) {}
}

void MakeRosterBytes() {
    char* p = rosterBytes;
    for (const Piece& piece : kRosterRow) {
        char sequence[ANSI_COLOR_SIZE];
        AttrToAnsi(ColorAttr(piece.fg, 0), sequence);
        strcpy(p, sequence);
        p += strlen(p);
        strcpy(p, piece.text);
        p += strlen(p);
    }
    strcpy(p, "\n");
}

// Bytes on the wire for text given to the output: a line feed goes as two.
long WireBytes(const char* text) { return (long)strlen(text) + (strchr(text, '\n') ? 1 : 0); }

void SendPlainThroughDoor() { DoorPuts(kLine); }
void SendPlainRaw() { ComSendString(kLine), ComSendByte('\r'); }
void SendPlainLocal() { LocalAnsiPuts(kLine); }

void SendRosterThroughDoor() {
    for (const Piece& piece : kRosterRow) {
        DoorSetColor(piece.fg, 0);
        DoorPuts(piece.text);
    }
    DoorPuts("\n");
}
void SendRosterRaw() { ComSendString(rosterBytes), ComSendByte('\r'); }
void SendRosterLocal() { LocalAnsiPuts(rosterBytes); }

// Sends lines lines one way and prints its time and video calls.
void Measure(const char* name, void (*sendLine)(), long lines, bool line) {
    VideoCalls before = VideoCallsNow();
    Instant start = Now();
    for (long i = 0; i < lines; ++i) sendLine();
    if (line) WaitTransmitterEmpty();
    uint32_t clocks = ClocksSince(start);
    VideoCalls after = VideoCallsNow();
    ConPrintf("%s-clocks %lu\r\n%s-int10 %lu\r\n%s-int10-set %lu\r\n%s-int10-get %lu\r\n", name,
              (unsigned long)clocks, name, (unsigned long)(after.all - before.all), name,
              (unsigned long)(after.set - before.set), name, (unsigned long)(after.get - before.get));
}

void Receive() {
    int32_t taken = 0, breaks = 0;
    uint8_t expected = 'A';
    uint32_t last = BiosTicks(), clocks = 0;
    Instant first = Now();
    while (taken < RECEIVE_BYTES && BiosTicks() - last < QUIET_TICKS) {
        if (!ComCharReady()) continue;
        int16_t c = ComReceiveByte();
        if (c < 0) continue;
        last = BiosTicks();
        if (!taken) first = Now();
        clocks = ClocksSince(first);
        ++taken;
        if ((uint8_t)c != expected) ++breaks;
        expected = (uint8_t)((uint8_t)c == 'Z' ? 'A' : c + 1);
    }
    ConPrintf("receive-bytes %ld\r\nreceive-breaks %ld\r\nreceive-clocks %lu\r\n", (long)taken, (long)breaks,
              (unsigned long)clocks);
}

long EnvNumber(const char* name, long fallback) {
    const char* value = PlatGetEnv(name);
    return value && *value ? atol(value) : fallback;
}

}  // namespace

void ProgramReset() { KitReset(); }

int ProgramMain(int argc, char** argv) {
    DoorStart(argc, argv);
    long lines = EnvNumber("SERBENCH_LINES", DEFAULT_LINES);
    MakeRosterBytes();
    ConPrintf("fossil %d\r\nrate %ld\r\ncolor %d\r\nlines %ld\r\n", ComPortState.fossil,
              (long)(DoorContext.lockedBaudRate ? DoorContext.lockedBaudRate : DoorContext.baudRate),
              DoorContext.colorEnabled, lines);
    ConPrintf("plain-wire %ld\r\nplain-chars %ld\r\ncolor-wire %ld\r\ncolor-chars %ld\r\n", WireBytes(kLine),
              (long)strlen(kLine), WireBytes(rosterBytes), (long)strlen(rosterBytes));
    HookVideo();
    TimerMode(0x34);
    Measure("plain-door", SendPlainThroughDoor, lines, true);
    Measure("plain-raw", SendPlainRaw, lines, true);
    Measure("plain-local", SendPlainLocal, lines, false);
    Measure("color-door", SendRosterThroughDoor, lines, true);
    Measure("color-raw", SendRosterRaw, lines, true);
    Measure("color-local", SendRosterLocal, lines, false);
    UnhookVideo();
    if (EnvNumber("SERBENCH_RECEIVE", 1)) {
        DoorPuts("\nRECV-READY\n");
        Receive();
    }
    TimerMode(0x36);
    return 0;
}
