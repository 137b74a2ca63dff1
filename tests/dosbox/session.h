// A whole call of the real VRLADOOR.EXE in DOSBox, seen from both ends:
// the caller on COM1 (a TCP nullmodem, or DOSBox's emulated modem), whose
// bytes are drawn by the door's own ANSI display code here on the host to
// get the caller's screen, and the sysop at the console, whose keys and
// local screen go through SYSOP.EXE, a resident tool on COM2. Screens are
// read while the door runs (its exit routine blanks the console).
#ifndef TESTS_DOSBOX_SESSION_H
#define TESTS_DOSBOX_SESSION_H

#include "tests/support/dosbox_harness.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/vterm_caller.h"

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
#include <string>
#include <thread>
#include <vector>

namespace dosbox {

using Clock = std::chrono::steady_clock;

// The four-node site's node status file in a run's files, and node 2's
// roster prompt.
const char kWhosOn[] = "HOST\\MWORK\\WHOSON.DAT";
const char kPrompt[] = "Select Node number (1-4), <G> for group chat, <ENTER> to quit:";

inline double Since(Clock::time_point start) {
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
inline std::string WindowDiff(const Screen& a, const Screen& b) {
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
inline Screen CallerScreen(const std::string& bytes) {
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
inline std::string TerminalDiffs(const Screen& local, const std::string& bytes) {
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

inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// How the caller's COM1 is set up and what runs around the sysop's tool.
struct SessionLine {
    // DOSBox's emulated modem listening for the caller (it drops carrier
    // when he hangs up), instead of the nullmodem (which never does). The
    // modem turns a caller away while DTR is down: a driver among
    // `drivers` must raise it.
    bool modem = false;
    // Batch lines run before the sysop's tool, before anyone connects (a
    // resident serial driver).
    std::vector<std::string> drivers;
    // Batch lines run once the sysop's tool is resident and the caller has
    // connected, just before the program (a tool that answers the modem).
    std::vector<std::string> beforeProgram;
};

// One run of the door in DOSBox with the sysop's tool loaded before it and a
// caller on COM1 (connected for a local logon too, which must send it
// nothing).
class Session {
public:
    explicit Session(dosbox::RunSpec plan, SessionLine line = SessionLine())
        : spec_(std::move(plan)), line_(std::move(line)) {}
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
        spec_.before.push_back(line_.modem ? "CONFIG -set \"serial serial1=modem listenport:" +
                                                 std::to_string(callerPort) + "\""
                                           : "CONFIG -set \"serial serial1=nullmodem port:" +
                                                 std::to_string(callerPort) +
                                                 " usedtr:1 transparent:1 rxdelay:1000\"");
        spec_.before.push_back("CONFIG -set \"serial serial2=nullmodem port:" +
                               std::to_string(sysopPort) + " transparent:1 rxdelay:1000\"");
        for (const std::string& l : line_.drivers) spec_.before.push_back(l);
        spec_.before.push_back("SYSOP");
        for (const std::string& l : line_.beforeProgram) spec_.before.push_back(l);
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

    // Alt-D: the caller is told, and the shell starts on a blank screen
    // (what it writes goes where the door's output goes, not to the
    // screen). Leaves the blank screen read.
    bool DropToShell(Screen* s) {
        if (!Press(SimAltKey('D')) || !caller.WaitFor("Your sysop has dropped to DOS.....", 5)) return false;
        Clock::time_point start = Clock::now();
        while (Since(start) < 10) {
            if (!ReadScreen(s)) return false;
            if (s->Text() == std::string(24, '\n')) return true;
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
    SessionLine line_;
    dosbox::RunResult result_;
    std::thread runner_;
    Peer sysop_;
};

// At a quiet roster prompt: the caller's Ctrl-S, then the sysop types "1",
// whose echo the door holds; the caller's Ctrl-Q lets it out. The caller's
// Enter comes next, from the test.
inline void EchoHeldUntilXon(Session& call) {
    call.caller.WaitQuiet(300);
    const size_t atPrompt = call.caller.Received().size();
    ASSERT_TRUE(call.caller.Type("\x13"));
    usleep(500000);
    ASSERT_TRUE(call.Type("1"));
    usleep(1000000);
    EXPECT_EQ(atPrompt, call.caller.Received().size()) << "the echo went out behind the XOFF";
    ASSERT_TRUE(call.caller.Type("\x11"));
    EXPECT_TRUE(call.caller.WaitFor("to quit: \x1b[0;1;37;40m1", 5)) << PlainText(call.caller.Received());
}

// The caller hangs up once the door has sent `text`: the run's end, and how
// long after the hang-up it came (printed as a figure).
struct HungUpRun {
    RunResult run;
    double seconds = 0;
};
inline HungUpRun HangUpOnceSent(Session& call, const char* text) {
    EXPECT_TRUE(call.caller.WaitFor(text, 15)) << "the door never sent " << text;
    Clock::time_point hungUp = Clock::now();
    call.caller.HangUp();
    HungUpRun out;
    out.run = call.Finish();
    out.seconds = Since(hungUp);
    printf("[ figures  ] door ended %.1f s after the hang-up\n", out.seconds);
    return out;
}

}  // namespace dosbox

#endif
