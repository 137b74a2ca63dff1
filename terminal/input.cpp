// Door input and the caller's time. The wait gives the processor away on
// every pass: under a multitasker through ReleaseTimeSlice, on plain DOS by
// halting until the next interrupt (with a FOSSIL driver once the caller's
// line has been quiet for a moment, and by polling while the caller types).
#include "terminal/input.h"

#include "comm/com.h"
#include "console/upcalls.h"
#include "door/context.h"
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/dosserv.h"
#include "screen/screen.h"
#include "terminal/output.h"

static int32_t SecondsSinceMidnight() {
    DosTime now;
    DosGetTime(&now);
    return (int32_t)now.hour * 3600 + (int32_t)now.minute * 60 + now.second;
}

// Seconds from mark to now, allowing for one midnight crossing.
static int32_t SecondsSince(int32_t mark, int32_t now) {
    if (now < mark) now += SECONDS_PER_DAY;
    return now - mark;
}

int16_t DoorTimeOn() {
    int32_t start = (int32_t)DoorContext.startHour * 3600 + (int32_t)DoorContext.startMinute * 60 +
                    DoorContext.startSecond;
    return (int16_t)(SecondsSince(start, SecondsSinceMidnight()) / 60);
}

// Worked in 32 bits so a very low limit stays negative instead of wrapping.
int16_t DoorTimeLeft() {
    int32_t left = (int32_t)DoorContext.timeLimit - DoorTimeOn();
    return (int16_t)(left < -32768 ? -32768 : left);
}

char* StrAppendChar(char* s, int16_t c) {
    size_t n = strlen(s);
    s[n] = (char)c;
    s[n + 1] = 0;
    return s;
}

static void EndCallIfCarrierLost() {
    if (CallerConnected() && !ComCarrier()) PlatExit(0);
}

[[noreturn]] static void EndCallWith(const char* message) {
    DoorSetColor(14, 0);
    DoorPuts(message);
    DelaySeconds(1);
    PlatExit(0);
}

InputStateRecord InputState;

void InputReset() {
    ResetToZero(&InputState, sizeof InputState);
    InputState.lookahead = -1;
}

// Enter arrives as CR, CR LF or CR NUL depending on the caller's program;
// the byte after the CR is dropped here, so that it never starts the next
// answer. A DEL is what most terminals send for Backspace.
int16_t DoorCallerKeyReady() {
    if (InputState.lookahead >= 0) return 1;
    while (ComCharReady()) {
        int16_t byte = ComReceiveByte();
        bool endOfEnter = InputState.callerAfterCR && (byte == KEY_LF || byte == 0);
        InputState.callerAfterCR = 0;
        if (endOfEnter) continue;
        InputState.lookahead = byte;
        return 1;
    }
    return 0;
}

int16_t DoorCallerKey() {
    if (!DoorCallerKeyReady()) return -1;
    int16_t byte = InputState.lookahead;
    InputState.lookahead = -1;
    InputState.fromCaller = 1;
    InputState.callerAfterCR = byte == KEY_CR;
    InputState.inSequence = CallerKeyFilterDrops(&InputState.callerKeys, byte, BiosTicks());
    return byte == KEY_DEL ? (int16_t)KEY_BS : byte;
}

// A PC keyboard gives LF for Ctrl-Enter; directly after Enter it is taken
// for the same Enter, as from the caller.
int16_t DoorLocalKey() {
    int16_t key = LocalKeyDispatch();
    if (key == 0) return 0;
    InputState.fromCaller = 0;
    bool endOfEnter = InputState.localAfterCR && key == KEY_LF;
    InputState.localAfterCR = key == KEY_CR;
    return endOfEnter ? 0 : key;
}

static bool KeyWaiting() {
    return LocalKeyPeek() || (CallerConnected() && DoorCallerKeyReady());
}

// Halting needs every key and byte to come with an interrupt that ends the
// halt (local mode, or a line that has been quiet for a moment: while the
// caller types, the UART's FIFO and a FOSSIL driver may hold a byte back
// from its interrupt) and no multitasker to release to.
static bool IdleByHalt() { return MultitaskIdleByHalt() && ComIdleMayHalt(); }

// Halts until the next interrupt (a key, the caller's byte through the
// UART's handler or the FOSSIL driver's, the timer tick) unless a key has
// come. The BIOS's keyboard call looks first; it enables interrupts inside
// and returns with them enabled, so it cannot be part of the closed look.
// Then, with interrupts disabled, the looks that keep them so: the caller's
// side (with a FOSSIL driver, every request held at the controllers while
// it looks: see ComLookBegin) and the BIOS key buffer itself (a key that
// came after the BIOS call looked); CpuHalt enables them in the instruction
// before HLT, so an interrupt after the look ends the halt instead of being
// slept through. When the caller's side had to enable them (the driver took
// bytes from the UART itself, or returned with interrupts on) the pass does
// not halt, and the next one looks again.
static void HaltUnlessKeyWaiting() {
    if (LocalKeyPeek()) return;
    CpuDisableInterrupts();
    ComLookBegin();
    bool callerKey = CallerConnected() && DoorCallerKeyReady();
    ComLookEnd();
    if (callerKey || LocalKeyBuffered() || CpuInterruptsEnabled())
        CpuEnableInterrupts();
    else
        CpuHalt();
}

void DoorIdle() {
    if (IdleByHalt()) HaltUnlessKeyWaiting();
}

// One wait cycle: returns once a key from either side is waiting, or ends
// the call.
static void WaitForKey() {
    int32_t mark = SecondsSinceMidnight();
    uint32_t clockLookedAt = BiosTicks();
    int16_t idlePeriods = 0;
    while (!KeyWaiting()) {
        EndCallIfCarrierLost();
        // The clock moves once a tick: a wait that polls while the caller
        // types asks DOS for the time only then, not on every look.
        if (BiosTicks() != clockLookedAt) {
            clockLookedAt = BiosTicks();
            if (SecondsSince(mark, SecondsSinceMidnight()) > IDLE_PERIOD_SECONDS) {
                DrawStatusLine();
                mark = SecondsSinceMidnight();
                if (++idlePeriods >= IDLE_PERIODS_ALLOWED) EndCallWith("\nKeyboard input time has expired!\n");
            }
            if (DoorTimeLeft() < 1) EndCallWith("\nSorry, your time has expired!\n");
        }
        if (IdleByHalt())
            HaltUnlessKeyWaiting();
        else
            ReleaseTimeSlice();
    }
}

// What ended the wait may be a modem's own "NO CARRIER" after the caller
// hung up, whose CR is no Enter: carrier once more between the wake-up and
// the key.
int16_t DoorGetKey() {
    for (;;) {
        DrawStatusLineUnlessShown();
        EndCallIfCarrierLost();
        WaitForKey();
        EndCallIfCarrierLost();
        if (!LocalKeyPeek()) return DoorCallerKey();
        int16_t key = DoorLocalKey();
        if (key != 0) return key;
    }
}

static bool IsFinalByte(int16_t b) { return b >= 0x40 && b <= 0x7E; }
static bool IsParameterByte(int16_t b) { return b >= 0x20 && b <= 0x3F; }

// The Linux console's ESC [ [ letter is taken as a CSI whose first
// parameter byte is the second [.
int16_t CallerKeyFilterDrops(CallerKeyFilter* filter, int16_t byte, uint32_t now) {
    int16_t state = now - filter->lastTick > CALLER_SEQUENCE_GAP_TICKS ? (int16_t)CKF_GROUND : filter->state;
    filter->lastTick = now;
    int16_t next = CKF_GROUND;
    bool drops;
    if (byte == KEY_ESC) {
        next = CKF_ESCAPE;
        drops = true;
    } else if (state == CKF_ESCAPE) {
        next = byte == '[' ? CKF_CSI_FIRST : byte == 'O' ? CKF_PARAMETERS : CKF_GROUND;
        drops = next != CKF_GROUND;
    } else if (state != CKF_GROUND && (IsParameterByte(byte) || (state == CKF_CSI_FIRST && byte == '['))) {
        next = CKF_PARAMETERS;
        drops = true;
    } else {
        drops = state != CKF_GROUND && IsFinalByte(byte);
    }
    filter->state = next;
    return drops;
}

static bool IsCharacter(int16_t key) { return key >= ' ' && key < 256 && key != KEY_DEL; }

int16_t DoorTypedKey(int16_t key) {
    if (InputState.fromCaller && InputState.inSequence) return 0;
    if (key == KEY_LF) return KEY_CR;
    if (key == KEY_BS || key == KEY_CR || key == KEY_ESC || IsCharacter(key)) return key;
    return 0;
}

// Terminals leave the cursor at column 80 in three ways (held for the next
// character, wrapped at once, or kept with wrap off), and a Backspace or
// Enter after it then lands differently on each; the local display wraps
// at once. So an echo never goes into column 80. With colour a new line
// comes first, which every terminal and the local display take alike, and
// Backspace goes back up by relative moves only, so a caller's screen with
// more rows than the local window (or scrolled another way) stays right.
// Without colour there is no move up: the answer ends at column 79, and
// only an answer that starts at column 80 gets its new line first.
static bool EchoKey(int16_t key, size_t length) {
    if (CursorCol() == SCREEN_COLS) {
        if (!DoorContext.colorEnabled && length > 0) return false;
        DoorPutChar(10);
    }
    DoorPutChar((uint8_t)key);
    return true;
}

// At column 1 with text in the line, the last character stands in column
// 79 of the row above (EchoKey); that happens only with colour.
static void EraseLastEcho() {
    if (CursorCol() == 1)
        DoorPuts("\x1b[A\x1b[78C \b");
    else
        DoorPuts("\b \b");
}

char* DoorInputLine(char* buf, int16_t size) {
    if (size < 1) return buf;
    buf[0] = 0;
    for (;;) {
        int16_t key = DoorTypedKey(DoorGetKey());
        size_t length = strlen(buf);
        if (key == KEY_BS) {
            if (length == 0) continue;
            buf[length - 1] = 0;
            EraseLastEcho();
        } else if (key == KEY_CR) {
            DoorPutChar(10);
            return buf;
        } else if (key > KEY_ESC && length < (size_t)(size - 1) && EchoKey(key, length)) {
            StrAppendChar(buf, key);
        }
    }
}
