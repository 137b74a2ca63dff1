// Door input: every key comes through DoorGetKey, whose wait enforces the
// caller's time limit, the inactivity limit and carrier, and lets the sysop
// keys act. Ending the call from inside the wait goes through PlatExit(0).
#ifndef TERMINAL_INPUT_H
#define TERMINAL_INPUT_H

#include "platform/libc.h"

enum {
    IDLE_PERIOD_SECONDS = 60,  // a period ends once more than this has passed
    IDLE_PERIODS_ALLOWED = 3,  // the third idle period ends the call
    SECONDS_PER_DAY = 86400L
};

enum { KEY_BS = 8, KEY_LF = 10, KEY_CR = 13, KEY_ESC = 27, KEY_DEL = 127 };

// The caller's key filter. A terminal sends a cursor or function key as a
// sequence: CSI (ESC [, parameter bytes 20h to 3Fh, a final byte 40h to
// 7Eh; xterm's ESC [ 15 ~), SS3 (ESC O and a final byte, xterm's ESC O P)
// and the Linux console's ESC [ [ and one letter. The filter is fed every
// byte from the caller as it is read, so a sequence split across reads
// still parses; it drops the whole sequence, known or not. An ESC followed
// by anything else drops just the ESC. A C0 control, DEL or a byte of 80h
// and above inside a sequence ends it and is a key of its own.
enum CallerKeyFilterState {
    CKF_GROUND,      // between sequences
    CKF_ESCAPE,      // after ESC
    CKF_CSI_FIRST,   // after ESC [: a second [ here is the Linux console's
    CKF_PARAMETERS   // inside ESC [ ..., ESC [ [ or ESC O, up to the final byte
};

// A terminal writes one key's sequence in one piece: its bytes come back to
// back (33 ms apart at 300 bit/s, one packet over a network), while a
// person's next key comes later. So a byte that comes more than three timer
// ticks after the byte before it starts afresh: bytes less than 165 ms
// apart are one sequence, bytes more than 220 ms apart never are, and a
// lone Esc, Alt-O or Alt-[ followed by typing leaves the typing typed.
enum { CALLER_SEQUENCE_GAP_TICKS = 3 };

struct CallerKeyFilter {
    int16_t state;       // a CallerKeyFilterState
    uint32_t lastTick;   // BIOS tick when the byte before was fed
};

// Feeds one byte from the caller read at BIOS tick now; 1 when it belongs
// to a key sequence and is dropped.
int16_t CallerKeyFilterDrops(CallerKeyFilter* filter, int16_t byte, uint32_t now);

// What the two sides sent last, so that the LF or NUL some terminals send
// after a CR is not taken for a key of its own, and where the caller's
// last key stands in a key sequence.
struct InputStateRecord {
    int16_t lookahead;       // a caller's byte taken from the port, not yet returned; -1: none
    int16_t callerAfterCR;   // 1: the caller's last key was a CR
    int16_t localAfterCR;    // 1: the sysop's last key was a CR
    int16_t fromCaller;      // 1: the key DoorGetKey gave last came from the caller
    int16_t inSequence;      // 1: the caller's key DoorCallerKey gave last was part of a sequence
    CallerKeyFilter callerKeys;
};
extern InputStateRecord InputState;
void InputReset();   // back to the load values

// Waits for a key. Local keys: ASCII 1 to 255, or 256 + scan code for keys
// without one; the sysop keys are acted on and never returned. Bytes from
// the caller: 0 to 255, a DEL given as BS and a LF or NUL
// directly after a CR dropped. A waiting local key is served before the caller.
// Carrier is tested once the wait has found a key as well: what comes after
// a hang-up (a modem's NO CARRIER line) is never returned, the call ends.
int16_t DoorGetKey();

// One idle turn of a wait that polls both sides itself (sysop chat): on
// plain DOS it halts until the next interrupt unless a key is waiting, as
// DoorGetKey's wait does; elsewhere it returns at once.
void DoorIdle();

// The caller's side of DoorGetKey, without the wait: 1 when a key from the
// caller is waiting (a LF or NUL right after a CR is dropped first), and
// the key itself (DEL given as BS; -1 when none is waiting).
int16_t DoorCallerKeyReady();
int16_t DoorCallerKey();
// The sysop's side: LocalKeyDispatch, with a LF right after a CR taken as
// part of that Enter; 0 for a sysop key acted on or a key dropped.
int16_t DoorLocalKey();

// The key DoorGetKey, DoorCallerKey or DoorLocalKey gave last, as line
// input and chat take it: a character of the PC set (20h to 7Eh, 80h to
// FFh), KEY_BS, KEY_CR (also for a LF alone, as some terminals send for
// Enter) or the sysop's KEY_ESC; 0 for every other key, which is not
// typed: the caller's key sequences, TAB and the other control
// characters, DEL from the sysop, NUL, and the sysop's extended keys.
int16_t DoorTypedKey(int16_t key);

// Reads an edited line of at most size - 1 characters into buf and returns
// buf. The keys are DoorTypedKey's: Backspace edits, Enter ends the line
// (echoed as a new line, not stored), a character is stored and echoed,
// the rest is ignored. Without colour the echo stays out of column 80: a
// key that would land there is ignored like one past the end of buf.
char* DoorInputLine(char* buf, int16_t size);

// Whole minutes since the start time in DoorContext (one midnight crossing
// allowed for), and the time limit less those minutes (may be negative).
int16_t DoorTimeOn();
int16_t DoorTimeLeft();

// Appends the low byte of c and a NUL to s; the caller leaves room.
char* StrAppendChar(char* s, int16_t c);

#endif
