// hostbench: the door's hot paths on the simulated PC, run under callgrind
// so that an instruction count per unit of work can be read off. The count
// is deterministic: the same build gives the same figure on any machine.
//   hostbench ansi-text N      N characters of plain 80-column text lines
//   hostbench ansi-color N     N characters of text with a colour sequence
//                              before every word
//   hostbench record N         N reads and N writes of one 4096-byte node
//                              record, locked, with the sharing module loaded
//   hostbench page share|none  the DOS file calls of one group-chat page that
//                              tells three nodes, by kind, with the sharing
//                              module loaded (record locks) or absent (the
//                              node lock directory)
//   hostbench lock N           N uncontended takes of the node lock, each
//                              with the look before a write and the give;
//                              prints the DOS calls of one by kind
//   hostbench chat N           N keys typed by the sysop in split-screen chat
//                              to a caller at 115200 bit/s (words, so that
//                              lines wrap and the half scrolls)
//   hostbench roster N         the 30-node roster shown N + 1 times to a
//                              caller at 115200 bit/s who answers "0" (refused)
// Each mode prints the units of work it did; bench.sh divides the count
// collected inside the function (callgrind --toggle-collect) by them.
#include "doorway/config.h"
#include "doorway/entry.h"
#include "doorway/roster.h"
#include "hostdata/datafile.h"
#include "hostdata/hoststart.h"
#include "hostdata/share.h"
#include "hostdata/whoson.h"
#include "platform/sim/dos.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/sim.h"
#include "comm/com.h"
#include "console/chat.h"
#include "door/door.h"
#include "platform/sim/bios.h"
#include "platform/sim/serial.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lines of 78 printable characters and CR LF: every 23rd line scrolls the
// window, as a roster listing does.
std::string PlainText(int n) {
    std::string text;
    const char* words = "Node 12  Available  Somebody Else Here  Chatting with node 3  ";
    while ((int)text.size() < n) {
        std::string line;
        while (line.size() < 78) line += words[line.size() % strlen(words)];
        text += line + "\r\n";
    }
    text.resize(n);
    return text;
}

std::string ColorText(int n) {
    static const char* const colors[] = {"\x1b[0;1;33m", "\x1b[0;36m", "\x1b[0;1;37;44m", "\x1b[0;31m"};
    std::string text;
    for (int word = 0; (int)text.size() < n; ++word) {
        text += colors[word % 4];
        text += "word";
        text += word % 12 == 11 ? "\r\n" : " ";
    }
    text.resize(n);
    return text;
}

int Ansi(const std::string& text) {
    SimReset();
    ProgramReset();
    ScreenInit();
    LocalDisplayReset();
    for (char c : text) LocalAnsiPut((int16_t)(uint8_t)c);
    printf("%zu characters\n", text.size());
    return 0;
}

DATAFILE<WHOSONDATA> nodes;

int Records(int n) {
    SimReset();
    ProgramReset();
    SimTempDir dir;
    dir.Write("WHOSON.DAT", std::string(4096 * 4, '\0'));
    SimDosSetRoot(dir.path.c_str());
    SimDosSetShare(true);
    DetectShare();
    if (!nodes.Open("C:\\WHOSON.DAT")) return 1;
    for (int i = 0; i < n; ++i) {
        int32_t record = 1 + i % 4;
        nodes.ReadRecord(record);
        nodes.record.status = (int16_t)(i % 8);
        nodes.WriteRecord(record);
    }
    nodes.Close();
    printf("%d reads and as many writes\n", n);
    return 0;
}

// A four-node installation, every node available; node 1 pages a group
// chat. The calls are counted from the open of the node file to its close.
int Page(bool share) {
    SimReset();
    ProgramReset();
    SimTempDir dir;
    std::string file;
    for (int n = 1; n <= 4; ++n) {
        std::string r(4096, '\0');
        r[0] = (char)('A' + n);
        file += r;
    }
    dir.Write("HOST/MWORK/WHOSON.DAT", file);
    SimDosSetRoot(dir.path.c_str());
    SimDosSetShare(share);
    DetectShare();
    SetMainDirectory("C:\\HOST");
    DoorwayConfig.maxNodes = 4;
    DoorwayConfig.ownNode = 1;
    uint32_t before[SIMDOS_KINDS];
    for (int k = 0; k < SIMDOS_KINDS; ++k) before[k] = SimDosCallCount((SimDosCall)k);
    PageNodes(0);
    printf("%u calls:", SimDosCallCount(SIMDOS_ANY) - before[SIMDOS_ANY]);
    for (int k = 0; k < SIMDOS_ANY; ++k) {
        uint32_t n = SimDosCallCount((SimDosCall)k) - before[k];
        if (n) printf(" %s %u", SimDosCallName((SimDosCall)k), n);
    }
    printf("\n");
    return 0;
}

// The node lock with no other node about: take, the check before a
// write, give, n times.
int Lock(int n) {
    SimReset();
    ProgramReset();
    SimTempDir dir;
    dir.Write("HOST/MWORK/WHOSON.DAT", std::string(4096, '\0'));
    SimDosSetRoot(dir.path.c_str());
    uint32_t before[SIMDOS_KINDS];
    for (int k = 0; k < SIMDOS_KINDS; ++k) before[k] = SimDosCallCount((SimDosCall)k);
    for (int i = 0; i < n; ++i) {
        if (DirLockTake("C:\\HOST\\MWORK\\VRLADOOR.LCK", 1) != DIRLOCK_TAKEN || !DirLockStillHeld()) return 1;
        DirLockGive();
    }
    printf("%d takes and gives, each:", n);
    for (int k = 0; k < SIMDOS_ANY; ++k) {
        uint32_t calls = SimDosCallCount((SimDosCall)k) - before[k];
        if (calls) printf(" %s %u", SimDosCallName((SimDosCall)k), calls / n);
    }
    printf(" (and finds, uncounted)\n");
    return 0;
}

// A fresh machine with a caller in colour on COM1 at 115200 bit/s.
static void StartBenchCall() {
    SimReset();
    ProgramReset();
    ScreenInit();
    DoorCopyText(DoorContext.callerName, "BENCH CALLER");
    DoorMarkStartTime();
    DoorContext.comPort = 1;
    DoorContext.baudRate = 115200;
    DoorContext.colorEnabled = 1;
    ComOpen(1);
    ComSetParams(115200, 8, 0, 1);
}

// The keys are all in the keyboard buffer before chat starts, as the
// DOSBox figure feeds them; Esc ends chat.
int Chat(int n) {
    StartBenchCall();
    const char* words = "the door keeps up with the sysop typing in chat ";
    for (int i = 0; i < n; ++i) SimKeyPush(SimAsciiKey((uint8_t)words[i % strlen(words)]));
    SimKeyPush(SIMKEY_ESC);
    SysopChat();
    ComClose();
    printf("%d keys\n", n);
    return 0;
}

// A caller's keys at a line input, each echoed; the keys are the units.
// They are in the door's ring before the input starts, so that the count
// is the door's work for a key and not the simulated machine's for the
// wait between keys (which polls while the caller types).
int Echo(int n) {
    StartBenchCall();
    if (n > 79) n = 79;
    std::string keys;
    for (int i = 0; i < n; ++i) keys += (char)('a' + i % 26);
    SimLineSend(1, keys + "\r");
    SimAdvanceUs(20000);
    char line[80];
    DoorInputLine(line, sizeof line);
    ComClose();
    printf("%d keys\n", n);
    return 0;
}

// The bytes sent to the caller are the units.
int Roster(int n) {
    StartBenchCall();
    DoorwayConfig.maxNodes = 30;
    DoorwayConfig.ownNode = 2;
    for (int node = 3; node <= 30; node += 3) {
        snprintf(NodeRoster[node - 1].name, sizeof NodeRoster[node - 1].name, "Caller On Node %d", node);
        NodeRoster[node - 1].status = node % 2 ? 0 : 2;
    }
    strcpy(NodeRoster[1].name, "Bench Caller");
    NodeRoster[1].status = 6;
    std::string answers;
    for (int i = 0; i < n; ++i) answers += "0\r";
    SimLineSend(1, answers + "\r");
    DoorwayState = DW_MAY_CHAT;
    ShowRosterAndSelect();
    SimAdvanceUs(100000);
    ComClose();
    printf("%zu bytes\n", SimLineSent(1).size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: hostbench ansi-text|ansi-color|record N, or page share|none\n");
        return 2;
    }
    int n = atoi(argv[2]);
    std::string mode = argv[1];
    if (mode == "ansi-text") return Ansi(PlainText(n));
    if (mode == "ansi-color") return Ansi(ColorText(n));
    if (mode == "record") return Records(n);
    if (mode == "chat") return Chat(n);
    if (mode == "roster") return Roster(n);
    if (mode == "echo") return Echo(n);
    if (mode == "lock") return Lock(n);
    if (mode == "page") return Page(strcmp(argv[2], "share") == 0);
    fprintf(stderr, "hostbench: unknown mode %s\n", argv[1]);
    return 2;
}
