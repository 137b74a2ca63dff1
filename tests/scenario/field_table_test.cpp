// The field as one table: every line a call comes in on, with the callers'
// programs, through every state of a call and every way it ends
// (tests/support/field_cells.h lists them), each cell a whole call on the
// simulated PC checked by the same rules:
//   - the exit code is the one the manual gives for that end;
//   - the node's own record ends as the manual says (a local logon's as it
//     was before the call), every other record unchanged or holding exactly
//     the notice sent to it, and none after a caller who has gone;
//   - at each look the caller's screen (libvterm, in all six terminal
//     profiles) shows the sysop's rows 1 to 23 and cursor, and the prompt
//     shows the answer as it will be taken;
//   - nothing the caller types or another node's record holds acts on
//     either screen or on a modem, and what was typed arrives;
//   - the call ends after its ending came and within the limits.
// Cells that fail today for a fault not mended yet are listed in kOpen
// with the fault's number: they run, must still fail, and print as open;
// one that passes fails the test until its entry is taken out.
// Each cell prints one "[ field    ]" line; tests/scenario/field_table.awk
// makes the grid of them (make field-table, part of make check).
#include "tests/support/doorway_fixture.h"
#include "tests/support/field_cells.h"
#include "tests/support/site.h"
#include "tests/support/vterm_caller.h"

#include "platform/sim/dosmem.h"
#include "platform/sim/ems.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/xms.h"

#include <map>
#include <set>

namespace {

using namespace field;

const uint64_t kMs = 1000;
const uint64_t kSecond = 1000 * kMs;
const char* const kWhosOn = kSiteWhosOn;

// Faults not mended on this branch yet: cell -> the faults it shows, by
// their numbers in the tracker's list of this table's findings:
//   1 a line ended after carrier loss (the modem's NO CARRIER) taken as an answer
//   2 the sysop's extended keys become letters at line prompts
//   3 a Tab at a line prompt echoed raw
//   4 a plain caller's sequences reach the sysop's screen in line chat
//   5 two policies for a caller's key sequences (a lone Esc in chat, the
//     Linux console's F1-F5, keys typed after a stray sequence start)
//   6 a plain caller's Backspace across the end of the row
//   7 a local logon's record outlives its run
//   8 what the caller types while the door is swapped out cut at 256 bytes
//  11 a run of '+' in a name reaches the modem as its escape
//  11-repaint the same in the roster as repainted after chat or the shell
//  12 a drop file's rate that is not a number makes a caller local
//  13 refusals at start-up not logged
//  14 the caller's screen not cleared before the first roster; numbers
//     cut in the start-up refusals
//  14-LF a lone LF (a terminal in line mode) does not end an answer
//  15 (not in that list yet) a FOSSIL driver that holds a byte while CTS
//     is low, as after a nullmodem hang-up, holds the door for ever: its
//     send has no budget on that path
//  16 (not in that list) line chat after a nullmodem hang-up: the sysop's
//     one key sends one byte, which the line takes and never sends, and
//     line chat has no limit, so the door waited for the sysop's next key
const std::map<std::string, std::string> kOpen = {};

// ---- the installation -----------------------------------------------------------

// Six nodes: ANN on 1, BOB on 2 (the caller's node), 3 free, DAN on 4, and
// two more callers on 5 and 6 whose names, for a hostile caller's cells,
// hold a modem escape and a screen command. A local logon takes node 1
// (free then) or 3.
const char kModemName[] = "AL+++ATH0 SMITH";
const char kScreenName[] = "\x1b[2JEVE";

struct Site {
    SimTempDir dir;
    std::string whosOn;
    int ownNode = 2;
    Site(const Line& line, const Caller& caller, const Ending& ending) {
        TestSite site;
        site.nodes.push_back({caller.hostile ? kModemName : "CAL SMITH", NS_AVAILABLE});
        site.nodes.push_back({caller.hostile ? kScreenName : "EVE", NS_NOT_AVAILABLE});
        site.config.maxNodes = "6";
        site.config.full = "6";
        if (line.kind == LOGON) {
            site.nodes[0] = {"", NS_AVAILABLE};
            ownNode = 1;
        }
        if (line.kind == LOGON_NODE) ownNode = 3;
        site.caller.color = caller.color ? "Y" : "N";
        site.caller.minutes = ending.kind == TIME_LIMIT && Remote(line) ? 1 : 30;
        if (line.kind == RATE_ZERO) site.caller.baud = 0;
        site.extra["COMMAND.COM"] = "shell";
        whosOn = site.WhosOn();
        site.WriteTo(dir);
    }
    std::string Record(int node) const { return RecordOf(dir.Read(kWhosOn), node); }
};

// ---- a call's script -------------------------------------------------------------

enum Action { NOTHING, HANG_UP_NOW };

struct Step {
    uint64_t at;
    std::string caller;              // bytes from the caller
    std::vector<uint16_t> keys;      // the sysop's BIOS key words
    bool look = false;               // both screens are compared here
    const char* echo = nullptr;      // a look: the prompt shows this answer
    const char* shows = nullptr;     // a look: the sysop's window holds this text
    Action action = NOTHING;
};

struct Script {
    std::vector<Step> steps;
    uint64_t endingAt = 0;           // when the ending comes
    std::string answer;              // the answer taken at the roster prompt ("" for none)
    bool chosen = false;             // the answer is a chat choice
    int shells = 0;                  // Alt-D presses
};

const uint16_t kAltD = 0x2000;

std::vector<uint16_t> Letters(const std::string& text) {
    std::vector<uint16_t> keys;
    for (unsigned char c : text) keys.push_back(c == '\r' ? (uint16_t)SIMKEY_ENTER : SimAsciiKey(c));
    return keys;
}

// The extended keys a sysop's fingers hit while typing, none a sysop key.
const std::vector<uint16_t> kExtendedKeys = {SIMKEY_LEFT,   SIMKEY_UP,     SIMKEY_RIGHT,  SIMKEY_DOWN,
                                             SIMKEY_END,    SIMKEY_PGUP,   SIMKEY_INSERT, SIMKEY_DELETE};

std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Builder {
    const Line& line;
    const Caller& caller;
    Script s;
    Builder(const Line& l, const Caller& c) : line(l), caller(c) {}

    void Type(uint64_t at, const std::string& bytes) { s.steps.push_back({at, bytes, {}}); }
    void Keys(uint64_t at, std::vector<uint16_t> keys) { s.steps.push_back({at, "", std::move(keys)}); }
    void Look(uint64_t at, const char* echo = nullptr, const char* shows = nullptr) {
        Step st{at, "", {}};
        st.look = true;
        st.echo = echo;
        st.shows = shows;
        s.steps.push_back(st);
    }
    // The one typing at the prompt: the caller, or the sysop on a local line.
    void Answer(uint64_t at, const std::string& text) {
        if (Remote(line))
            Type(at, text);
        else
            Keys(at, Letters(text));
    }
    void Enter(uint64_t at) {
        if (Remote(line))
            Type(at, caller.enter);
        else
            Keys(at, {SIMKEY_ENTER});
    }
    void Backspaces(uint64_t at, int n) {
        std::string bs;
        for (int i = 0; i < n; i++) bs += caller.backspace;
        if (Remote(line))
            Type(at, bs);
        else
            Keys(at, std::vector<uint16_t>((size_t)n, (uint16_t)SIMKEY_BACKSPACE));
    }
};

// The local logon's name: typed with the arrows and the other extended
// keys among the letters, which must leave no mark.
const char kLogonName[] = "Jane Doe";

// The roster prompt is up 1.5 s after the start (at 19200 bit/s).
const uint64_t kPromptAt = 1500 * kMs;

void StateSteps(Builder& b, const State& state) {
    const Caller& c = b.caller;
    const uint64_t t = kPromptAt;
    switch (state.kind) {
    case STARTUP:
        b.s.endingAt = Remote(b.line) ? 150 * kMs : 100 * kMs;
        return;
    case PROMPT:
        b.Look(t, "");
        b.s.endingAt = t + kSecond;
        return;
    case PAGE:
    case GROUP:
        b.s.answer = state.kind == PAGE ? "4" : "G";
        b.Answer(t, b.s.answer);
        b.Look(t + 300 * kMs, b.s.answer == "4" ? "4" : "G");
        b.s.endingAt = t + kSecond;
        return;
    case SYSOP_EDIT:
        // The sysop's Tab (dropped or one character) and extended keys
        // among letters and Backspaces leave the answer empty; the one
        // typing it then gives "4".
        b.Keys(t, Letters("x") + std::vector<uint16_t>{SIMKEY_TAB} + Letters("y") + kExtendedKeys +
                      std::vector<uint16_t>(3, (uint16_t)SIMKEY_BACKSPACE));
        b.Look(t + 200 * kMs, "");
        b.Answer(t + 300 * kMs, "4");
        b.Look(t + 500 * kMs, "4");
        b.s.answer = "4";
        b.s.endingAt = t + kSecond;
        return;
    case EDIT:
        // A run across the end of the row and back, the caller's keys with
        // sequences, a lone Esc and then keys typed by hand, a hostile
        // caller's screen commands, and a Tab (dropped or one character);
        // what is left is "4". On a local line the sysop types the run.
        b.Answer(t, std::string(40, 'a'));
        b.Look(t + 300 * kMs);
        b.Backspaces(t + 500 * kMs, 30);
        b.Look(t + 800 * kMs);   // "aaaaaaaaaa", or nothing when the row cut the run
        b.Backspaces(t + 1000 * kMs, 10);
        b.Look(t + 1200 * kMs, "");
        if (Remote(b.line)) {
            b.Type(t + 1400 * kMs, c.up + c.left + c.home + c.f1 + c.f5 + c.f12);
            b.Look(t + 1600 * kMs, "");
            b.Type(t + 1700 * kMs, "\x1b");
            b.Type(t + 3700 * kMs, "O");                   // 2 s after the Esc: typed
            b.Look(t + 3800 * kMs, "O");
            b.Backspaces(t + 3850 * kMs, 1);
            b.Type(t + 3900 * kMs, "\x1bO");               // Alt-O
            b.Type(t + 4400 * kMs, "k");                   // a key typed by hand after it
            b.Look(t + 4500 * kMs, "k");
            b.Backspaces(t + 4550 * kMs, 1);
            b.Look(t + 4600 * kMs, "");
            if (c.hostile) {
                b.Type(t + 4700 * kMs, "\x1b[2J\x1b[5;30HINJECTED");
                b.Look(t + 4900 * kMs, "INJECTED");
                b.Backspaces(t + 5000 * kMs, 8);
            }
            b.Type(t + 5200 * kMs, "x\ty" + c.backspace + c.backspace + c.backspace);
            b.Look(t + 5400 * kMs, "");
        }
        b.Answer(t + 5600 * kMs, "4");
        b.Look(t + 5800 * kMs, "4");
        b.s.answer = "4";
        b.s.endingAt = t + 6 * kSecond;
        return;
    case CHAT: {
        b.Keys(t, {SIMKEY_F10});
        b.Keys(t + 500 * kMs, Letters("Hello") + kExtendedKeys + std::vector<uint16_t>{SIMKEY_TAB} + Letters("!"));
        if (Remote(b.line)) {
            b.Look(t + 700 * kMs, nullptr, "Hello");
            std::string typed = "ab" + c.up + c.f1 + c.left + c.f5 + c.home + "cd" + c.enter + "ef" + c.backspace + "g";
            if (c.hostile) typed += "\x1b[2J\x1b[5;30HINJECTED";
            b.Type(t + 800 * kMs, typed);
            b.Look(t + 1500 * kMs, nullptr, "abcd");
            b.Look(t + 1600 * kMs, nullptr, "eg");
            b.Type(t + 1700 * kMs, "\x1b");              // a lone Esc
            b.Type(t + 11700 * kMs, "[hello");           // and text typed 10 s later
            b.Look(t + 12 * kSecond, nullptr, "[hello");
            b.Look(t + 12 * kSecond, nullptr, "Hello");
        } else {
            b.Look(t + 700 * kMs, nullptr, "Hello");
        }
        b.s.endingAt = t + 13 * kSecond;
        return;
    }
    case SHELL: {
        // The caller types while the sysop is in DOS: 301 keys that leave
        // the answer "4" only when every one of them arrives.
        b.Keys(t, {kAltD});
        b.s.shells = 1;
        if (Remote(b.line)) {
            std::string typed;
            for (int i = 0; i < 150; i++) typed += "x" + c.backspace;
            b.Type(t + kSecond, typed + "4");
        } else {
            b.Answer(t + 4500 * kMs, "4");
        }
        b.Look(t + 5 * kSecond, "4");
        b.s.answer = "4";
        b.s.endingAt = t + 5500 * kMs;
        return;
    }
    case EXITING:
        // Enter on an empty answer: the door is on its way out.
        b.Enter(t);
        b.s.endingAt = t + 300 * kMs;
        return;
    }
}

// The spawned shell: the door's block as it is while the shell runs, and
// three seconds of the sysop in DOS.
std::vector<int> gShellBlocks;
int Shell(const char*, const char*, int*) {
    gShellBlocks.push_back(SimDosBlockParas(SIM_DOOR_PSP));
    SimAdvanceUs(3 * kSecond);
    return 0;
}

void EndingSteps(Builder& b, const State& state, const Ending& ending) {
    const uint64_t at = b.s.endingAt;
    const bool chat = state.kind == CHAT;
    // Chat holds the call until the sysop's Esc; the repaint after it takes
    // about a second.
    uint64_t after = at;
    if (chat && ending.kind != HANG_UP && ending.kind != F9) {
        b.Keys(at, {SIMKEY_ESC});
        after = at + 1500 * kMs;
    }
    switch (ending.kind) {
    case ANSWER:
        if (state.kind == EXITING) return;
        b.Enter(after);
        b.s.chosen = !b.s.answer.empty();
        return;
    case HANG_UP: {
        Step st{at, "", {}};
        st.action = HANG_UP_NOW;
        b.s.steps.push_back(st);
        // The sysop goes on typing in chat: the door has bytes to send.
        if (chat) b.Keys(at + kSecond, Letters("z"));
        return;
    }
    case TIME_LIMIT:
        // A remote caller's drop file gives one minute; the sysop's F6 take
        // a local logon's hour away.
        if (!Remote(b.line)) b.Keys(after, std::vector<uint16_t>(12, (uint16_t)SIMKEY_F6));
        return;
    case INACTIVITY:
        return;
    case F9:
        b.Keys(at, {SIMKEY_F9});
        return;
    case SECOND_ALT_D:
        b.Keys(at, {kAltD});
        b.s.shells = 2;
        b.Look(at + 4500 * kMs, "4");
        b.Enter(at + 5 * kSecond);
        b.s.chosen = true;
        b.s.endingAt = at + 5 * kSecond;
        return;
    }
}

Script ScriptOf(const Cell& cell) {
    const Line& line = kLines[cell.line];
    Builder b(line, kCallers[cell.caller]);
    if (Logon(line) && kStates[cell.state].kind != STARTUP) {
        // The sysop's extended keys at the name prompt, in the state where
        // the sysop edits.
        const bool edits = kStates[cell.state].kind == SYSOP_EDIT;
        b.Keys(200 * kMs, Letters("Jane Do") + (edits ? kExtendedKeys : std::vector<uint16_t>()) + Letters("e"));
        b.Look(300 * kMs, kLogonName);
        b.Keys(400 * kMs, {SIMKEY_ENTER});
    }
    StateSteps(b, kStates[cell.state]);
    EndingSteps(b, kStates[cell.state], kEndings[cell.ending]);
    return b.s;
}

// ---- the run ---------------------------------------------------------------------

using vtcaller::LocalView;
std::vector<LocalView> gViews;
std::vector<Step> gSteps;
const Line* gLine;

void TakeLook(void*) { gViews.push_back(vtcaller::TakeLocalView()); }

void HangUpNow(void*) { SimLineHangUp(1, gLine->hangUp); }

void SetMedium(Medium m) {
    if (m == EMS || m == DISK || m == DISK_ONCE) SimXmsSetPresent(false);
    if (m == DISK || m == DISK_ONCE) SimEmsSetPresent(false);
    // The create that fails is the swap file's, the first after Alt-D.
    if (m == DISK_ONCE) SimSchedule(kPromptAt, [](void*) { SimDosFailCreates(1); }, nullptr);
    if (m == UNSWAPPED) SimDosSetSwappable(false);
}

struct Outcome {
    SimRunResult run;
    std::string sent;
    std::vector<LocalView> views;
    std::string modemCommands;
    std::vector<int> shellBlocks;
    int residentParas = 0;
};

Medium gMedium;

Outcome RunCell(const Cell& cell, const Site& site, const Script& script) {
    const Line& line = kLines[cell.line];
    SimRunSpec plan;
    plan.root = site.dir.path;
    plan.share = true;
    plan.args = {"NODE2.CFG"};
    if (Logon(line)) plan.args.push_back("LOCAL");
    if (line.kind == LOGON_NODE) plan.args.push_back("3");
    plan.virtualLimitUs = 30 * 60 * kSecond;
    gSteps = script.steps;
    gLine = &line;
    gMedium = kStates[cell.state].medium;
    plan.setup = [] {
        gViews.clear();
        gShellBlocks.clear();
        SimSetSpawnHook(Shell);
        SetMedium(gMedium);
        if (gLine->fossil) SimFossilInstall();
        if (gLine->modem) {
            SimLineSetModem(1, true, gLine->hangUp == SIM_HANGUP_MODEM_RESULT);
            SimLineSetPeerFlowControl(1, true);
        }
        for (const Step& s : gSteps) {
            if (!s.caller.empty()) SimLineSendAt(1, s.at, s.caller);
            for (uint16_t k : s.keys) SimKeyPushAt(s.at, k);
            if (s.look) SimSchedule(s.at, TakeLook, nullptr);
            if (s.action == HANG_UP_NOW) SimSchedule(s.at, HangUpNow, nullptr);
        }
    };
    plan.collect = [](SimRunBlobs& blobs) {
        blobs["sent"] = SimLineSent(1);
        blobs["views"] = vtcaller::EncodeViews(gViews);
        blobs["modem"] = SimLineModemCommands(1);
        std::string shells;
        for (int p : gShellBlocks) shells += std::to_string(p) + " ";
        blobs["shells"] = shells;
        blobs["resident"] = std::to_string(SimDosResidentParas());
    };
    Outcome o;
    o.run = SimRun(plan);
    o.sent = o.run.Blob("sent");
    o.views = vtcaller::DecodeViews(o.run.Blob("views"));
    o.modemCommands = o.run.Blob("modem");
    for (size_t at = 0, end; (end = o.run.Blob("shells").find(' ', at)) != std::string::npos; at = end + 1)
        o.shellBlocks.push_back(std::stoi(o.run.Blob("shells").substr(at, end - at)));
    o.residentParas = atoi(o.run.Blob("resident").c_str());
    return o;
}

// ---- the rules --------------------------------------------------------------------

struct Findings {
    std::vector<std::string> failed;
    void Check(bool ok, const std::string& what) {
        if (!ok) failed.push_back(what);
    }
};

std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}

std::string RightTrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The answer as the prompt shows it: what follows the last prompt on the
// sysop's window, and the cursor just after it.
void CheckPromptEcho(Findings& f, const LocalView& v, const std::string& echo, int look) {
    const std::string prompt = "to quit: ";
    const std::string name = "Please enter your name: ";
    for (int r = (int)v.rows.size() - 1; r >= 0; r--) {
        size_t at = v.rows[r].find(prompt);
        size_t len = prompt.size();
        if (at == std::string::npos) {
            at = v.rows[r].find(name);
            len = name.size();
        }
        if (at == std::string::npos) continue;
        const std::string shown = RightTrim(v.rows[r].substr(at + len));
        const int col = (int)(at + len + echo.size()) + 1;
        f.Check(shown == echo && v.row == r + 1 && v.col == col,
                "look " + std::to_string(look) + ": the prompt shows \"" + Printable(shown) + "\" with the cursor at " +
                    std::to_string(v.row) + "," + std::to_string(v.col) + ", the answer is \"" + echo + "\" (cursor " +
                    std::to_string(r + 1) + "," + std::to_string(col) + ")");
        return;
    }
    // The local logon's prompt goes to DOS's standard output, which the
    // simulated PC keeps off the screen: the name's echo starts the row.
    const std::string& row = v.rows[(size_t)(v.row > 0 ? v.row - 1 : 0)];
    const std::string shown = RightTrim(row);
    f.Check(shown == echo && v.col == (int)echo.size() + 1,
            "look " + std::to_string(look) + ": the name prompt shows \"" + Printable(shown) +
                "\" with the cursor at column " + std::to_string(v.col) + ", the name is \"" + echo + "\"");
}

std::string WindowText(const LocalView& v) {
    std::string all;
    for (const std::string& r : v.rows) all += r + "\n";
    return all;
}

// What the BBS left on the caller's screen before the door: the first
// roster must not stand among it.
std::string BbsScreen() {
    std::string text;
    for (int n = 1; n <= 25; n++) text += "The BBS's menu, line " + std::to_string(n) + "\r\n";
    return text + "Your choice: D";
}

void CheckScreens(Findings& f, const Cell& cell, const Script& script, const Outcome& o) {
    const Line& line = kLines[cell.line];
    const Caller& caller = kCallers[cell.caller];
    const std::string before = kStates[cell.state].kind == PROMPT ? BbsScreen() : "";
    size_t look = 0;
    for (const Step& s : script.steps) {
        if (!s.look) continue;
        look++;
        if (look > o.views.size()) {
            f.Check(false, "look " + std::to_string(look) + " at " + std::to_string(s.at / kMs) +
                               " ms: the call had ended");
            continue;
        }
        const LocalView& v = o.views[look - 1];
        if (s.echo) CheckPromptEcho(f, v, s.echo, (int)look);
        if (s.shows)
            f.Check(WindowText(v).find(s.shows) != std::string::npos,
                    "look " + std::to_string(look) + ": the sysop's window lacks \"" + s.shows + "\":\n" +
                        WindowText(v));
        f.Check(v.rows[4].compare(29, 8, "INJECTED") != 0,
                "look " + std::to_string(look) + ": the caller's text moved the sysop's cursor to row 5");
        if (!Remote(line)) continue;
        // A form feed clears only an ANSI-BBS terminal's screen.
        const std::string upTo = o.sent.substr(0, v.sent);
        const bool formFed = !caller.color && upTo.find('\f') != std::string::npos;
        for (vtcaller::Profile p : vtcaller::kProfiles) {
            if (formFed && p.kind != vtcaller::ANSI_BBS) continue;
            const std::string diff = vtcaller::Diff(v.rows, v.row, v.col, vtcaller::Render(p, before + upTo));
            f.Check(diff.empty(), "look " + std::to_string(look) + " at " + std::to_string(s.at / kMs) + " ms, " +
                                      vtcaller::ProfileName(p) + " (sysop | caller):\n" + diff);
            if (!diff.empty()) break;   // one profile's picture is enough
        }
    }
}

void CheckOutsideInput(Findings& f, const Cell& cell, const Outcome& o) {
    const Line& line = kLines[cell.line];
    const Caller& caller = kCallers[cell.caller];
    if (!Remote(line)) return;
    const size_t esc = o.sent.find('\x1b');
    if (!caller.color && esc != std::string::npos)
        f.Check(false, "a plain caller was sent an escape sequence: ..." +
                           Printable(o.sent.substr(esc > 40 ? esc - 40 : 0, 80)));
    f.Check(o.sent.find("\x1b[5;30H") == std::string::npos, "the caller's cursor command went back to the caller");
    f.Check(o.sent.find("\x1b[2JEVE") == std::string::npos, "another node's name cleared the caller's screen");
    if (line.modem) {
        f.Check(o.modemCommands.empty(), "the modem took commands from the door's bytes: " +
                                             Printable(o.modemCommands));
        f.Check(o.sent.find("+++") == std::string::npos, "the modem's escape went out on the line");
    }
}

// What the manual says of the end: the exit code, the records, the time.
struct Expected {
    int exitCode;
    bool chosen;
    uint64_t notBefore, notAfter;
};

Expected ExpectedEnd(const Cell& cell, const Script& script) {
    const Line& line = kLines[cell.line];
    const State& state = kStates[cell.state];
    const Ending& ending = kEndings[cell.ending];
    const uint64_t at = script.endingAt;
    const uint64_t idle = (uint64_t)IDLE_PERIODS_ALLOWED * (IDLE_PERIOD_SECONDS + 1) * kSecond;
    const uint64_t budget = COM_SEND_BUDGET_TICKS * 54925ull;
    Expected e = {0, false, at, at + 3 * kSecond};
    // A nullmodem's hang-up shows only once a byte cannot go out: at the
    // next output, or the inactivity limit's farewell.
    if (ending.kind == HANG_UP && line.hangUp == SIM_HANGUP_NULLMODEM) e.notAfter = at + idle + budget + 10 * kSecond;
    if (state.kind == EXITING) {
        e.exitCode = 2;
        e.notBefore = at - 300 * kMs;
        return e;
    }
    switch (ending.kind) {
    case ANSWER:
    case SECOND_ALT_D:
        e.chosen = script.chosen;
        e.exitCode = script.chosen ? 0 : 2;
        e.notAfter = at + 5 * kSecond;
        break;
    case HANG_UP:
        break;
    case TIME_LIMIT:
        if (Remote(line)) {
            e.notBefore = 60 * kSecond;
            e.notAfter = (at > 60 * kSecond ? at : 60 * kSecond) + 5 * kSecond;
        } else {
            e.notAfter = at + 5 * kSecond;
        }
        break;
    case INACTIVITY:
        e.notBefore = at + (IDLE_PERIODS_ALLOWED * IDLE_PERIOD_SECONDS - 10) * kSecond;
        e.notAfter = at + idle + 5 * kSecond;
        break;
    case F9:
        break;
    }
    return e;
}

void CheckEnd(Findings& f, const Cell& cell, const Site& site, const Script& script, const Outcome& o) {
    const Line& line = kLines[cell.line];
    const Expected e = ExpectedEnd(cell, script);
    f.Check(o.run.exited && !o.run.crashed, o.run.hung ? "the call never ended" : "the door crashed");
    if (!o.run.exited) return;
    f.Check(o.run.exitCode == e.exitCode,
            "exit code " + std::to_string(o.run.exitCode) + ", the manual's is " + std::to_string(e.exitCode));
    f.Check(o.run.virtualUs >= e.notBefore && o.run.virtualUs <= e.notAfter,
            "the call ended at " + std::to_string(o.run.virtualUs / kMs) + " ms, not between " +
                std::to_string(e.notBefore / kMs) + " and " + std::to_string(e.notAfter / kMs) + " ms");

    // The records: the caller's own marked only by a choice (never a local
    // logon's), each other one unchanged or holding the one notice sent.
    const std::string name = Logon(line) ? kLogonName : "BOB";
    const bool group = script.answer == "G";
    const std::string notice =
        name + " on node " + std::to_string(site.ownNode) + (group ? " just entered chat!\n" : " wants to chat!\n");
    const std::string now = site.dir.Read(kWhosOn);
    for (int n = 1; n <= 6; n++) {
        const std::string before = RecordOf(site.whosOn, n);
        std::string want = before;
        std::string got = RecordOf(now, n);
        bool changes = true;
        if (n == site.ownNode) {
            if (e.chosen && !Logon(line)) want = Marked(before, group ? NS_GROUP_CHAT : NS_CHATTING, group ? 0 : 4);
            // A write of the door's zeroes the reserved bytes, a local
            // logon's putting back too.
            if (Logon(line) && got.compare(OFF_RESERVED, NODE_RECORD - OFF_RESERVED,
                                          std::string(NODE_RECORD - OFF_RESERVED, '\0')) == 0)
                want = want.substr(0, OFF_RESERVED) + got.substr(OFF_RESERVED);
            changes = e.chosen && !Logon(line);
        } else if (e.chosen && before[0] && GetLe16(before, OFF_STATUS) == NS_AVAILABLE && (group || n == 4)) {
            want = Appended(before, notice);
        } else {
            changes = false;
        }
        if (got == want) continue;
        std::string what = "node " + std::to_string(n) + "'s record: name \"" + Printable(got.substr(0, 20)) +
                           "\" status " + std::to_string(GetLe16(got, OFF_STATUS)) + " chat " +
                           std::to_string(GetLe16(got, OFF_CHAT));
        if (got.substr(OFF_RING, 1024) != want.substr(OFF_RING, 1024)) what += ", its ring changed";
        f.Check(false, what + (!changes ? " (should be as before the call)"
                               : n == site.ownNode ? " (should hold the choice)" : " (should hold the notice)"));
    }
    // Alt-D: every shell ran, swapped out but for the unswapped medium
    // (and the first on a disk that fails once).
    const Medium m = kStates[cell.state].medium;
    if (script.shells) {
        f.Check((int)o.shellBlocks.size() == script.shells,
                std::to_string(o.shellBlocks.size()) + " shells ran of " + std::to_string(script.shells));
        for (size_t i = 0; i < o.shellBlocks.size(); i++)
            f.Check((m == UNSWAPPED || (m == DISK_ONCE && i == 0)) == (o.shellBlocks[i] > o.residentParas),
                    "shell " + std::to_string(i + 1) + " ran with the door's block at " +
                        std::to_string(o.shellBlocks[i]) + " paragraphs");
    }
}

class FieldTable : public ::testing::TestWithParam<Cell> {};

TEST_P(FieldTable, TheCallEndsAsTheManualSaysAndBothScreensAgree) {
    const Cell& cell = GetParam();
    const Script script = ScriptOf(cell);
    Site site(kLines[cell.line], kCallers[cell.caller], kEndings[cell.ending]);
    const Outcome o = RunCell(cell, site, script);
    Findings f;
    CheckEnd(f, cell, site, script, o);
    CheckScreens(f, cell, script, o);
    CheckOutsideInput(f, cell, o);

    const std::string id = CellId(cell);
    auto open = kOpen.find(id);
    std::string result;
    if (open == kOpen.end()) {
        for (const std::string& what : f.failed) ADD_FAILURE() << CellName(cell) << ": " << what;
        result = f.failed.empty() ? "ok" : "FAIL";
    } else if (f.failed.empty()) {
        ADD_FAILURE() << CellName(cell) << " passes now: take it out of kOpen (fault " << open->second << ")";
        result = "FIXED " + open->second;
    } else {
        result = "FAULT " + open->second + " (open)";
        std::string why;
        for (const std::string& what : f.failed) why += "\n    " + what;
        printf("%s: fault %s (open):%s\n", CellName(cell).c_str(), open->second.c_str(), why.c_str());
    }
    // The grid's order comes with each line: line, state, ending and caller
    // as their places in the lists (the sysop after the callers).
    const int callerAt = Remote(kLines[cell.line]) ? cell.caller : kCallerCount;
    printf("[ field    ] %02d %02d %02d %02d|%s|%s|%s|%s|%s\n", cell.line, cell.state, cell.ending, callerAt,
           kLines[cell.line].name, kStates[cell.state].name, kEndings[cell.ending].name,
           Remote(kLines[cell.line]) ? kCallers[cell.caller].name : "the sysop", result.c_str());
}

INSTANTIATE_TEST_SUITE_P(Field, FieldTable, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return CellId(info.param); });

// ---- start-ups the door refuses ---------------------------------------------------

// Set-ups a start-up must refuse, in the same rules: the manual's exit code
// and message, every record as before, and the refusal in VRLAERR.LOG.
struct Refusal {
    const char* id;
    const char* name;
    void (*change)(TestSite&);
    std::vector<std::string> args;
    int exitCode;
    const char* message;    // on the sysop's window or the caller's screen
};

const Refusal kRefusals[] = {
    {"LocalOnUsedNode", "LOCAL 2, BOB's node", [](TestSite&) {}, {"NODE2.CFG", "LOCAL", "2"}, 2,
     "HEY!  Node 2 is in use by BOB"},
    {"GarbledRate", "drop file, rate not a number", [](TestSite& t) { t.caller.otherLines = {{13, "\xff\xfe" "19200"}}; },
     {"NODE2.CFG"}, 1, ""},
    {"NodeOutOfRange", "drop file, node 99999", [](TestSite& t) { t.caller.otherLines = {{11, "99999"}}; },
     {"NODE2.CFG"}, 2, "The node number (99999) is invalid"},
    {"LongMainPath", "configuration, 303-character path",
     [](TestSite& t) { t.config.mainDir = "C:\\" + std::string(300, 'D'); }, {"NODE2.CFG"}, 2,
     "The node one path is 303 characters long"},
};

class FieldRefusals : public ::testing::TestWithParam<int> {};

// The sysop's window as it was every 50 ms (the exit clears it).
std::string gScreens;
void KeepScreen(void*) {
    const std::string now = SimScreenText();
    if (gScreens.find(now) == std::string::npos) gScreens += now + "\n";
    SimSchedule(SimNowUs() + 50 * kMs, KeepScreen, nullptr);
}

TEST_P(FieldRefusals, TheStartIsRefusedAsTheManualSaysAndLogged) {
    const Refusal& c = kRefusals[GetParam()];
    TestSite t;
    c.change(t);
    SimTempDir dir;
    t.WriteTo(dir);
    SimRunSpec plan;
    plan.root = dir.path;
    plan.share = true;
    plan.args = c.args;
    plan.virtualLimitUs = 30 * 60 * kSecond;
    plan.setup = [] {
        gScreens.clear();
        SimKeyPushText("Jane Doe\r");
        SimSchedule(0, KeepScreen, nullptr);
    };
    plan.collect = [](SimRunBlobs& blobs) {
        blobs["sent"] = SimLineSent(1);
        blobs["local"] = gScreens;
    };
    SimRunResult r = SimRun(plan);
    Findings f;
    f.Check(r.exited, r.hung ? "the door never ended" : "the door crashed");
    f.Check(r.exitCode == c.exitCode,
            "exit code " + std::to_string(r.exitCode) + ", the manual's is " + std::to_string(c.exitCode));
    f.Check(r.virtualUs < 5 * kSecond, "the node was held " + std::to_string(r.virtualUs / kMs) + " ms");
    const std::string shown = r.Blob("local") + "\n" + PlainText(r.Blob("sent")) + "\n" + r.stdoutText;
    f.Check(shown.find(c.message) != std::string::npos, std::string("\"") + c.message + "\" not shown:\n" + shown);
    f.Check(dir.Read(kWhosOn) == t.WhosOn(), "the node status file changed");
    const std::string log = dir.Read("VRLAERR.LOG");
    f.Check(log.find("NODE2.CFG") != std::string::npos, "VRLAERR.LOG has no line of it: \"" + Printable(log) + "\"");

    const std::string id = std::string("Refusal_") + c.id;
    auto open = kOpen.find(id);
    std::string result;
    if (open == kOpen.end()) {
        for (const std::string& what : f.failed) ADD_FAILURE() << c.name << ": " << what;
        result = f.failed.empty() ? "ok" : "FAIL";
    } else if (f.failed.empty()) {
        ADD_FAILURE() << c.name << " passes now: take it out of kOpen (fault " << open->second << ")";
        result = "FIXED " + open->second;
    } else {
        result = "FAULT " + open->second + " (open)";
        for (const std::string& what : f.failed) printf("%s: fault %s (open): %s\n", c.name, open->second.c_str(), what.c_str());
    }
    printf("[ field    ] -|%s|start-up|refused|-|%s\n", c.name, result.c_str());
}

INSTANTIATE_TEST_SUITE_P(Field, FieldRefusals, ::testing::Range(0, (int)(sizeof kRefusals / sizeof kRefusals[0])),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kRefusals[info.param].id); });

// Every entry of kOpen names a cell of the table.
TEST(FieldTableOpen, EveryOpenEntryNamesACell) {
    std::set<std::string> ids;
    for (const Cell& c : AllCells()) ids.insert(CellId(c));
    for (const Refusal& r : kRefusals) ids.insert(std::string("Refusal_") + r.id);
    for (const auto& open : kOpen) EXPECT_TRUE(ids.count(open.first)) << open.first;
}

}  // namespace

// ---- the line models the table plays -----------------------------------------

namespace {

// The modem takes "+++" as its escape only after a second without a byte
// from the line (or before any came); then the door's bytes are commands,
// and ATH drops carrier. A modem with result codes on tells of a hang-up
// with its result line behind what the caller had sent.
class FieldLines : public DoorwayTest {};

TEST_F(FieldLines, TheModemsEscapeAndItsResultLine) {
    struct Case {
        const char* name;
        uint64_t callerByteBefore;   // the caller's last byte this long before; 0: none
        bool commandMode;
    } cases[] = {
        {"no byte from the caller yet", 0, true},
        {"the caller's byte half a second before", 500 * kMs, false},
        {"the caller's byte two seconds before", 2 * kSecond, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SimLineSetModem(1, true, true);
        if (c.callerByteBefore) {
            SimAdvanceUs(3 * kSecond);
            SimLineSend(1, "x");
            SimAdvanceUs(c.callerByteBefore);
        }
        for (char ch : std::string("AL+++ATH0 SMITH\r")) ComSendByte((uint8_t)ch);
        EXPECT_EQ(c.commandMode ? "AL+++" : "AL+++ATH0 SMITH\r", CallerBytes());
        EXPECT_EQ(c.commandMode ? "ATH0 SMITH\n" : "", SimLineModemCommands(1));
        EXPECT_EQ(!c.commandMode, ComCarrier() != 0);
        TearDown();
    }
    SetUp();
    SimLineSend(1, "1");
    SimAdvanceUs(10 * kMs);
    SimLineHangUp(1, SIM_HANGUP_MODEM_RESULT);
    EXPECT_FALSE(ComCarrier());
    SimAdvanceUs(20 * kMs);
    std::string got;
    while (ComCharReady()) got += (char)ComReceiveByte();
    EXPECT_EQ("1\r\nNO CARRIER\r\n", got);
    EXPECT_TRUE(SimUartPeek(1).msr & 0x10);   // CTS stays up
}

}  // namespace
