// The field as lists: the lines a call comes in on, the callers' programs,
// the states a call passes through and the ways it ends, and the cells of
// the field table (tests/scenario/field_table_test.cpp) built from them.
// Each list is one table that the cells, their names and the printed grid
// all read.
#ifndef TESTS_SUPPORT_FIELD_CELLS_H
#define TESTS_SUPPORT_FIELD_CELLS_H

#include "platform/sim/serial.h"

#include <string>
#include <vector>

namespace field {

// ---- lines ----------------------------------------------------------------
enum LineKind { LOGON, LOGON_NODE, RATE_ZERO, SERIAL };
struct Line {
    const char* id;       // in the cell's gtest name
    const char* name;     // in the printed table
    LineKind kind;
    bool fossil;          // through the FOSSIL driver
    bool modem;           // a modem between the port and the caller
    SimHangUp hangUp;     // how this line's caller goes away
};
const Line kLines[] = {
    {"Local", "LOCAL", LOGON, false, false, SIM_HANGUP_MODEM},
    {"LocalNode3", "LOCAL 3", LOGON_NODE, false, false, SIM_HANGUP_MODEM},
    {"RateZero", "drop file, rate 0", RATE_ZERO, false, false, SIM_HANGUP_MODEM},
    {"UartNullmodem", "UART, nullmodem", SERIAL, false, false, SIM_HANGUP_NULLMODEM},
    {"UartModem", "UART, modem (ATQ1)", SERIAL, false, true, SIM_HANGUP_MODEM},
    {"UartModemResult", "UART, modem, result codes", SERIAL, false, true, SIM_HANGUP_MODEM_RESULT},
    {"FossilNullmodem", "FOSSIL, nullmodem", SERIAL, true, false, SIM_HANGUP_NULLMODEM},
    {"FossilModem", "FOSSIL, modem (ATQ1)", SERIAL, true, true, SIM_HANGUP_MODEM},
    {"FossilModemResult", "FOSSIL, modem, result codes", SERIAL, true, true, SIM_HANGUP_MODEM_RESULT},
};
const int kLineCount = sizeof kLines / sizeof kLines[0];
inline bool Remote(const Line& l) { return l.kind == SERIAL; }
inline bool Logon(const Line& l) { return l.kind == LOGON || l.kind == LOGON_NODE; }

// ---- callers' programs ------------------------------------------------------
// What a program sends for each key, as measured (notes: field behaviour).
// hostile: the caller types screen and modem commands, and the other
// nodes' records hold names made of them.
struct Caller {
    const char* id;
    const char* name;
    bool color;
    std::string enter, backspace, up, left, home, f1, f5, f12;
    bool hostile;
};
const Caller kCallers[] = {
    {"ColorXterm", "colour, xterm", true, "\r", "\x7f", "\x1b[A", "\x1b[D", "\x1b[H", "\x1bOP", "\x1b[15~",
     "\x1b[24~", false},
    {"PlainXterm", "plain, xterm", false, "\r", "\x7f", "\x1b[A", "\x1b[D", "\x1b[H", "\x1bOP", "\x1b[15~",
     "\x1b[24~", false},
    {"ColorTelnet", "colour, telnet (CR NUL)", true, std::string("\r\0", 2), "\x7f", "\x1b[A", "\x1b[D",
     "\x1b[1~", "\x1bOP", "\x1b[15~", "\x1b[24~", false},
    {"PlainTelnetLineMode", "plain, telnet line mode (CR LF)", false, "\r\n", "\b", "\x1b[A", "\x1b[D", "\x1b[1~",
     "\x1bOP", "\x1b[15~", "\x1b[24~", false},
    {"ColorLinuxConsole", "colour, Linux console", true, "\r", "\x7f", "\x1b[A", "\x1b[D", "\x1b[1~", "\x1b[[A",
     "\x1b[[E", "\x1b[24~", false},
    {"PlainLinuxConsole", "plain, Linux console", false, "\r", "\x7f", "\x1b[A", "\x1b[D", "\x1b[1~", "\x1b[[A",
     "\x1b[[E", "\x1b[24~", false},
    {"ColorVt100", "colour, VT100 (BS)", true, "\r", "\b", "\x1bOA", "\x1bOD", "\x1b[H", "\x1bOP", "\x1bOS",
     "\x1bOS", false},
    {"PlainNcLineMode", "plain, nc line mode (LF)", false, "\n", "\b", "\x1b[A", "\x1b[D", "\x1b[H", "\x1bOP",
     "\x1b[15~", "\x1b[24~", false},
    {"ColorHostile", "colour, hostile", true, "\r", "\x7f", "\x1b[A", "\x1b[D", "\x1b[H", "\x1bOP", "\x1b[15~",
     "\x1b[24~", true},
    {"PlainHostile", "plain, hostile", false, "\r\n", "\b", "\x1b[A", "\x1b[D", "\x1b[1~", "\x1b[[A", "\x1b[[E",
     "\x1b[24~", true},
};
const int kCallerCount = sizeof kCallers / sizeof kCallers[0];
// ---- states -----------------------------------------------------------------
enum StateKind { STARTUP, PROMPT, PAGE, GROUP, SYSOP_EDIT, EDIT, CHAT, SHELL, EXITING };
// DISK_ONCE: the first swap file cannot be made, so the first shell runs
// unswapped and a later one must swap again.
enum Medium { NO_SHELL, XMS, EMS, DISK, UNSWAPPED, DISK_ONCE };
struct State {
    const char* id;
    const char* name;
    StateKind kind;
    Medium medium;
};
const State kStates[] = {
    {"Startup", "start-up", STARTUP, NO_SHELL},
    {"Prompt", "roster prompt", PROMPT, NO_SHELL},
    {"Page", "page typed", PAGE, NO_SHELL},
    {"Group", "group chat typed", GROUP, NO_SHELL},
    {"SysopEdit", "sysop edits", SYSOP_EDIT, NO_SHELL},
    {"Edit", "caller edits", EDIT, NO_SHELL},
    {"Chat", "chat (F10)", CHAT, NO_SHELL},
    {"ShellXms", "shell, XMS", SHELL, XMS},
    {"ShellEms", "shell, EMS", SHELL, EMS},
    {"ShellDisk", "shell, disk", SHELL, DISK},
    {"ShellUnswapped", "shell, unswapped", SHELL, UNSWAPPED},
    {"Exit", "exit routine", EXITING, NO_SHELL},
    {"ShellDiskOnce", "shell, fails once", SHELL, DISK_ONCE},   // last: the cells before keep their callers
};
const int kStateCount = sizeof kStates / sizeof kStates[0];

// ---- endings ------------------------------------------------------------------
enum EndingKind { ANSWER, HANG_UP, TIME_LIMIT, INACTIVITY, F9, SECOND_ALT_D };
struct Ending {
    const char* id;
    const char* name;
    EndingKind kind;
};
const Ending kEndings[] = {
    {"Answer", "answer", ANSWER},         {"HangUp", "hang-up", HANG_UP},
    {"TimeLimit", "time limit", TIME_LIMIT}, {"Inactivity", "inactivity", INACTIVITY},
    {"F9", "F9", F9},                     {"SecondAltD", "2nd Alt-D", SECOND_ALT_D},
};
const int kEndingCount = sizeof kEndings / sizeof kEndings[0];

// Whether a line, state and ending make a call at all: a hang-up needs a
// line; a second Alt-D needs a first; the exit routine has no key wait left
// for a limit; a local logon's start-up is its name prompt, where the sysop
// keys but F6 do nothing yet.
inline bool Meaningful(const Line& l, const State& s, const Ending& e) {
    if (e.kind == HANG_UP && !Remote(l)) return false;
    if (e.kind == SECOND_ALT_D && s.kind != SHELL) return false;
    if (s.kind == EXITING && (e.kind == TIME_LIMIT || e.kind == INACTIVITY)) return false;
    if (s.kind == STARTUP && Remote(l)) return e.kind == ANSWER || e.kind == HANG_UP || e.kind == F9;
    if (s.kind == STARTUP) return e.kind == INACTIVITY || e.kind == TIME_LIMIT;
    return true;
}

// ---- cells ------------------------------------------------------------------
struct Cell {
    int line, caller, state, ending;
};

inline const char* CallerId(const Cell& c) { return Remote(kLines[c.line]) ? kCallers[c.caller].id : "Sysop"; }
inline std::string CellId(const Cell& c) {
    return std::string(kLines[c.line].id) + "_" + CallerId(c) + "_" + kStates[c.state].id + "_" +
           kEndings[c.ending].id;
}
inline std::string CellName(const Cell& c) {
    return std::string(kLines[c.line].name) + " x " +
           (Remote(kLines[c.line]) ? kCallers[c.caller].name : "the sysop") + " x " + kStates[c.state].name +
           " x " + kEndings[c.ending].name;
}

inline void AddOnce(std::vector<Cell>& cells, const Cell& cell) {
    for (const Cell& k : cells)
        if (CellId(k) == CellId(cell)) return;
    cells.push_back(cell);
}

// Every line meets every state and ending it can; the caller's program
// turns with the cell, so that each program meets each state on some line.
// Then every program once more through each state where its keys matter,
// on the UART's nullmodem line, ended by the answer; and a caller who has
// typed nothing but a choice on each line that can hang up, so that no
// other fault stands in front of the hang-up's.
inline std::vector<Cell> AllCells() {
    std::vector<Cell> cells;
    for (int l = 0; l < kLineCount; l++)
        for (int s = 0; s < kStateCount; s++)
            for (int e = 0; e < kEndingCount; e++)
                if (Meaningful(kLines[l], kStates[s], kEndings[e]))
                    cells.push_back({l, (l * 3 + s + e) % kCallerCount, s, e});
    for (int c = 0; c < kCallerCount; c++)
        for (int s = 0; s < kStateCount; s++)
            if (kStates[s].kind == EDIT || kStates[s].kind == CHAT) AddOnce(cells, {3, c, s, ANSWER});
    for (int l = 0; l < kLineCount; l++)
        for (int s = 0; s < kStateCount; s++)
            if (Remote(kLines[l]) &&
                (kStates[s].kind == PROMPT || kStates[s].kind == PAGE || kStates[s].kind == GROUP))
                AddOnce(cells, {l, 0, s, HANG_UP});
    return cells;
}

}  // namespace field

#endif
