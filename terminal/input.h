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

// What the two sides sent last, so that the LF or NUL some terminals send
// after a CR is not taken for a key of its own.
struct InputStateRecord {
    int16_t lookahead;       // a caller's byte taken from the port, not yet returned; -1: none
    int16_t callerAfterCR;   // 1: the caller's last key was a CR
    int16_t localAfterCR;    // 1: the sysop's last key was a CR
    int16_t fromCaller;      // 1: the key DoorGetKey gave last came from the caller
};
extern InputStateRecord InputState;
void InputReset();   // back to the load values

// Waits for a key. Local keys: ASCII 1 to 255, or 256 + scan code for keys
// without one; the sysop keys are acted on and never returned. Bytes from
// the caller: 0 to 255, a DEL given as BS and a LF or NUL
// directly after a CR dropped. A waiting local key is served before the caller.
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

// A caller's key sequence (a cursor or function key: ESC [ ... final byte,
// ESC O final byte), fed one caller's key at a time with the sequence's
// state (0 at the start; 1 after ESC, 2 inside ESC [ or ESC O). Returns 1
// when k is part of a sequence and is dropped: the ESC, [ or O and every
// byte up to the final one (40h to 7Eh). An ESC followed by anything else
// drops just the ESC and leaves the key after it to the caller of this.
int16_t KeySequenceDrops(int16_t* state, int16_t k);

// Reads an edited line of at most size - 1 characters into buf and returns
// buf. Backspace edits, carriage return ends the line (echoed as a new
// line, not stored); a caller's key sequence is dropped whole; every other
// key is stored by its low byte.
char* DoorInputLine(char* buf, int16_t size);

// Whole minutes since the start time in DoorContext (one midnight crossing
// allowed for), and the time limit less those minutes (may be negative).
int16_t DoorTimeOn();
int16_t DoorTimeLeft();

// Appends the low byte of c and a NUL to s; the caller leaves room.
char* StrAppendChar(char* s, int16_t c);

#endif
