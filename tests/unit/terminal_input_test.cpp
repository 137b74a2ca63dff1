// Door input in virtual time: keys from both sides, the sysop keys inside a
// wait, and the three ways a wait ends the call.
#include "terminal/input.h"
#include "comm/com.h"
#include "console/status.h"
#include "door/door.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"
#include "tests/support/caller.h"
#include "tests/unit/caller_keys.h"
#include "tests/support/vterm_caller.h"
#include "screen/screen.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

const uint64_t kSecond = 1000000;

std::string snapshotAt90, snapshotAt150;

void SnapshotTimeOn(void* target) { *(std::string*)target = SimScreenRow(24).substr(65, 14); }

std::string Visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "<%02x>", c);
            out += hex;
        }
    }
    return out;
}

// What an echo leaves on a line: each "\\b \\b" takes the character before it back.
std::string PlainEcho(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes.compare(i, 3, "\b \b") == 0) {
            if (!out.empty()) out.pop_back();
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

// Runs in the death-test child once the program exits: one line telling
// when it ended, what the caller got and what the screen showed, for the
// parent to match.
void ReportExit(int code) {
    std::string screen = SimScreenText();
    for (char& c : screen)
        if (c == '\n') c = '|';
    SimAdvanceUs(20000);
    fprintf(stderr, "code=%d t=%llu at90=[%s] at150=[%s] expired=%d line=%s screen=%s\n", code,
            (unsigned long long)(SimNowUs() / kSecond), snapshotAt90.c_str(), snapshotAt150.c_str(),
            screen.find("expired") != std::string::npos, Visible(SimLineSent(1)).c_str(), screen.c_str());
}

// Every test runs on both kinds of 16550: one that raises the FIFO character
// time-out and one that never does (DOSBox's), whose bytes below the trigger
// level only the reader's own look in the UART brings in.
class TerminalInputTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        SimReset();
        SimUartSetCharacterTimeout(1, GetParam());
        ProgramReset();
        snapshotAt90.clear();
        snapshotAt150.clear();
        DoorCopyText(DoorContext.callerName, "ANNA LEE");
        ScreenFill(1, 1, 23, 80, ' ', 0x07);
        CursorMove(1, 1);
        DoorMarkStartTime();
        SimSetExitHook(ReportExit);
    }
    void TearDown() override { ComClose(); }

    static void ConnectCaller() { ConnectCom1Caller(); }

    static void Type(const std::string& text) {
        for (unsigned char c : text) SimKeyPush(SimAsciiKey(c));
    }

    static std::string LineBytes() {
        SimAdvanceUs(20000);
        return SimLineTakeSent(1);
    }
};

INSTANTIATE_TEST_SUITE_P(CharacterTimeout, TerminalInputTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Raised" : "NeverRaised");
                         });

TEST_P(TerminalInputTest, LocalKeyIsServedBeforeAWaitingCallerByte) {
    ConnectCaller();
    SimLineSend(1, "c");
    SimAdvanceUs(10000);
    ASSERT_EQ(ComCharReady(), 1);
    SimKeyPush(SimAsciiKey('k'));
    EXPECT_EQ(DoorGetKey(), 'k');
    EXPECT_EQ(DoorGetKey(), 'c');
}

TEST_P(TerminalInputTest, KeyValuesFromBothSides) {
    ConnectCaller();
    SimLineSendAt(1, 2 * kSecond, std::string("\0\xff", 2));
    EXPECT_EQ(DoorGetKey(), 0);   // a NUL from the caller is a key like any other
    EXPECT_EQ(DoorGetKey(), 255);
    SimKeyPush(SIMKEY_UP);
    SimKeyPush(SIMKEY_ESC);
    SimKeyPush(SIMKEY_F1);
    EXPECT_EQ(DoorGetKey(), 328);
    EXPECT_EQ(DoorGetKey(), 27);
    EXPECT_EQ(DoorGetKey(), 315);
}

TEST_P(TerminalInputTest, SysopKeyInAWaitIsActedOnAndNotReturned) {
    ConnectCaller();
    SimKeyPushAt(5 * kSecond, SIMKEY_F7);
    SimLineSendAt(1, 20 * kSecond, "x");
    EXPECT_EQ(DoorGetKey(), 'x');
    EXPECT_EQ(DoorContext.timeLimit, 65);
    EXPECT_EQ(SimScreenRow(25).substr(65, 14), "Time Left:  65");
}

// A waiting key is returned at once, even with the time used up: the limit
// is only tested while waiting.
TEST_P(TerminalInputTest, WaitingKeyIsReturnedWithoutATimeTest) {
    DoorContext.timeLimit = 0;
    Type("z");
    EXPECT_EQ(DoorGetKey(), 'z');
}

TEST_P(TerminalInputTest, ThreeIdleMinutesEndTheCall) {
    ConnectCaller();
    SimSchedule(90 * kSecond, SnapshotTimeOn, &snapshotAt90);
    SimSchedule(150 * kSecond, SnapshotTimeOn, &snapshotAt150);
    EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0),
                "code=0 t=18[0-9] at90=\\[Time On  :   1\\] at150=\\[Time On  :   2\\] expired=1 "
                "line=<1b>\\[0;1;33;40m<0a><0d>Keyboard input time has expired!<0a><0d> ");
}

// F7 at 150 s starts the count afresh: the call lasts another three minutes.
TEST_P(TerminalInputTest, SysopKeyRestartsTheInactivityCount) {
    ConnectCaller();
    SimKeyPushAt(150 * kSecond, SIMKEY_F7);
    EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0),
                "code=0 t=33[0-9] .*Keyboard input time has expired!.*Time Left:  60");
}

TEST_P(TerminalInputTest, LimitLoweredBelowTimeUsedEndsAtTheNextWait) {
    for (int32_t rate : {0, 19200}) {
        SCOPED_TRACE(rate);
        SetUp();
        if (rate) ConnectCaller();
        SimAdvanceUs(600 * kSecond);
        for (int i = 0; i < 11; ++i) SimKeyPush(SIMKEY_F6);   // 60 - 55 leaves 5 of 10 used
        EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0),
                    "code=0 t=60[01] .*Sorry, your time has expired!.*Time Left:  -5");
        ComClose();
    }
}

TEST_P(TerminalInputTest, CallerLineEndsTheCallWhenCarrierGoes) {
    ConnectCaller();
    SimSchedule(30 * kSecond, [](void*) { SimLineSetCarrier(1, false); }, nullptr);
    EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0), "code=0 t=30 .*expired=0 line= ");
}

// A modem that loses the line puts its result line (CR LF NO CARRIER CR
// LF) in the receive queue as carrier drops. Those bytes wake the wait, and
// the CR must not end the answer: at the bare prompt and after a typed
// "1", the call ends as on carrier loss, with nothing sent after the drop.
TEST_P(TerminalInputTest, HangUpWithTheModemsResultLineIsNoAnswer) {
    for (const char* typed : {"", "1"}) {
        SCOPED_TRACE(typed);
        SetUp();
        ConnectCaller();
        if (*typed) SimLineSendAt(1, kSecond, typed);
        SimSchedule(2 * kSecond, [](void*) {
            SimLineSetCarrier(1, false);
            SimLineSend(1, "\r\nNO CARRIER\r\n");
        }, nullptr);
        char buf[80];
        EXPECT_EXIT(DoorInputLine(buf, sizeof buf), ::testing::ExitedWithCode(0),
                    std::string("code=0 t=2 .*line=") + typed + " ");
        ComClose();
    }
}

// At the start of a wait carrier is tested before anything waiting is read.
TEST_P(TerminalInputTest, CarrierAlreadyLostEndsTheCallWithAByteWaiting) {
    ConnectCaller();
    SimLineSend(1, "x");
    SimAdvanceUs(10000);
    SimLineSetCarrier(1, false);
    EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0), "code=0 t=0 .*expired=0 line= ");
}

TEST_P(TerminalInputTest, TimeCountsAcrossMidnight) {
    SimSetWallClock(2026, 12, 21, 23, 58, 30);
    DoorMarkStartTime();
    SimAdvanceUs(5 * 60 * kSecond);
    EXPECT_EQ(DoorTimeOn(), 5);
    EXPECT_EQ(DoorTimeLeft(), 55);
}

TEST_P(TerminalInputTest, IdleLimitHoldsAcrossMidnight) {
    SimSetWallClock(2026, 12, 21, 23, 59, 0);
    DoorMarkStartTime();
    EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0),
                "code=0 t=18[0-9] .*Keyboard input time has expired!");
}

// Every pass of the wait tests carrier, then (once the tick count has
// moved) the clock, and only then gives the time slice away: carrier and
// the release are never skipped, the clock is looked at once a tick, and
// so the time limits hold to the tick without a DOS call on every look.
TEST_P(TerminalInputTest, EveryPassTestsInOrderAndReleasesTheSlice) {
    SimSetWindowsAnswer(0x03);
    ASSERT_EQ(DetectMultitasker(), MT_WINDOWS);
    ConnectCaller();
    SimKeyPushAt(3 * kSecond, SimAsciiKey('k'));
    SimTraceEnable(true);
    ASSERT_EQ(DoorGetKey(), 'k');
    int n;
    const SimTraceEntry* t = SimTrace(&n);
    std::vector<std::string> passes(1);
    for (int i = 0; i < n; ++i) {
        const SimTraceEntry& e = t[i];
        if (e.kind == 'I' && e.number == 0x16 && (e.value >> 8) == 0x01) passes.emplace_back();
        else if (e.kind == 'i' && e.number == 0x3FE) passes.back() += 'C';
        else if (e.kind == 'I' && e.number == 0x21 && (e.value >> 8) == 0x2C) passes.back() += 'T';
        else if (e.kind == 'I' && e.number == 0x2F && (e.value & 0xFFFF) == 0x1680) passes.back() += 'R';
    }
    // passes[0] precedes the first peek; after the last release come only
    // the looks that found the key (a key in the buffer is seen without a
    // BIOS call) and the reads of the key itself.
    while (passes.size() > 1 && passes.back().find('R') == std::string::npos) passes.pop_back();
    passes.back().erase(passes.back().rfind('R') + 1);
    ASSERT_GT(passes.size(), 10u);
    int clockPasses = 0;
    for (size_t i = 1; i < passes.size(); ++i) {
        const std::string& p = passes[i];
        ASSERT_GE(p.size(), 2u) << i;
        EXPECT_EQ(p.front(), 'C') << i << " " << p;
        EXPECT_EQ(p.back(), 'R') << i << " " << p;
        if (p.find('T') != std::string::npos) {
            EXPECT_EQ(p.find_first_not_of('C', 0), p.find('T')) << p;
            ++clockPasses;
        }
        EXPECT_EQ(std::count(p.begin(), p.end(), 'R'), 1) << i << " " << p;
    }
    // Three seconds are 54.6 ticks.
    EXPECT_GE(clockPasses, 53);
    EXPECT_LE(clockPasses, 56);
}

struct LineCase {
    const char* name;
    std::vector<uint16_t> keys;
    std::string fromCaller;
    int size;
    std::string line, sent;
    int startCol = 1;    // where the prompt left the cursor
    bool color = true;
};

std::vector<uint16_t> Keys(const std::string& text) {
    std::vector<uint16_t> keys;
    for (unsigned char c : text) keys.push_back(SimAsciiKey(c));
    return keys;
}

std::vector<uint16_t> Cat(std::vector<uint16_t> a, const std::vector<uint16_t>& b, const std::vector<uint16_t>& c) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

TEST_P(TerminalInputTest, InputLineCases) {
    const LineCase cases[] = {
        {"79 characters fill an 80-byte line", Keys(std::string(85, 'a') + "\r"), "", 80,
         std::string(79, 'a'), std::string(79, 'a') + "\n\r"},
        {"backspace on an empty line sends nothing", Keys("\ba\b\b\r"), "", 80, "", "a\b \b\n\r"},
        {"backspace makes room again", Keys("abc\bd\r"), "", 3, "ad", "ab\b \bd\n\r"},
        {"the sysop's extended keys and TAB are not typed",
         Cat(Keys("Jane Do"), {SIMKEY_UP, SIMKEY_DOWN, SIMKEY_LEFT, SIMKEY_RIGHT, SIMKEY_END, SIMKEY_PGUP,
                               SIMKEY_PGDN, SIMKEY_INSERT, SIMKEY_DELETE, SIMKEY_F1, SIMKEY_TAB},
             Keys("e\r")),
         "", 80, "Jane Doe", "Jane Doe\n\r"},
        {"control characters, Esc and DEL are not typed", Keys("\x1b\x01\x07\x0c\x7f\x1b[2Jx\r"), "", 80,
         "[2Jx", "[2Jx\n\r"},
        {"a TAB between two characters leaves the screens and the line alike", Keys("x\ty\b\b\b\r"), "", 80, "",
         "xy\b \b\b \b\n\r", 70},
        {"Ctrl-Enter (LF) alone ends the line", Keys("ab\ncd\r"), "", 80, "ab", "ab\n\r"},
        {"a LF alone from the caller ends the line", {}, "ab\ncd\r", 80, "ab", "ab\n\r"},
        {"a one-byte line takes nothing", Keys("abc\r"), "", 1, "", "\n\r"},
        {"the caller types too", {}, "hi\r", 80, "hi", "hi\n\r"},
        // Column 80 is never typed into: the next row is taken first, and
        // Backspace goes back up by a relative move.
        {"an echo that would fill column 80 starts the next row", Keys("abc\r"), "", 80, "abc", "ab\n\rc\n\r", 78},
        {"backspace across the end of the row", Keys("abc\b\bd\r"), "", 80, "ad",
         "ab\n\rc\b \b\x1b[A\x1b[78C \bd\n\r", 78},
        // Without colour the answer stops short of column 80.
        {"a plain terminal's answer ends at column 79", Keys("abcdef\b\bgh\r"), "", 80, "abgh",
         "abcd\b \b\b \bgh\n\r", 76, false},
        {"a plain answer that starts at column 80 starts on the next row", Keys("ab\b\r"), "", 80, "a",
         "\n\rab\b \b\n\r", 80, false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ConnectCaller();
        DoorContext.colorEnabled = c.color;
        CursorMove(1, c.startCol);
        for (uint16_t k : c.keys) SimKeyPush(k);
        if (!c.fromCaller.empty()) SimLineSendAt(1, kSecond, c.fromCaller);
        char buf[100];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(DoorInputLine(buf, (int16_t)c.size), buf);
        EXPECT_EQ(std::string(buf), c.line);
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
        EXPECT_EQ(LineBytes(), c.sent);
        ComClose();
    }
}

// The echo and erase of a line, on both screens, for every terminal
// profile: after a prompt that leaves the cursor at column 65, an answer
// typed past the end of the row and edited back across it, with and
// without colour, from the caller and from the sysop.
TEST_P(TerminalInputTest, EchoAndEraseLeaveBothScreensAlike) {
    const std::string prompt = "Select Node number (1-4), <G> for group chat, <ENTER> to quit: ";
    const struct {
        const char* name;
        std::string keys;
    } cases[] = {
        {"40 characters, then 30 backspaces", std::string(40, 'a') + std::string(30, '\b')},
        {"a row and a half, then back to the prompt", std::string(100, 'b') + std::string(120, '\b') + "c"},
        {"to the end of the row and one back", std::string(15, 'd') + "\b" + "e"},
    };
    for (int color : {1, 0})
        for (bool fromCaller : {true, false})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (color ? ", colour" : ", plain") +
                             (fromCaller ? ", the caller" : ", the sysop"));
                SetUp();
                ConnectCaller();
                DoorContext.colorEnabled = color;
                DoorPuts(prompt.c_str());
                if (fromCaller)
                    SimLineSendAt(1, kSecond, c.keys + "\r");
                else
                    Type(c.keys + "\r");
                char buf[160];
                DoorInputLine(buf, sizeof buf);
                DoorPuts("next");
                std::vector<std::string> rows;
                for (int r = 1; r <= 23; r++) rows.push_back(SimScreenRow(r));
                int row, col;
                SimVideoCursor(&row, &col);
                std::string sent = LineBytes();
                for (vtcaller::Profile p : vtcaller::kProfiles)
                    EXPECT_EQ("", vtcaller::Diff(rows, row, col, vtcaller::Render(p, sent))) << ProfileName(p);
                ComClose();
            }
}

// A caller's cursor and function keys come as sequences, which line input
// drops whole: nothing of them is stored or echoed (the table chat takes
// too). A sysop's key that comes between the bytes of a caller's sequence
// is typed.
TEST_P(TerminalInputTest, CallerKeySequencesAreDroppedWhole) {
    const uint64_t kMs = 1000;
    for (const callerkeys::Case& c : callerkeys::Cases()) {
        SCOPED_TRACE(c.name);
        SetUp();
        ConnectCaller();
        for (const auto& send : c.sends) SimLineSendAt(1, kSecond + send.first, send.second);
        char buf[80];
        DoorInputLine(buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.typed);
        std::string echo = LineBytes();
        EXPECT_EQ(PlainEcho(echo), c.typed + "\n\r") << Visible(echo);
        ComClose();
    }
    SetUp();
    ConnectCaller();
    SimLineSendAt(1, kSecond, "\x1b[");
    SimKeyPushAt(kSecond + 20 * kMs, SimAsciiKey('k'));
    SimLineSendAt(1, kSecond + 50 * kMs, "A\r");
    char buf[80];
    DoorInputLine(buf, sizeof buf);
    EXPECT_STREQ(buf, "k");
    EXPECT_EQ(LineBytes(), "k\n\r");
}

// The gap rule at the timer's grain: the bytes of ESC [ A up to three
// ticks apart are one key; four ticks after the byte before, the A is typed.
TEST(CallerKeyFilter, ASequenceHoldsAcrossThreeTicksAndNoMore) {
    for (uint32_t gap : {0u, 1u, 3u, 4u, 18u}) {
        SCOPED_TRACE(gap);
        CallerKeyFilter filter = {CKF_GROUND, 0};
        const uint32_t t = 1000;
        EXPECT_EQ(CallerKeyFilterDrops(&filter, KEY_ESC, t), 1);
        EXPECT_EQ(CallerKeyFilterDrops(&filter, '[', t + 1), 1);
        EXPECT_EQ(CallerKeyFilterDrops(&filter, 'A', t + 1 + gap), gap <= CALLER_SEQUENCE_GAP_TICKS);
        EXPECT_EQ(CallerKeyFilterDrops(&filter, 'A', t + 1 + gap), 0);
    }
}

// What terminals send for Enter and Backspace: every form gives the same
// lines and the same echo as a bare CR and BS. Three lines in a row, so a
// left-over byte of one Enter would start the next line.
TEST_P(TerminalInputTest, CallerEnterAndBackspaceEncodings) {
    const struct {
        const char* name;
        std::string enter, backspace;
    } cases[] = {
        {"CR", "\r", "\b"},
        {"CR LF", "\r\n", "\b"},
        {"CR NUL", std::string("\r\0", 2), "\b"},
        {"DEL", "\r", "\x7f"},
        {"CR LF and DEL", "\r\n", "\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ConnectCaller();
        const std::string& e = c.enter;
        SimLineSendAt(1, kSecond, "3" + c.backspace + "1" + e + "G" + e + e);
        char first[80], second[80], third[80];
        DoorInputLine(first, sizeof first);
        DoorInputLine(second, sizeof second);
        DoorInputLine(third, sizeof third);
        EXPECT_STREQ(first, "1");
        EXPECT_STREQ(second, "G");
        EXPECT_STREQ(third, "");
        EXPECT_EQ(LineBytes(), "3\b \b1\n\rG\n\r\n\r");
        ComClose();
    }
    // A LF or NUL that does not follow a CR is a key like any other, and
    // only the one byte right after a CR is taken for part of the Enter.
    SetUp();
    ConnectCaller();
    SimLineSendAt(1, kSecond, std::string("\n\0\r\n\n\r", 6));
    EXPECT_EQ(DoorGetKey(), 10);
    EXPECT_EQ(DoorGetKey(), 0);
    EXPECT_EQ(DoorGetKey(), 13);
    EXPECT_EQ(DoorGetKey(), 10);
    EXPECT_EQ(DoorGetKey(), 13);
    // The sysop's Enter followed by Ctrl-Enter (LF) is one Enter too.
    for (uint16_t k : {(uint16_t)SIMKEY_ENTER, SimAsciiKey('\n'), SimAsciiKey('a'), SimAsciiKey('\n')})
        SimKeyPush(k);
    EXPECT_EQ(DoorGetKey(), 13);
    EXPECT_EQ(DoorGetKey(), 'a');
    EXPECT_EQ(DoorGetKey(), 10);
}

TEST_P(TerminalInputTest, StrAppendChar) {
    char s[8] = "ab";
    EXPECT_EQ(StrAppendChar(s, 0x163), s);   // the low byte only
    EXPECT_STREQ(s, "abc");
}

}  // namespace
