// The interactive simulated PC: runs the door in real time, draws its local
// screen in this terminal and types this terminal's keys on its keyboard.
//   vrladoor [--root DIR] [--tcp PORT] [--cga | --mono] [--] door-args...
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/frontend/keyboard_terminal.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "platform/sim/frontend/video_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const uint64_t kPollIntervalNs = 2000000;     // stdin and DOS output
const uint64_t kRedrawIntervalNs = 20000000;  // at most 50 frames a second
const uint64_t kEscTimeoutNs = 50000000;      // Esc alone, not a sequence

struct Frontend {
    bool terminalRaw;
    struct termios savedTermios;
    int savedFlags;
    bool inHook;
    uint64_t lastPollNs, lastDrawNs, lastByteNs;
    std::string pending;         // terminal bytes not yet decoded
    size_t stdoutShown;          // DOS standard output already on the screen
    int stdoutRow, stdoutCol;    // the cursor where that output left it
    std::vector<size_t> stdoutBreaks;  // output that went on somewhere else on the screen
    SimTermFrame drawn;
    SimTermFrame lastContent;    // the last screen with something on it
    char shellDir[64];           // drive Z:, holding the COMMAND.COM the door looks for
};

Frontend fe;

uint64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void WriteAll(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += (size_t)n;
    }
}

void EnterTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &fe.savedTermios) != 0) return;
    struct termios raw = fe.savedTermios;
    raw.c_iflag &= ~(tcflag_t)(ICRNL | IXON | INLCR | ISTRIP);
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | IEXTEN);  // Ctrl-C still ends the run
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    fe.savedFlags = fcntl(STDIN_FILENO, F_GETFL);
    fcntl(STDIN_FILENO, F_SETFL, fe.savedFlags | O_NONBLOCK);
    fe.terminalRaw = true;
    WriteAll("\x1b[?1049h\x1b[2J");
}

// Safe from a signal handler: only unlink and rmdir.
void RemoveShellDir() {
    if (!fe.shellDir[0]) return;
    char path[96];
    memcpy(path, fe.shellDir, sizeof fe.shellDir);
    strcat(path, "/COMMAND.COM");
    unlink(path);
    rmdir(fe.shellDir);
    fe.shellDir[0] = 0;
}

// Safe from a signal handler: only write, tcsetattr and fcntl.
void LeaveTerminal() {
    if (!fe.terminalRaw) return;
    fe.terminalRaw = false;
    static const char restore[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
    if (write(STDOUT_FILENO, restore, sizeof restore - 1) < 0) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &fe.savedTermios);
    fcntl(STDIN_FILENO, F_SETFL, fe.savedFlags);
}

void OnSignal(int sig) {
    LeaveTerminal();
    RemoveShellDir();
    signal(sig, SIG_DFL);
    raise(sig);
}

void Redraw(bool force) {
    SimTermFrame now;
    SimTermCapture(&now);
    if (!force && fe.drawn.valid && memcmp(now.cells, fe.drawn.cells, sizeof now.cells) == 0 &&
        now.row == fe.drawn.row && now.col == fe.drawn.col && now.cursorVisible == fe.drawn.cursorVisible)
        return;
    std::string out = "\x1b[?25l";
    if (force) fe.drawn.valid = false;
    SimTermRender(fe.drawn, now, &out);
    if (now.cursorVisible) out += "\x1b[?25h";
    WriteAll(out);
    fe.drawn = now;
}

// DOS writes standard output through the BIOS onto the screen.
void ShowDosOutput() {
    const std::string& text = SimDosStdout();
    if (text.size() < fe.stdoutShown) fe.stdoutShown = 0;
    if (fe.stdoutShown == text.size()) return;
    int row, col;
    SimVideoCursor(&row, &col);
    if (fe.stdoutShown > 0 && text[fe.stdoutShown - 1] != '\n' && (row != fe.stdoutRow || col != fe.stdoutCol))
        fe.stdoutBreaks.push_back(fe.stdoutShown);
    for (; fe.stdoutShown < text.size(); ++fe.stdoutShown) SimVideoTeletype((uint8_t)text[fe.stdoutShown]);
    SimVideoCursor(&fe.stdoutRow, &fe.stdoutCol);
}

void ReadKeys(uint64_t now) {
    unsigned char buf[256];
    ssize_t n;
    while (fe.terminalRaw && (n = read(STDIN_FILENO, buf, sizeof buf)) > 0) {
        fe.pending.append((const char*)buf, (size_t)n);
        fe.lastByteNs = now;
    }
    bool idle = now - fe.lastByteNs > kEscTimeoutNs;
    while (!fe.pending.empty()) {
        uint16_t key;
        size_t used = SimTermDecodeKey((const unsigned char*)fe.pending.data(), fe.pending.size(), idle, &key);
        if (used == 0) break;
        fe.pending.erase(0, used);
        if (key) SimKeyPush(key);
    }
}

bool BlankScreen(const SimTermFrame& f) {
    for (int i = 0; i < 4000; i += 2)
        if (f.cells[i] != ' ' && f.cells[i] != 0) return false;
    return true;
}

// The door's exit routine clears the screen; what the caller saw last is
// kept for the end of the demo.
void KeepContent() {
    SimTermFrame now;
    SimTermCapture(&now);
    if (!BlankScreen(now)) fe.lastContent = now;
}

void IdleHook() {
    if (fe.inHook) return;
    uint64_t now = NowNs();
    if (now - fe.lastPollNs < kPollIntervalNs) return;
    fe.inHook = true;
    fe.lastPollNs = now;
    ReadKeys(now);
    ShowDosOutput();
    KeepContent();
    if (now - fe.lastDrawNs >= kRedrawIntervalNs) {
        fe.lastDrawNs = now;
        Redraw(false);
    }
    fe.inHook = false;
}

// Blocks until a key comes from the terminal, and drops it: the key is
// the demo's, not the door's. Keys typed before the question are dropped.
void WaitForKey() {
    if (!fe.terminalRaw) return;
    tcflush(STDIN_FILENO, TCIFLUSH);
    fe.pending.clear();
    unsigned char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    for (;;) {
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, -1) < 0 && errno != EINTR) return;
        if (read(STDIN_FILENO, buf, sizeof buf) != 0) {
            while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            return;
        }
    }
}

int TerminalRows() {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return 25;
    return size.ws_row;
}

// The door's last screen stays, with a line under it (or over its bottom
// row on a terminal of 25 rows) until a key is pressed.
void HoldLastScreen(int code) {
    if (!fe.terminalRaw) return;
    SimTermFrame now;
    SimTermCapture(&now);
    const SimTermFrame& shown = BlankScreen(now) && fe.lastContent.valid ? fe.lastContent : now;
    std::string out = "\x1b[?25l";
    SimTermFrame none = {};
    SimTermRender(none, shown, &out);
    char line[160];
    snprintf(line, sizeof line,
             "\x1b[%d;1H\x1b[0;30;47m\x1b[2K The door has ended (exit code %d). Press a key to leave the demo. \x1b[0m",
             TerminalRows() > 25 ? 26 : 25, code);
    out += line;
    WriteAll(out);
    WaitForKey();
}

// The door's standard output as what it is: lines it wrote, quoted, not a
// prompt waiting for an answer.
void PrintDoorStdout() {
    const std::string& text = SimDosStdout();
    if (text.empty()) return;
    fprintf(stderr, "vrladoor: the door's standard output (the sysop's console), line by line:\n");
    std::string line;
    size_t nextBreak = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        unsigned char ch = i < text.size() ? (unsigned char)text[i] : '\n';
        if (nextBreak < fe.stdoutBreaks.size() && fe.stdoutBreaks[nextBreak] == i) {
            fprintf(stderr, "  \"%s\"\n", line.c_str());
            line.clear();
            nextBreak++;
        }
        if (ch == '\n') {
            if (i < text.size() || !line.empty()) fprintf(stderr, "  \"%s\"\n", line.c_str());
            line.clear();
        } else if (ch >= 0x20) {
            SimAppendUtf8(SimCp437ToUnicode(ch), &line);
        }
    }
}

void OnDoorExit(int code) {
    fe.inHook = true;
    ShowDosOutput();
    HoldLastScreen(code);
    LeaveTerminal();
    RemoveShellDir();
    PrintDoorStdout();
    fprintf(stderr, "vrladoor: the door ended with exit code %d\n", code);
}

// A real UART goes on sending what its FIFO holds while DOS runs a program;
// the simulated one sends only while the machine runs. The caller gets the
// door's last bytes (the whole "dropped to DOS" line) before the wait for a
// key, a second at most.
void LetTheUartsSendWhatTheyHold() {
    for (int waited = 0; waited < 1000; ++waited) {
        bool busy = false;
        for (int com = 1; com <= 4; ++com) {
            uint8_t lsr = SimUartPeek(com).lsr;
            if (lsr != 0xFF && !(lsr & 0x40)) busy = true;
        }
        if (!busy) return;
        SimIdlePoll();
        usleep(1000);
    }
}

// Alt-D: the door has cleared the screen and looks for COMMAND.COM; there
// is no DOS to run it, so the sysop is told so, and the door restores its
// screen once a key is pressed.
int ShellHook(const char* path, const char* tail, int* dosError) {
    ShowDosOutput();
    LetTheUartsSendWhatTheyHold();
    static const char note[] =
        "\r\nThis is the simulated PC: no DOS shell runs here, so there is no\r\n"
        "prompt and nothing to type EXIT at. Press a key to return to the door.\r\n";
    for (const char* c = note; *c; ++c) SimVideoTeletype((uint8_t)*c);
    Redraw(false);
    WaitForKey();
    *dosError = 0;
    return 0;
}

// Drive Z: holds a COMMAND.COM on the PATH, as DOSBox's does, so that the
// door's search finds a shell and Alt-D reaches ShellHook.
void MakeShellDrive() {
    strcpy(fe.shellDir, "/tmp/vrladoor-z-XXXXXX");
    if (!mkdtemp(fe.shellDir)) {
        fe.shellDir[0] = 0;
        return;
    }
    std::string file = std::string(fe.shellDir) + "/COMMAND.COM";
    FILE* f = fopen(file.c_str(), "wb");
    if (f) {
        fputs("The simulated PC's stand-in for the DOS shell.\r\n", f);
        fclose(f);
    }
    SimDosSetDriveRoot('Z', fe.shellDir);
    SimSetEnv("PATH", "Z:\\");
    SimSetSpawnHook(ShellHook);
}

void Usage() {
    fprintf(stderr,
            "usage: vrladoor [--root DIR] [--tcp PORT] [--cga | --mono] [--] door-args...\n"
            "  --root DIR   host directory seen as drive C: (default: current directory)\n"
            "  --tcp PORT   the caller's line as a TCP listener on 127.0.0.1:PORT\n"
            "  --cga        a CGA adapter (retrace waits); --mono a monochrome one\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string root = ".";
    int tcpPort = 0;
    SimAdapter adapter = SIM_ADAPTER_VGA;
    std::vector<char*> doorArgs;
    static char programName[] = "VRLADOOR.EXE";
    doorArgs.push_back(programName);
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "--tcp" && i + 1 < argc) {
            tcpPort = atoi(argv[++i]);
        } else if (a == "--cga") {
            adapter = SIM_ADAPTER_CGA;
        } else if (a == "--mono") {
            adapter = SIM_ADAPTER_MDA;
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            Usage();
            return 1;
        } else {
            break;
        }
    }
    for (; i < argc; ++i) doorArgs.push_back(argv[i]);
    doorArgs.push_back(nullptr);

    SimReset();
    ProgramReset();
    SimVideoSetAdapter(adapter);
    SimDosSetRoot(root.c_str());
    SimSetRealTime(true);
    if (tcpPort && !SimSerialListenTcp(tcpPort)) {
        fprintf(stderr, "vrladoor: cannot listen on 127.0.0.1:%d\n", tcpPort);
        return 1;
    }

    MakeShellDrive();
    EnterTerminal();
    atexit(LeaveTerminal);
    atexit(RemoveShellDir);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT};
    for (int sig : signals) signal(sig, OnSignal);
    SimSetExitHook(OnDoorExit);
    SimAddIdleHook(IdleHook);
    Redraw(true);

    int code = ProgramMain((int)doorArgs.size() - 1, doorArgs.data());
    PlatExit(code);
}
