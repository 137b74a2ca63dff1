// The pieces of an in-process test that every kind shares: a caller on
// COM1, a program end that comes back to the test, and text as DOS's
// standard output stores it.
#ifndef TESTS_SUPPORT_CALLER_H
#define TESTS_SUPPORT_CALLER_H

#include "comm/com.h"
#include "door/door.h"
#include "platform/sim/serial.h"

#include <string>

// A caller on COM1 at 19200 bit/s through the built-in UART driver; what
// the opening sent is dropped.
inline void ConnectCom1Caller() {
    DoorContext.comPort = 1;
    DoorContext.baudRate = 19200;
    ComOpen(1);
    ComSetParams(19200, 8, 0, 1);
    SimLineTakeSent(1);
}

// The program's end as an exception (set with SimSetExitHook), so that a
// test goes on after the code under test ends the run.
struct ExitCalled {
    int code;
};

inline void ThrowOnExit(int code) { throw ExitCalled{code}; }

// Standard output is a text-mode stream: each new line reaches DOS as CR LF.
inline std::string Dos(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

#endif
