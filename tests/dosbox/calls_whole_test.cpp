// Whole calls of the real VRLADOOR.EXE in DOSBox, seen from both ends: the
// caller on COM1 (a TCP nullmodem), whose bytes are drawn by the door's own
// ANSI display code here on the host to get the caller's screen, and the
// sysop at the console, whose keys and local screen go through SYSOP.EXE, a
// resident tool on COM2. Each run checks the exit code, the files and both
// screens, read while the door runs (its exit routine blanks the console).
#include "tests/support/dosbox_harness.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"
#include "tests/support/vterm_caller.h"
#include "tools/installation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}


// One end of a DOSBox nullmodem: DOSBox listens, we connect.
class Peer {
public:
    ~Peer() { Close(); }
    bool Connect(int port, double seconds) {
        Clock::time_point start = Clock::now();
        while (Since(start) < seconds) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, (sockaddr*)&a, sizeof a) == 0) {
                fd_ = s;
                return true;
            }
            close(s);
            usleep(20000);
        }
        return false;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool Send(const std::string& bytes) {
        return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
    }
    // Appends what arrives within ms; false once the other end has gone.
    bool Receive(std::string* into, int ms) {
        if (fd_ < 0) return false;
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[8192];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            Close();
            return false;
        }
        into->append(buf, (size_t)n);
        return true;
    }
    bool ReceiveExactly(size_t count, std::string* out, double seconds) {
        out->clear();
        Clock::time_point start = Clock::now();
        while (out->size() < count && Since(start) < seconds)
            if (!Receive(out, 50)) return false;
        return out->size() == count;
    }

private:
    int fd_ = -1;
};

// The caller's side: records every byte the door sends, in a thread of its
// own, and types when the test says.
class Caller {
public:
    void Start(int port) {
        thread_ = std::thread([this, port] {
            if (!peer_.Connect(port, 10)) return;
            connected_ = true;
            while (!stop_) {
                if (hangUp_) {
                    peer_.Close();
                    break;
                }
                std::string got;
                if (!peer_.Receive(&got, 20)) break;
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += got;
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool Type(const std::string& bytes) { return peer_.Send(bytes); }
    // Closes the connection, as a caller's telnet client does when he quits.
    void HangUp() { hangUp_ = true; }
    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    bool WaitFor(const std::string& text, double seconds) {
        Clock::time_point start = Clock::now();
        while (Since(start) < seconds) {
            if (Received().find(text) != std::string::npos) return true;
            usleep(20000);
        }
        return false;
    }
    // Waits until nothing has arrived for ms milliseconds.
    void WaitQuiet(int ms, double seconds = 10) {
        Clock::time_point start = Clock::now();
        size_t seen = Received().size();
        Clock::time_point last = Clock::now();
        while (Since(start) < seconds && Since(last) * 1000 < ms) {
            usleep(20000);
            size_t now = Received().size();
            if (now != seen) last = Clock::now();
            seen = now;
        }
    }
    std::atomic<bool> connected_{false};

private:
    Peer peer_;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hangUp_{false};
};

// A text screen: 25 rows of 80 cells, character and attribute.
struct Screen {
    std::string cells = std::string(4000, '\0');
    int row = 0, col = 0;   // the cursor, 1-based
    int attr = 0;           // the colour text would be written in next (caller's screen only)

    uint8_t Char(int r, int c) const { return (uint8_t)cells[((r - 1) * 80 + c - 1) * 2]; }
    uint8_t Attr(int r, int c) const { return (uint8_t)cells[((r - 1) * 80 + c - 1) * 2 + 1]; }
    std::string Row(int r) const {
        std::string s;
        for (int c = 1; c <= 80; ++c) s += (char)Char(r, c);
        size_t end = s.find_last_not_of(' ');
        return end == std::string::npos ? "" : s.substr(0, end + 1);
    }
    // Rows first to last, trailing blanks cut, joined with '\n'.
    std::string Text(int first = 1, int last = 25) const {
        std::string all;
        for (int r = first; r <= last; ++r) all += Row(r) + (r < last ? "\n" : "");
        return all;
    }
    bool Shows(const std::string& text) const { return Text().find(text) != std::string::npos; }
};

// The cells where two windows differ, the first few of them, or "" when
// they are the same. A repaint of the window stops after column 78 of row
// 23 (so that the window does not scroll) and then writes a blank in the
// colour it puts back, so columns 79 and 80 of row 23 only count as blanks.
std::string WindowDiff(const Screen& a, const Screen& b) {
    std::string out;
    int shown = 0;
    for (int r = 1; r <= 23 && shown < 8; ++r)
        for (int c = 1; c <= 80 && shown < 8; ++c) {
            bool tail = r == 23 && c >= 79;
            if (a.Char(r, c) != b.Char(r, c) || (!tail && a.Attr(r, c) != b.Attr(r, c))) {
                char line[80];
                snprintf(line, sizeof line, "row %d col %d: '%c' %02X vs '%c' %02X\n", r, c, a.Char(r, c),
                         a.Attr(r, c), b.Char(r, c), b.Attr(r, c));
                out += line;
                ++shown;
            }
        }
    return out;
}

// The caller's screen: the bytes drawn by the door's local ANSI display on
// a fresh simulated PC, as a terminal of the same kind would show them.
Screen CallerScreen(const std::string& bytes) {
    SimReset();
    SimKeyClear();
    ProgramReset();
    ScreenFill(1, 1, 25, 80, ' ', WINDOW_BLANK_ATTR);
    CursorMove(1, 1);
    for (unsigned char c : bytes) LocalAnsiPut(c);
    Screen s;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            s.cells[((r - 1) * 80 + c - 1) * 2] = (char)SimScreenChar(r, c);
            s.cells[((r - 1) * 80 + c - 1) * 2 + 1] = (char)SimScreenAttr(r, c);
        }
    SimVideoCursor(&s.row, &s.col);
    s.attr = LocalCurrentAttr();
    return s;
}

// The caller's bytes drawn by libvterm in each of its profiles, against
// the local rows 1 to 23 and cursor: "" when every profile shows them.
std::string TerminalDiffs(const Screen& local, const std::string& bytes) {
    std::vector<std::string> rows;
    for (int r = 1; r <= 23; ++r) {
        std::string row;
        for (int c = 1; c <= 80; ++c) row += (char)local.Char(r, c);
        rows.push_back(row);
    }
    std::string out;
    for (vtcaller::Profile p : vtcaller::kProfiles) {
        std::string diff = vtcaller::Diff(rows, local.row, local.col, vtcaller::Render(p, bytes));
        if (!diff.empty()) out += std::string(vtcaller::ProfileName(p)) + " (local | caller):\n" + diff;
    }
    return out;
}

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One run of the door in DOSBox with the sysop's tool loaded before it and a
// caller on COM1 (connected for a local logon too, which must send it
// nothing).
class Session {
public:
    explicit Session(dosbox::RunSpec plan) : spec_(std::move(plan)) {}
    ~Session() {
        if (runner_.joinable()) {
            Press(SIMKEY_F9);   // a test that gave up early ends the door now
            runner_.join();
        }
        caller.Stop();
    }

    // Starts DOSBox, connects the sysop, then the caller, and lets the door
    // start. Returns "" or what went wrong.
    std::string Start() {
        std::string tool = ReadHostFile(dosbox::DosBuildDir() + "/tools/sysop.exe");
        if (tool.empty()) return "the sysop tool is not built (make dos-tools)";
        int callerPort = dosbox::FreePort(), sysopPort = dosbox::FreePort();
        spec_.files["SYSOP.EXE"] = tool;
        // Each change of the serial section restarts both ports (and drops a
        // connected peer), so both are set before anyone connects.
        spec_.before.push_back("CONFIG -set \"serial serial1=nullmodem port:" +
                               std::to_string(callerPort) + " usedtr:1 transparent:1 rxdelay:1000\"");
        spec_.before.push_back("CONFIG -set \"serial serial2=nullmodem port:" +
                               std::to_string(sysopPort) + " transparent:1 rxdelay:1000\"");
        spec_.before.push_back("SYSOP");
        spec_.withCaller = false;
        runner_ = std::thread([this] { result_ = dosbox::Run(spec_); });

        if (!sysop_.Connect(sysopPort, 15)) return "the sysop's line did not connect";
        // Bytes sent before DOSBox accepts the connection are lost: ask until
        // an answer comes, then let the extra answers drain.
        std::string got;
        for (int i = 0; i < 100 && got.find('p') == std::string::npos; ++i) {
            sysop_.Send("P");
            sysop_.Receive(&got, 100);
        }
        if (got.find('p') == std::string::npos) return "the sysop tool did not answer";
        for (size_t before = 0; before != got.size();) {
            before = got.size();
            if (!sysop_.Receive(&got, 300)) return "the sysop's line closed";
        }
        caller.Start(callerPort);
        Clock::time_point start = Clock::now();
        while (!caller.connected_ && Since(start) < 10) usleep(10000);
        if (!caller.connected_) return "the caller's line did not connect";
        usleep(600000);   // DOSBox accepts the caller at its next look
        got.clear();
        if (!sysop_.Send("G") || !sysop_.ReceiveExactly(1, &got, 5) || got != "g")
            return "the sysop tool did not let the program start";
        return "";
    }

    bool ReadScreen(Screen* s) {
        std::string got;
        if (!sysop_.Send("S") || !sysop_.ReceiveExactly(4003, &got, 5) || got[0] != 'S') return false;
        s->cells = got.substr(1, 4000);
        s->row = (uint8_t)got[4001] + 1;
        s->col = (uint8_t)got[4002] + 1;
        return true;
    }

    // Waits until the local screen shows the text; leaves the screen read.
    bool WaitForScreen(const std::string& text, Screen* s, double seconds = 15) {
        Clock::time_point start = Clock::now();
        while (Since(start) < seconds) {
            if (!ReadScreen(s)) return false;
            if (s->Shows(text)) return true;
            usleep(100000);
        }
        return false;
    }

    // Waits until the local cursor stands at row, col: the door has sent
    // everything up to its next wait for a key.
    bool WaitForCursor(int row, int col, Screen* s, double seconds = 15) {
        Clock::time_point start = Clock::now();
        while (Since(start) < seconds) {
            if (!ReadScreen(s)) return false;
            if (s->row == row && s->col == col) return true;
            usleep(100000);
        }
        return false;
    }

    // One key as the BIOS gives it (scan code high); waits while the BIOS
    // key buffer is full.
    bool Press(uint16_t biosKey) {
        for (int tries = 0; tries < 50; ++tries) {
            std::string req = "K", got;
            req += (char)(biosKey & 0xFF);
            req += (char)(biosKey >> 8);
            if (!sysop_.Send(req) || !sysop_.ReceiveExactly(2, &got, 5) || got[0] != 'k') return false;
            if (got[1] == 0) return true;
            usleep(100000);
        }
        return false;
    }
    bool Type(const std::string& text) {
        for (unsigned char c : text)
            if (!Press(SimAsciiKey(c))) return false;
        return true;
    }

    dosbox::RunResult Finish() {
        if (runner_.joinable()) runner_.join();
        caller.Stop();
        return result_;
    }

    Caller caller;

private:
    dosbox::RunSpec spec_;
    dosbox::RunResult result_;
    std::thread runner_;
    Peer sysop_;
};

const char kWhosOn[] = "HOST\\MWORK\\WHOSON.DAT";
const char kPrompt[] = "Select Node number (1-4), <G> for group chat, <ENTER> to quit:";

// The four-node site (Ann on node 1 and Dan on node 4 available, Bob on
// node 2, the caller's, in the door, node 3 empty). The door is node 2's,
// its configuration the one the test gives.
struct Site : TestSite {
    dosbox::RunSpec Plan(const std::string& config, const std::string& commandLine = "NODE2.CFG") const {
        dosbox::RunSpec plan;
        plan.commandLine = commandLine;
        plan.timeLimitSeconds = 45;
        TestSite site = *this;
        site.extra["NODE2.CFG"] = config;
        plan.files = site.DosFiles();
        return plan;
    }
};

// Node 2's configuration for 31 nodes, the file ending after line 7.
std::string ThirtyOneNodesNoLine8() {
    SiteConfig c;
    c.maxNodes = "31";
    c.lines = 7;
    return c.Text();
}

std::string Lines(const std::string& crlf) {
    std::string out;
    for (char c : crlf)
        if (c != '\r') out += c;
    return out;
}

std::string Describe(const dosbox::RunResult& r, const Screen& local, const std::string& caller) {
    return r.Describe() + "local screen:\n" + local.Text() + "\ncaller's screen:\n" + CallerScreen(caller).Text(1, 23);
}

}  // namespace

namespace {

// Bob on node 2 pages Ann on node 1.
TEST(DosboxCalls, ACallerPagesANodeAndTheDoorHandsOverToTheChatProgram) {
    Site site;
    Session call(site.Plan(SiteConfigText(2, "4", "3")));
    ASSERT_EQ("", call.Start());

    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    usleep(200000);
    std::string atPrompt = call.caller.Received();
    ASSERT_TRUE(call.ReadScreen(&local));
    Screen caller = CallerScreen(atPrompt);
    EXPECT_EQ(caller.Text(1, 23), local.Text(1, 23));
    EXPECT_EQ("", WindowDiff(local, caller));
    EXPECT_EQ(caller.row, local.row);
    EXPECT_EQ(caller.col, local.col);
    EXPECT_EQ("Node  Name                            Chat Status\n"
              "----  ------------------------------  -------------------\n"
              "  1   ANN                             Available\n"
              "  2   BOB                             Here!\n"
              "  3   No one logged into this node\n"
              "  4   DAN                             Available\n"
              "\n" + std::string(kPrompt),
              local.Text(1, 8));
    // The sysop's status line, never sent to the caller.
    EXPECT_NE(std::string::npos, local.Row(24).find(" BOB"));
    EXPECT_NE(std::string::npos, local.Row(24).find("Vorla Doorway 10.3"));
    EXPECT_NE(std::string::npos, local.Row(25).find("Security Level: 10"));
    EXPECT_NE(std::string::npos, local.Row(25).find("(19200)"));
    EXPECT_EQ(0x70, local.Attr(25, 80));
    EXPECT_EQ(std::string::npos, atPrompt.find("Security Level"));

    ASSERT_TRUE(call.caller.Type("1\r"));
    EXPECT_TRUE(call.WaitForScreen("Loading the Vorla program.", &local)) << local.Text();
    dosbox::RunResult r = call.Finish();
    const std::string bytes = call.caller.Received();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << Describe(r, local, bytes);
    EXPECT_EQ("", r.output);
    EXPECT_EQ(Marked(site.Record(2), NS_CHATTING, 1), RecordOf(r.files[kWhosOn], 2));
    EXPECT_EQ(Appended(site.Record(1), "BOB on node 2 wants to chat!\n"), RecordOf(r.files[kWhosOn], 1));
    EXPECT_EQ(site.Record(4), RecordOf(r.files[kWhosOn], 4));
    EXPECT_EQ("", r.files["VRLAUSER.DAT"]);
    EXPECT_EQ(0u, r.files.count("VRLAERR.LOG"));

    Screen end = CallerScreen(bytes);
    EXPECT_NE(std::string::npos,
              end.Text().find(std::string(kPrompt) + " 1\n\nANN will be notified you want to chat, be patient...\n"
                              "\nLoading the Vorla program."))
        << end.Text();
    EXPECT_EQ(std::string::npos, bytes.find("Returning you to the BBS."));
    EXPECT_EQ(Lines(local.Text(1, 23)), end.Text(1, 23));
    // The exit routine leaves the caller's terminal in light grey on black.
    EXPECT_EQ(0x07, end.attr) << PlainText(bytes.substr(bytes.size() - 20));
}

// Bob's terminal sends CR LF for ENTER and DEL for Backspace: a refused
// choice, then "3", Backspace, "1" and ENTER page Ann on node 1, and his
// screen, drawn by a terminal emulator, is the sysop's.
TEST(DosboxCalls, ACallerSendingCrLfAndDelPagesTheNodeHeTyped) {
    Site site;
    Session call(site.Plan(SiteConfigText(2, "4", "3")));
    ASSERT_EQ("", call.Start());
    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    ASSERT_TRUE(call.caller.Type("9\r\n"));
    ASSERT_TRUE(call.WaitForScreen("You must enter either a node number or G!", &local)) << local.Text();
    ASSERT_TRUE(call.WaitForCursor(18, 64, &local)) << local.Text() << local.row << "," << local.col;
    call.caller.WaitQuiet(300);
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));
    ASSERT_TRUE(call.caller.Type("3\x7f" "1\r\n"));
    EXPECT_TRUE(call.WaitForScreen("Loading the Vorla program.", &local)) << local.Text();
    call.caller.WaitQuiet(300);
    ASSERT_TRUE(call.ReadScreen(&local));
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));
    dosbox::RunResult r = call.Finish();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << Describe(r, local, call.caller.Received());
    EXPECT_EQ(1, Count(PlainText(call.caller.Received()), "You must enter either"));
    EXPECT_EQ(Marked(site.Record(2), NS_CHATTING, 1), RecordOf(r.files[kWhosOn], 2));
    EXPECT_EQ(Appended(site.Record(1), "BOB on node 2 wants to chat!\n"), RecordOf(r.files[kWhosOn], 1));
}

// A 30-node roster scrolls both screens before the prompt. Bob's answer
// has cursor keys in it (one sequence split across two sends), crosses the
// end of the row and is edited back across it: on every terminal profile,
// 24 and 25 rows, his screen is the sysop's, and the "1" he ends with
// pages Ann.
TEST(DosboxCalls, AnAnswerWithCursorKeysAcrossTheEndOfTheRowAfterTheRosterScrolled) {
    Site site;
    while (site.nodes.size() < 30) site.nodes.push_back({"", NS_AVAILABLE});
    Session call(site.Plan(SiteConfigText(2, "30", "3")));
    ASSERT_EQ("", call.Start());
    Screen local;
    ASSERT_TRUE(call.WaitForScreen("Select Node number (1-30)", &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 10));
    ASSERT_TRUE(call.caller.Type("\x1b[A" + std::string(14, 'x') + "\x1bOB\x1b["));
    usleep(100000);
    ASSERT_TRUE(call.caller.Type("Cyz"));
    ASSERT_TRUE(call.WaitForCursor(23, 2, &local)) << local.Text() << local.row << "," << local.col;
    call.caller.WaitQuiet(300);
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));
    ASSERT_TRUE(call.caller.Type("\x7f\x7f"));
    ASSERT_TRUE(call.WaitForCursor(22, 79, &local)) << local.Text() << local.row << "," << local.col;
    call.caller.WaitQuiet(300);
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));
    ASSERT_TRUE(call.caller.Type(std::string(14, '\x7f') + "1\r"));
    EXPECT_TRUE(call.WaitForScreen("Loading the Vorla program.", &local)) << local.Text();
    dosbox::RunResult r = call.Finish();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << Describe(r, local, call.caller.Received());
    EXPECT_EQ(Marked(site.Record(2), NS_CHATTING, 1), RecordOf(r.files[kWhosOn], 2));
}

}  // namespace

namespace {

std::string Hour12(int h) { return std::to_string(h % 12 == 0 ? 12 : h % 12) + (h < 12 ? "AM" : "PM"); }

// Three of four nodes in use with three counting as full, and Bob's level
// may chat only in a window that starts two hours from now on the clock
// DOSBox takes from this machine.
// A whole call refused by the rule for level 10, with the rules file made
// of what comes before that rule, the rule, and what comes after it.
void ExpectRefusedByTheRules(const std::string& before, const std::string& after) {
    time_t now = time(nullptr);
    int h = localtime(&now)->tm_hour;
    int start = (h + 2) % 24, end = (h + 3) % 24;
    std::string hours = start < end ? "between " + Hour12(start) + " and " + Hour12(end)
                                    : "after " + Hour12(start) + " and before " + Hour12(end);
    Site site;
    dosbox::RunSpec plan = site.Plan(SiteConfigText(2, "4", "3"));
    plan.files["VRLAUSER.DAT"] =
        before + "LEVEL=10," + std::to_string(start) + "-" + std::to_string(end) + "\r\n" + after;
    Session call(plan);
    ASSERT_EQ("", call.Start());

    Screen local;
    ASSERT_TRUE(call.WaitForScreen("Returning you to the BBS.", &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("Returning you to the BBS.\n\r", 5));
    dosbox::RunResult r = call.Finish();
    const std::string bytes = call.caller.Received();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(2, r.exitCode) << Describe(r, local, bytes);

    const std::string refusal = "I am sorry, but you are not allowed to chat at this time.\nYou may chat " + hours +
                                ".\n\nReturning you to the BBS.";
    EXPECT_EQ("\n" + refusal, local.Text(1, 5));
    EXPECT_EQ(0x84, local.Attr(2, 1)) << "blinking red on black";
    EXPECT_EQ(0x03, local.Attr(5, 1)) << "cyan on black";
    Screen caller = CallerScreen(bytes);
    EXPECT_EQ(local.Text(1, 23), caller.Text(1, 23));
    EXPECT_EQ("", WindowDiff(local, caller));

    EXPECT_EQ("BOB could not chat: hours " + hours + "; 3 in use, 3 if full.\r\n", r.files["VRLAERR.LOG"]);
    EXPECT_EQ(NodeFileBytes(site.nodes), r.files[kWhosOn]);
    EXPECT_EQ("", r.output);
}

TEST(DosboxCalls, ACallerRefusedByTheRulesWhileTheSystemIsBusyIsToldAndLogged) {
    ExpectRefusedByTheRules("", "");
}

// As DOS editors leave a file: a Ctrl-Z after the last line (once read as
// a malformed rule); a rule after it must not count.
TEST(DosboxCalls, ARulesFileEndingInCtrlZRefusesAsWritten) {
    ExpectRefusedByTheRules("", "\x1a\r\nLEVEL=10,0-23\r\n");
}

// Another caller's rule of 79 characters once came back as two lines, the
// empty second one ending the rules before the refusing rule.
TEST(DosboxCalls, ALongRuleLineBeforeTheRefusingRuleIsOneLine) {
    ExpectRefusedByTheRules(std::string(75, 'X') + "=1-2\r\n", "");
}

// "Maximum nodes" 31 and no line 8: every problem is shown, the host's
// files are never opened.
TEST(DosboxCalls, ACallWhoseConfigurationIsBrokenShowsEveryProblemAndReturnsToTheBbs) {
    Site site;
    Session call(site.Plan(ThirtyOneNodesNoLine8()));
    ASSERT_EQ("", call.Start());

    Screen local;
    ASSERT_TRUE(call.WaitForScreen("Returning you to the BBS.", &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("Returning you to the BBS.\n\r", 5));
    dosbox::RunResult r = call.Finish();
    const std::string bytes = call.caller.Received();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(2, r.exitCode) << Describe(r, local, bytes);

    EXPECT_EQ("HEY!  Maximum nodes must be between 1 and 30!\n"
              "\n"
              "\n"
              "Problems with the configuration of this door, notify sysop!\n"
              "\n"
              "Returning you to the BBS.",
              local.Text(1, 6));
    EXPECT_EQ(0x04, local.Attr(1, 1)) << "red on black";
    EXPECT_EQ(0xF4, local.Attr(4, 1)) << "blinking red on light grey";
    Screen caller = CallerScreen(bytes);
    EXPECT_EQ(local.Text(1, 23), caller.Text(1, 23));
    EXPECT_EQ("", WindowDiff(local, caller));
    // The detail is for the sysop only.
    EXPECT_EQ("I was expecting Nodes In Use for Full, and the line was missing.\r\n", r.output);
    EXPECT_EQ(std::string::npos, bytes.find("I was expecting"));

    EXPECT_EQ(NodeFileBytes(site.nodes), r.files[kWhosOn]);
    EXPECT_EQ(0u, r.files.count("HOST\\MWORK\\USERS.DAT"));
    EXPECT_EQ(0u, r.files.count("VRLAUSER.DAT"));
}

// The sysop logs on at the console of node 1 and opens a group chat.
TEST(DosboxCalls, ALocalLogonTakesTheNameAtTheConsoleAndSendsNothingToTheSerialPort) {
    Site site;
    site.nodes = {{"THE SYSOP", NS_IN_DOOR}, {"BOB", NS_AVAILABLE}, {"", NS_AVAILABLE}, {"DAN", NS_TRANSFER}};
    dosbox::RunSpec plan = site.Plan(SiteConfigText(1, "4", "3"), "node1.cfg local");
    plan.files["NODE1.CFG"] = plan.files["NODE2.CFG"];
    plan.files.erase("NODE2.CFG");
    Session call(plan);
    ASSERT_EQ("", call.Start());
    usleep(500000);
    ASSERT_TRUE(call.Type("\rThe Sysop\r"));   // an empty name is asked for again

    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    EXPECT_EQ("  1   THE SYSOP                       Here!\n"
              "  2   BOB                             Available\n"
              "  3   No one logged into this node\n"
              "  4   DAN                             " + std::string(NodeStatusText[NS_TRANSFER]),
              local.Text(3, 6));
    EXPECT_NE(std::string::npos, local.Row(24).find(" The Sysop"));
    EXPECT_NE(std::string::npos, local.Row(25).find("Security Level: 0"));
    EXPECT_NE(std::string::npos, local.Row(25).find("(LOCAL)"));
    EXPECT_NE(std::string::npos, local.Row(25).find("Time Left:  60"));
    ASSERT_TRUE(call.Type("g\r"));
    EXPECT_TRUE(call.WaitForScreen("Loading the Vorla program.", &local)) << local.Text();

    dosbox::RunResult r = call.Finish();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << r.Describe() << local.Text();
    EXPECT_EQ("\xFE Local Logon\r\n\xFE Please enter your name: \xFE Please enter your name: ", r.output);
    EXPECT_EQ("", call.caller.Received());
    EXPECT_EQ(Marked(site.Record(1), NS_GROUP_CHAT, 0), RecordOf(r.files[kWhosOn], 1));
    EXPECT_EQ(Appended(site.Record(2), "THE SYSOP on node 1 just entered chat!\n"), RecordOf(r.files[kWhosOn], 2));
    EXPECT_EQ(site.Record(4), RecordOf(r.files[kWhosOn], 4));
}

// The sysop acts for free node 3 ("LOCAL 3"): the roster names the node
// with the name typed, and the group chat writes it into node 3's record
// and the notices.
TEST(DosboxCalls, ALocalLogonOnAFreeNodeWritesTheNameTypedIntoItsRecordAndTheNotices) {
    Site site;
    dosbox::RunSpec plan = site.Plan(SiteConfigText(1, "4", "3"), "node1.cfg local 3");
    plan.files["NODE1.CFG"] = plan.files["NODE2.CFG"];
    plan.files.erase("NODE2.CFG");
    Session call(plan);
    ASSERT_EQ("", call.Start());
    usleep(500000);
    ASSERT_TRUE(call.Type("Sam Sysop\r"));

    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    EXPECT_EQ("  3   Sam Sysop                       Here!", local.Text(5, 5));
    ASSERT_TRUE(call.Type("g\r"));
    EXPECT_TRUE(call.WaitForScreen("Loading the Vorla program.", &local)) << local.Text();

    dosbox::RunResult r = call.Finish();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << r.Describe() << local.Text();
    std::string named = Marked(site.Record(3), NS_GROUP_CHAT, 0);
    named.replace(0, 9, "Sam Sysop");
    EXPECT_EQ(named, RecordOf(r.files[kWhosOn], 3));
    const std::string notice = "Sam Sysop on node 3 just entered chat!\n";
    EXPECT_EQ(Appended(site.Record(1), notice), RecordOf(r.files[kWhosOn], 1));
    EXPECT_EQ(site.Record(2), RecordOf(r.files[kWhosOn], 2));
    EXPECT_EQ(Appended(site.Record(4), notice), RecordOf(r.files[kWhosOn], 4));
}

}  // namespace

namespace {

int Field(const std::string& row, const std::string& label) {
    size_t at = row.find(label);
    return at == std::string::npos ? -1000 : atoi(row.c_str() + at + label.size());
}

// Bob waits at the roster prompt while the sysop takes five minutes, chats
// with him, drops to DOS and back, and ends the door.
TEST(DosboxCalls, TheSysopTakesTimeChatsDropsToDosAndEndsTheDoor) {
    Site site;
    Session call(site.Plan(SiteConfigText(2, "4", "3")));
    ASSERT_EQ("", call.Start());
    Screen roster, local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &roster)) << roster.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    EXPECT_EQ(30, Field(roster.Row(24), "Time On  :") + Field(roster.Row(25), "Time Left:")) << roster.Text(24, 25);

    // F6: five minutes less, on the status line only.
    ASSERT_TRUE(call.Press(SIMKEY_F6));
    Clock::time_point start = Clock::now();
    while (call.ReadScreen(&local) &&
           Field(local.Row(24), "Time On  :") + Field(local.Row(25), "Time Left:") != 25 && Since(start) < 10)
        usleep(100000);
    EXPECT_EQ(25, Field(local.Row(24), "Time On  :") + Field(local.Row(25), "Time Left:")) << local.Text(24, 25);

    // F10: the split screen, the sysop typing above and Bob below.
    ASSERT_TRUE(call.Press(SIMKEY_F10));
    ASSERT_TRUE(call.WaitForScreen(" Chat Mode ", &local)) << local.Text();
    ASSERT_TRUE(call.Type("Hello Bob"));
    ASSERT_TRUE(call.caller.WaitFor("Hello Bob", 5));
    // Bob's terminal sends DEL for Backspace, and a cursor key and a TAB,
    // which stay out of the halves.
    ASSERT_TRUE(call.caller.Type("Hi sysxx\x7f\x7fop\x1b[A\t"));
    ASSERT_TRUE(call.WaitForScreen("Hi sysop", &local)) << local.Text();
    call.caller.WaitQuiet(300);
    ASSERT_TRUE(call.ReadScreen(&local));
    EXPECT_EQ("Hello Bob", local.Row(1));
    EXPECT_EQ(std::string(32, '\xCD') + "[ Chat Mode ]" + std::string(35, '\xCD'), local.Row(11));
    EXPECT_EQ("Hi sysop", local.Row(12));
    EXPECT_EQ(0x0F, local.Attr(1, 1));
    EXPECT_EQ(0x0E, local.Attr(11, 1));
    EXPECT_EQ(0x0A, local.Attr(11, 35));
    EXPECT_EQ(0x0B, local.Attr(12, 1));
    EXPECT_EQ("", WindowDiff(local, CallerScreen(call.caller.Received())));
    EXPECT_EQ(12, local.row);
    EXPECT_EQ(9, local.col);
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));

    // Esc: both screens back as they were before the chat.
    ASSERT_TRUE(call.Press(SIMKEY_ESC));
    EXPECT_TRUE(call.WaitForCursor(roster.row, roster.col, &local)) << local.row << "," << local.col;
    call.caller.WaitQuiet(300);
    EXPECT_EQ("", WindowDiff(roster, local));
    Screen caller = CallerScreen(call.caller.Received());
    EXPECT_EQ("", WindowDiff(local, caller));
    EXPECT_EQ(roster.row, caller.row);
    EXPECT_EQ(roster.col, caller.col);
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));

    // Alt-D: the real COMMAND.COM along PATH takes the console; the sysop
    // leaves a mark in another directory and types EXIT.
    ASSERT_TRUE(call.Press(SimAltKey('D')));
    ASSERT_TRUE(call.caller.WaitFor("Your sysop has dropped to DOS.....", 5));
    start = Clock::now();
    while (call.ReadScreen(&local) && local.Row(24) != "" && Since(start) < 10) usleep(100000);
    ASSERT_EQ(std::string(24, '\n'), local.Text()) << "the shell starts on a blank screen";
    ASSERT_TRUE(call.Type("CD HOST\rECHO SHELL> SHELL.TXT\rEXIT\r"));
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    EXPECT_TRUE(call.WaitForCursor(roster.row, roster.col, &local)) << local.row << "," << local.col;
    call.caller.WaitQuiet(300);
    EXPECT_EQ("", WindowDiff(roster, local));
    EXPECT_EQ(25, Field(local.Row(24), "Time On  :") + Field(local.Row(25), "Time Left:")) << local.Text(24, 25);
    caller = CallerScreen(call.caller.Received());
    EXPECT_EQ("", WindowDiff(local, caller));
    EXPECT_EQ(roster.row, caller.row);
    EXPECT_EQ(roster.col, caller.col);
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));

    // F9: the door ends at once with exit code 0, saying nothing.
    ASSERT_TRUE(call.Press(SIMKEY_F9));
    dosbox::RunResult r = call.Finish();
    const std::string bytes = call.caller.Received();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << "the batch file's directory was not put back? " << r.Describe();
    EXPECT_EQ(0u, r.output.find("Type EXIT to return to the door.....\r\n")) << r.output;
    EXPECT_EQ("SHELL\r\n", r.files["HOST\\SHELL.TXT"]);
    EXPECT_EQ(std::string::npos, bytes.find("Returning you to the BBS."));
    EXPECT_EQ(std::string::npos, bytes.find("Loading the Vorla program."));
    EXPECT_EQ("", WindowDiff(roster, CallerScreen(bytes)));
    EXPECT_EQ(0x07, CallerScreen(bytes).attr);
    EXPECT_EQ(NodeFileBytes(site.nodes), r.files[kWhosOn]);
}

}  // namespace

// ---- the serial line's faults ------------------------------------------------

namespace {

// Thirty nodes, all in use but the caller's: a roster of about 1,800 bytes.
struct BigSite : Site {
    BigSite() {
        nodes.clear();
        for (int n = 1; n <= 30; ++n)
            nodes.push_back({n == 2 ? "BOB" : "CALLER " + std::to_string(n), n == 2 ? NS_IN_DOOR : NS_AVAILABLE});
    }
};

// The caller presses Ctrl-S at the prompt; the sysop then types "1", whose
// echo the door holds; the caller's Ctrl-Q a second later lets it out and
// his Enter pages node 1. DOSBox's UART raises no FIFO time-out: the lone
// XON stayed in the FIFO and the node froze for good.
TEST(DosboxCalls, XoffThenXonAtThePromptHoldsTheEchoAndTheCallGoesOn) {
    Site site;
    Session call(site.Plan(SiteConfigText(2, "4", "3")));
    ASSERT_EQ("", call.Start());
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 15));
    call.caller.WaitQuiet(300);
    const size_t atPrompt = call.caller.Received().size();
    ASSERT_TRUE(call.caller.Type("\x13"));
    usleep(500000);
    ASSERT_TRUE(call.Type("1"));
    usleep(1000000);
    EXPECT_EQ(atPrompt, call.caller.Received().size()) << "the echo went out behind the XOFF";
    ASSERT_TRUE(call.caller.Type("\x11"));
    EXPECT_TRUE(call.caller.WaitFor("to quit: \x1b[0;1;37;40m1", 5)) << PlainText(call.caller.Received());
    ASSERT_TRUE(call.caller.Type("\r"));
    dosbox::RunResult r = call.Finish();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_NE(std::string::npos, PlainText(call.caller.Received()).find("\nLoading the Vorla program.\n"));
}

// Ctrl-S in the middle of a 30-node roster: output stops within the FIFO's
// depth of the XOFF's arrival (DOSBox's own sending delay aside), stays
// stopped, and Ctrl-Q brings the rest.
TEST(DosboxCalls, XoffInTheMiddleOfTheRosterStopsOutputUntilXon) {
    BigSite site;
    Session call(site.Plan(SiteConfigText(2, "30", "3")));
    ASSERT_EQ("", call.Start());
    ASSERT_TRUE(call.caller.WaitFor("CALLER 5 ", 15));
    ASSERT_TRUE(call.caller.Type("\x13"));
    const size_t atXoff = call.caller.Received().size();
    usleep(700000);
    const size_t settled = call.caller.Received().size();
    usleep(1500000);
    const std::string held = call.caller.Received();
    printf("[ figures  ] bytes the caller got after his XOFF: %zu\n", settled - atXoff);
    EXPECT_EQ(settled, held.size()) << "output went on behind the XOFF";
    EXPECT_EQ(std::string::npos, held.find("to quit: "));
    EXPECT_LE(settled - atXoff, 64u);
    ASSERT_TRUE(call.caller.Type("\x11"));
    EXPECT_TRUE(call.caller.WaitFor("to quit: ", 10)) << PlainText(call.caller.Received());
    ASSERT_TRUE(call.caller.Type("\r"));
    dosbox::RunResult r = call.Finish();
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(2, r.exitCode) << r.Describe();
    EXPECT_NE(std::string::npos, PlainText(call.caller.Received()).find(" 30   CALLER 30 "));
}

// The caller closes his connection while the door sends the roster. DOSBox
// keeps carrier up and holds CTS low once the door sends: one byte waits
// its budget (118.6 s), then the door ends the call as on carrier loss.
// Before, every byte waited the same budget: the node was gone for hours.
TEST(DosboxCalls, AHangUpWhileTheDoorSendsEndsTheRunWithinOneByteBudget) {
    BigSite site;
    dosbox::RunSpec plan = site.Plan(SiteConfigText(2, "30", "3"));
    plan.timeLimitSeconds = 150;
    Session call(plan);
    ASSERT_EQ("", call.Start());
    ASSERT_TRUE(call.caller.WaitFor("CALLER 5 ", 15));
    Clock::time_point hungUp = Clock::now();
    call.caller.HangUp();
    dosbox::RunResult r = call.Finish();
    const double seconds = Since(hungUp);
    printf("[ figures  ] door ended %.1f s after the hang-up\n", seconds);
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_LT(seconds, 125.0);
    EXPECT_EQ(site.Record(2), RecordOf(r.files[kWhosOn], 2));
}

}  // namespace
