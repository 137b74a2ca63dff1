// What callers' terminals send around the keys they type, and what of it is
// typed: one table for line input and both chat modes, which must take a
// caller's keys alike. Each stream ends with Enter.
#ifndef TESTS_UNIT_CALLER_KEYS_H
#define TESTS_UNIT_CALLER_KEYS_H

#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace callerkeys {

const uint64_t kMs = 1000;

struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, std::string>> sends;   // microseconds from the start, bytes
    std::string typed;
};

inline const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"cursor keys, ESC [ and ESC O", {{0, "1\x1b[A2\x1b[D\x1bOB3\r"}}, "123"},
        {"parameters and a tilde", {{0, "\x1b[1;5C4\x1b[3~5\x1b[11~\r"}}, "45"},
        {"xterm's F5 and F1, and a modified F1", {{0, "\x1b[15~4\x1bOP5\x1bO2Q\r"}}, "45"},
        {"the Linux console's F1 and F5", {{0, "1\x1b[[A2\x1b[[E3\r"}}, "123"},
        {"a screen clear and a cursor move", {{0, "\x1b[2J\x1b[5;30HIN\x1b[DJ\x1b[A\r"}}, "INJ"},
        {"an ESC before anything else drops just the ESC", {{0, "\x1bg\x1b\x1b[Bh\r"}}, "gh"},
        {"a sequence in three reads", {{0, "6\x1b"}, {30 * kMs, "["}, {60 * kMs, "A7\r"}}, "67"},
        {"a sequence split 100 ms apart", {{0, "8\x1b["}, {100 * kMs, "C9\r"}}, "89"},
        {"a lone Esc, then text 10 s later", {{0, "\x1b"}, {10000 * kMs, "[hello\r"}}, "[hello"},
        {"a lone Esc, then [ and O typed a while later",
         {{0, "\x1b"}, {2000 * kMs, "[O"}, {3000 * kMs, "\x1b"}, {5000 * kMs, "O!\r"}}, "[OO!"},
        {"Alt-O, then a key 300 ms later", {{0, "\x1bO"}, {300 * kMs, "k\r"}}, "k"},
        {"Alt-[, then digits 300 ms later", {{0, "\x1b["}, {300 * kMs, "12\r"}}, "12"},
        {"a sequence cut short by a gap", {{0, "8\x1b[1"}, {2000 * kMs, "x\r"}}, "8x"},
        {"a control character inside a sequence ends it", {{0, "5\x1b[1\b6\r"}}, "6"},
        {"TAB and other control characters", {{0, "a\tb\x01\x0c\x0e" "c\r"}}, "abc"},
    };
    return cases;
}

}  // namespace callerkeys

#endif
