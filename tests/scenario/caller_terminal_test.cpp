// Whole calls as today's callers' programs show them (tests/support/vterm_caller.h
// draws the caller's bytes in three terminal profiles, on 24 and 25 rows).
// At chosen moments of each call the rendered screen must show the sysop's
// rows 1 to 23, with the cursor in the same place.
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"

#include "platform/sim/runner/run.h"
#include "terminal/input.h"
#include "tests/support/vterm_caller.h"
#include "tools/installation.h"

namespace {

using vtcaller::ANSI_BBS;
using vtcaller::Profile;
using vtcaller::XTERM;
using vtcaller::XTERM_NO_WRAP;

const uint64_t kMs = 1000;
const uint64_t kSecond = 1000 * kMs;
const char* const kWhosOn = kSiteWhosOn;

// ---- the installation -------------------------------------------------------

// The four-node site (Bob on node 2 with COM1 at 19200); three nodes in
// use count as busy, so rules that keep Bob out refuse him. A larger
// system has its further nodes empty. The sysop's shell is there.
struct Site {
    SimTempDir dir;
    std::string whosOn;
    Site(bool color, int minutes, bool refused, int nodes = 4) {
        TestSite site;
        while ((int)site.nodes.size() < nodes) site.nodes.push_back({"", NS_AVAILABLE});
        site.config.maxNodes = std::to_string(nodes);
        site.config.full = "3";
        site.caller.color = color ? "Y" : "N";
        site.caller.minutes = minutes;
        if (refused) site.rules = "LEVEL=10,1-2\r\n";
        site.extra["COMMAND.COM"] = "shell";
        whosOn = site.WhosOn();
        site.WriteTo(dir);
    }
    std::string Record(int node) const { return RecordOf(dir.Read(kWhosOn), node); }
};

// ---- a call's script ------------------------------------------------------

// What happens at a moment of the call: the caller sends bytes, the sysop
// presses keys, or the test looks at both screens.
struct Step {
    uint64_t at;
    std::string caller;               // bytes from the caller
    std::vector<uint16_t> keys;       // the sysop's BIOS key words
    bool look = false;                // compare the screens here
    bool afterFormFeed = false;       // a plain caller's screen cleared by a form feed
};

Step Caller(uint64_t at, const std::string& bytes) { return {at, bytes, {}, false, false}; }
Step Sysop(uint64_t at, std::vector<uint16_t> keys) { return {at, "", std::move(keys), false, false}; }
Step SysopTypes(uint64_t at, const std::string& text) {
    std::vector<uint16_t> keys;
    for (unsigned char c : text) keys.push_back(c == '\r' ? (uint16_t)SIMKEY_ENTER : SimAsciiKey(c));
    return Sysop(at, keys);
}
Step Look(uint64_t at) { return {at, "", {}, true, false}; }
// A form feed is a line feed to an xterm-class terminal, and a plain
// caller gets no sequences: only the ANSI-BBS terminal has a screen to
// compare after it.
Step LookAfterFormFeed(uint64_t at) { return {at, "", {}, true, true}; }

const uint16_t kAltD = 0x2000;

// The local side of a look (vtcaller::LocalView), and whether the script
// had the caller's form feed before it.
struct LocalView : vtcaller::LocalView {
    bool afterFormFeed = false;   // set by the parent from the script
};

std::vector<vtcaller::LocalView> gViews;

void TakeLook(void*) { gViews.push_back(vtcaller::TakeLocalView()); }

int SpawnedShell(const char*, const char*, int*) { return 0; }

struct CallResult {
    SimRunResult run;
    std::string sent;
    std::vector<LocalView> views;
};

std::vector<Step> gSteps;

CallResult RunCall(const Site& site, const std::vector<Step>& steps) {
    SimRunSpec plan;
    plan.root = site.dir.path;
    plan.share = true;
    plan.args = {"NODE2.CFG"};
    gSteps = steps;
    plan.setup = [] {
        gViews.clear();
        SimSetSpawnHook(SpawnedShell);
        for (const Step& s : gSteps) {
            if (!s.caller.empty()) SimLineSendAt(1, s.at, s.caller);
            for (uint16_t k : s.keys) SimKeyPushAt(s.at, k);
            if (s.look) SimSchedule(s.at, TakeLook, nullptr);
        }
    };
    plan.collect = [](SimRunBlobs& blobs) {
        blobs["sent"] = SimLineSent(1);
        blobs["views"] = vtcaller::EncodeViews(gViews);
    };
    CallResult r;
    r.run = SimRun(plan);
    r.sent = r.run.Blob("sent");
    for (const vtcaller::LocalView& v : vtcaller::DecodeViews(r.run.Blob("views"))) r.views.push_back(LocalView{v});
    size_t look = 0;
    for (const Step& s : steps)
        if (s.look && look < r.views.size()) r.views[look++].afterFormFeed = s.afterFormFeed;
    return r;
}

// Every look of the call, on one profile.
void ExpectCallerSeesTheLocalScreen(const CallResult& r, Profile profile) {
    for (size_t i = 0; i < r.views.size(); i++) {
        const LocalView& local = r.views[i];
        if (local.afterFormFeed && profile.kind != ANSI_BBS) continue;
        vtcaller::View caller = vtcaller::Render(profile, r.sent.substr(0, local.sent));
        EXPECT_EQ("", vtcaller::Diff(local.rows, local.row, local.col, caller))
            << vtcaller::ProfileName(profile) << ", look " << i + 1 << " (local | caller)";
    }
}

// ---- whole calls on three terminals ---------------------------------------

// Each look comes when the door waits for a key, its output sent: a
// repaint of the window takes about a second at 19200 bit/s.

std::string Lines(const char* prefix, int first, int last) {
    std::string text;
    for (int n = first; n <= last; n++) text += prefix + std::to_string(n) + "\r";
    return text;
}

struct Scenario {
    const char* name;
    bool color;
    int minutes;
    bool refused;
    std::vector<Step> steps;
    int exitCode;
    int cursorBackAt = -1;   // the last look's cursor is where it was at this look
    int nodes = 4;           // 30: the roster scrolls both screens
};

TEST(CallerTerminal, EveryScenarioLooksTheSameOnTheCallersScreen) {
    const uint64_t s = kSecond;
    const Scenario scenarios[] = {
        {"roster", true, 30, false, {Look(s), Caller(2 * s, "\r"), Look(2 * s + s / 2)}, 2},
        {"refusal", true, 30, true, {Look(s / 2)}, 2},
        {"error and re-prompt", true, 30, false,
         {Caller(s, "9\r"), Look(s + s / 2), Caller(2 * s, "G\r"), Look(2 * s + s / 2)}, 0},
        {"error and re-prompt, plain text", false, 30, false,
         {Caller(s, "9\r"), Look(s + s / 2), Caller(2 * s, "\r")}, 2},
        {"page", true, 30, false, {Caller(s, "1\r"), Look(s + s / 2)}, 0},
        {"an answer edited back across the end of the row", true, 30, false,
         {Caller(s, std::string(18, 'x')), Caller(s + s / 4, "\b"), Look(s + s / 2), Caller(2 * s, "\b\x7fy"),
          Look(2 * s + s / 2), Caller(3 * s, "\r"), Look(3 * s + s / 2), Caller(4 * s, "\r")},
         2},
        // The prompt under the 30-node roster ends at column 64: 16 keys fill
        // the row, the 17th goes to the next one.
        {"a long answer and Backspace across the end of the row, after the roster scrolled", true, 30, false,
         {Look(s), Caller(s + s / 4, std::string(15, 'a')), Look(s + s / 2), Caller(2 * s, "bc"),
          Look(2 * s + s / 4), Caller(2 * s + s / 2, "\b"), Look(3 * s), Caller(3 * s + s / 4, "\b"),
          Look(3 * s + s / 2), Caller(4 * s, "\b\x7f"), Look(4 * s + s / 4), Caller(4 * s + s / 2, "xyz"),
          Look(5 * s), Caller(5 * s + s / 4, "\r"), Look(7 * s), Caller(8 * s, "\r")},
         2, -1, 30},
        {"split chat, typing from both sides", true, 30, false,
         {Sysop(s, {SIMKEY_F10}), Look(s + 200 * kMs), SysopTypes(s + 300 * kMs, "Hello there"),
          Look(s + 400 * kMs), Caller(s + 500 * kMs, "Hi sysop\x1b[A\t!\x1b[D\x1bOB"), Look(s + 600 * kMs),
          SysopTypes(s + 700 * kMs, "\rHow are you?"), Caller(s + 800 * kMs, "\r\nfine\x7f\x7fne\x07"),
          Look(s + 900 * kMs), Sysop(2 * s, {SIMKEY_ESC}), Caller(3 * s, "\r")},
         2},
        {"end of chat, after both halves scrolled", true, 30, false,
         {Caller(s, "9\r"), Look(s + s / 2), Sysop(2 * s, {SIMKEY_F10}),
          SysopTypes(2 * s + 100 * kMs, Lines("line ", 1, 12) + std::string(79, 'w') + "yz"),
          Caller(2 * s + 200 * kMs, Lines("c", 1, 11) + std::string(70, 'v') + " word" + std::string(10, 'u')),
          Look(2 * s + 900 * kMs), Sysop(3 * s, {SIMKEY_ESC}), Look(5 * s), Caller(6 * s, "\r")},
         2, 0},
        {"line chat", false, 30, false,
         {Caller(s, "9\r"), Look(s + s / 2), Sysop(2 * s, {SIMKEY_F10}), SysopTypes(2 * s + 100 * kMs, "Hello"),
          Look(2 * s + 200 * kMs), Caller(2 * s + 300 * kMs, "hi\r\x7f\x7fok\b\b\b\bx"), Look(2 * s + 400 * kMs),
          Sysop(3 * s, {SIMKEY_ESC}), LookAfterFormFeed(6 * s), Caller(7 * s, "\r")},
         2, 0},
        {"shell and return", true, 30, false,
         {Caller(s, "9\r"), Caller(2 * s, "12"), Look(2 * s + s / 2), Sysop(3 * s, {kAltD}), Look(5 * s),
          Caller(6 * s, "\b\b\r")},
         2, 0},
        {"shell and return, plain text", false, 30, false,
         {Caller(s, "9\r"), Caller(2 * s, "12"), Look(2 * s + s / 2), Sysop(3 * s, {kAltD}),
          LookAfterFormFeed(5 * s), Caller(6 * s, "\b\b\r")},
         2, 0},
        {"time expiry", true, 1, false, {Caller(s, "9\r"), Look(60 * s + s / 2)}, 0},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        Site site(sc.color, sc.minutes, sc.refused, sc.nodes);
        CallResult r = RunCall(site, sc.steps);
        ASSERT_TRUE(r.run.exited);
        EXPECT_EQ(sc.exitCode, r.run.exitCode);
        size_t looks = 0;
        for (const Step& step : sc.steps) looks += step.look;
        ASSERT_EQ(looks, r.views.size());
        for (Profile p : vtcaller::kProfiles) ExpectCallerSeesTheLocalScreen(r, p);
        if (sc.cursorBackAt >= 0) {
            const LocalView &then = r.views[sc.cursorBackAt], &now = r.views.back();
            EXPECT_EQ(then.row, now.row);
            EXPECT_EQ(then.col, now.col);
        }
    }
}

// ---- what callers' programs send for Enter and Backspace --------------------

struct Encoding {
    const char* name;
    std::string enter, backspace;
};
const Encoding kEncodings[] = {
    {"CR", "\r", "\b"},
    {"CR LF", "\r\n", "\b"},
    {"CR NUL", std::string("\r\0", 2), "\b"},
    {"DEL", "\r", "\x7f"},
    {"CR LF and DEL", "\r\n", "\x7f"},
};

// A choice refused, then "3", Backspace, "1" and Enter: node 1 is paged,
// and the caller's screen is the one a bare CR and BS give.
TEST(CallerTerminal, EnterAndBackspaceEncodingsAtTheRosterPrompt) {
    std::string baseline;
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        Site site(true, 30, false);
        CallResult r = RunCall(site, {Caller(1 * kSecond, "x" + e.enter), Caller(2 * kSecond, "3" + e.backspace + "1" + e.enter)});
        ASSERT_TRUE(r.run.exited);
        EXPECT_EQ(0, r.run.exitCode);
        std::string text = PlainText(r.sent);
        EXPECT_EQ(1, Count(text, "You must enter either a node number or G!"));
        EXPECT_NE(std::string::npos, text.find("3\b \b1\n\nANN will be notified you want to chat"));
        EXPECT_EQ(Marked(RecordOf(site.whosOn, 2), NS_CHATTING, 1), site.Record(2));
        EXPECT_EQ(Appended(RecordOf(site.whosOn, 1), "BOB on node 2 wants to chat!\n"), site.Record(1));
        if (baseline.empty()) baseline = r.sent;
        EXPECT_EQ(baseline, r.sent);
    }
}

// The caller types two lines in chat, with a Backspace: one Enter gives
// one new line, and both screens read the same as with a bare CR and BS.
TEST(CallerTerminal, EnterAndBackspaceEncodingsInChat) {
    for (bool color : {true, false}) {
        std::string baseline;
        std::vector<std::string> baselineRows;
        for (const Encoding& e : kEncodings) {
            SCOPED_TRACE(testing::Message() << (color ? "split screen, " : "line chat, ") << e.name);
            Site site(color, 30, false);
            CallResult r = RunCall(site, {Sysop(1 * kSecond, {SIMKEY_F10}),
                                          Caller(2 * kSecond, "ab" + e.enter + "cx" + e.backspace + "d" + e.enter),
                                          Look(3 * kSecond), Sysop(4 * kSecond, {SIMKEY_ESC}),
                                          Caller(5 * kSecond, e.enter)});
            ASSERT_TRUE(r.run.exited);
            EXPECT_EQ(2, r.run.exitCode);
            ASSERT_EQ(1u, r.views.size());
            const LocalView& v = r.views[0];
            if (color) {
                EXPECT_EQ("ab ", v.rows[11].substr(0, 3));
                EXPECT_EQ("cd ", v.rows[12].substr(0, 3));
                EXPECT_EQ(14, v.row);
                EXPECT_EQ(1, v.col);
            }
            if (baseline.empty()) {
                baseline = r.sent;
                baselineRows = v.rows;
            }
            EXPECT_EQ(baseline, r.sent);
            EXPECT_EQ(baselineRows, v.rows);
            for (Profile p : vtcaller::kProfiles) ExpectCallerSeesTheLocalScreen(r, p);
        }
    }
}

}  // namespace

namespace {

// Cursor keys at the roster prompt, one of them split across two reads:
// nothing of them reaches either screen or the choice, and node 1 is paged.
TEST(CallerTerminal, CursorKeysAtTheRosterPromptAreDropped) {
    Site site(true, 30, false);
    CallResult r = RunCall(site, {Caller(kSecond, "\x1b[A3\x1bOD\x7f\x1b["), Caller(kSecond + 30 * kMs, "C1\x1b[1;5B"),
                                  Look(kSecond + kSecond / 2), Caller(2 * kSecond, "\r")});
    ASSERT_TRUE(r.run.exited);
    EXPECT_EQ(0, r.run.exitCode);
    // Between the prompt in its colour and the answer's colour, just the echo.
    const std::string prompt = "to quit: \x1b[0;1;37;40m";
    size_t echo = r.sent.find(prompt);
    ASSERT_NE(std::string::npos, echo);
    echo += prompt.size();
    EXPECT_EQ("3\b \b1\n\r", r.sent.substr(echo, r.sent.find("\x1b[", echo) - echo));
    EXPECT_EQ(Marked(RecordOf(site.whosOn, 2), NS_CHATTING, 1), site.Record(2));
    for (Profile p : vtcaller::kProfiles) ExpectCallerSeesTheLocalScreen(r, p);
}

}  // namespace
