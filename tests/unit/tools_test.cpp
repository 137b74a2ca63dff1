// The installation tool: a made installation is one the door starts on
// with every drop-file kind and with a local logon, the table shows what a
// page did to the node status file, and odd or over-long input is cut or
// refused instead of written. Also the release archive's checker and the
// manual's text form.
#include "tools/installation.h"
#include "tools/manualtext.h"
#include "tools/telnet.h"

#include "comm/com.h"
#include "console/status.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {


struct DoorRun {
    std::string config = "VRLADOOR.CFG";
    bool local = false;      // LOCAL on the command line; the name is typed first
    int com = 1;             // the remote caller's line
    std::string typed;       // the caller's keys, two seconds in
    int hour = 10;           // the simulated clock's hour of day
};

// Runs the door on the installation in dir. The child reports the caller's
// state as start-up left it, and what the remote caller received.
SimRunResult RunDoor(const std::string& dir, const DoorRun& run) {
    SimRunSpec plan;
    plan.root = dir;
    plan.share = true;
    plan.args = {run.config};
    if (run.local) plan.args.push_back("LOCAL");
    plan.setup = [run] {
        SimSetWallClock(2026, 12, 21, run.hour, 0, 0);
        if (run.local)
            SimKeyPushText(("Demo User\r" + run.typed).c_str());
        else
            SimLineSendAt(run.com, 2000000, run.typed);
    };
    int com = run.com;
    plan.collect = [com](SimRunBlobs& blobs) {
        const DoorContextRecord& c = DoorContext;
        std::ostringstream s;
        s << c.callerName << "|level " << c.securityLevel << "|minutes " << c.timeLimit << "|node "
          << c.nodeNumber << "|com " << c.comPort << "|baud " << c.baudRate << "|color " << c.colorEnabled;
        blobs["context"] = s.str();
        blobs["caller"] = SimLineSent(com);
    };
    return SimRun(plan);
}

InstallSpec FourNodes() {
    InstallSpec s;
    s.callers = {{2, "Ann Example", NS_AVAILABLE, 0},
                 {3, "Bob Example", NS_TRANSFER, 0},
                 {4, "Cy Example", NS_AVAILABLE, 0}};
    return s;
}

std::string Make(const SimTempDir& dir, const InstallSpec& plan) {
    std::string error;
    EXPECT_TRUE(InstallMake(dir.path, plan, &error)) << error;
    return error;
}

std::string Table(const SimTempDir& dir) {
    std::string table, error;
    EXPECT_TRUE(InstallShow(dir.path, &table, &error)) << error;
    return table;
}

std::string Row(const std::string& table, int node) {
    std::istringstream in(table);
    std::string line;
    for (int i = 0; i <= node && std::getline(in, line);) i++;
    return line;
}

// Every layout of the door's table: the tool writes the files the table
// names, and the door starts on them and reads the caller.
TEST(ToolsInstall, DoorStartsOnEveryDropKindAndReadsTheCallerFromIt) {
    // The door is on node 3. A layout that carries no node gives node 1,
    // and the doorway refuses nothing: 4 nodes are configured.
    const std::string withNode = "Demo User|level 10|minutes 45|node 3|com 2|baud 9600|color 1";
    const std::string nodeOne = "Demo User|level 10|minutes 45|node 1|com 2|baud 9600|color 1";
    const std::vector<std::string> withoutNode = {"RBBS", "WWIV"};
    EXPECT_EQ(InstallDropKinds().size(), (size_t)DROP_LAYOUT_COUNT);
    for (const DropLayoutRow& row : kDropLayouts) {
        SCOPED_TRACE(row.keyword);
        SimTempDir dir;
        InstallSpec plan;
        plan.ownNode = 3;
        plan.comPort = 2;
        plan.baud = 9600;
        plan.minutes = 45;
        plan.drops = {row.keyword};
        Make(dir, plan);
        EXPECT_TRUE(dir.Exists(std::string("NODE3/") + row.file));
        if (row.secondFile) {
            EXPECT_TRUE(dir.Exists(std::string("NODE3/") + row.secondFile));
        }
        // ENTER at the roster prompt: the door got through start-up, the
        // host files and the roster, and went back to the BBS.
        DoorRun run;
        run.config = std::string(row.keyword) + ".CFG";
        run.com = 2;
        run.typed = "\r";
        SimRunResult r = RunDoor(dir.path, run);
        ASSERT_TRUE(r.exited) << r.stdoutText;
        EXPECT_EQ(2, r.exitCode) << r.stdoutText;
        EXPECT_EQ("", r.stdoutText);
        bool noNode = std::find(withoutNode.begin(), withoutNode.end(), row.keyword) != withoutNode.end();
        EXPECT_EQ(noNode ? nodeOne : withNode, r.Blob("context"));
        EXPECT_NE(std::string::npos, r.Blob("caller").find("Returning you to the BBS."));
    }
}

TEST(ToolsInstall, LocalLogonStartsWithoutADropFile) {
    SimTempDir dir;
    InstallSpec plan = FourNodes();
    plan.drops = {"LOCAL"};
    Make(dir, plan);
    EXPECT_FALSE(dir.Exists("NODE1/TRIBBS.SYS"));
    DoorRun run;
    run.local = true;
    run.typed = "\r";
    SimRunResult r = RunDoor(dir.path, run);
    ASSERT_TRUE(r.exited) << r.stdoutText;
    EXPECT_EQ(2, r.exitCode) << r.stdoutText;
    EXPECT_EQ("Demo User|level 0|minutes 60|node 1|com 0|baud 0|color 1", r.Blob("context"));
}

// Every line of the table fits an 80-column terminal: the notices go under
// their node's row.
TEST(ToolsInstall, ShowPrintsWhatAPageDid) {
    const std::string head = "Node  Name                            Status              Chat\n";
    struct Case {
        const char* typed;
        std::string table;   // afterwards
    };
    const Case cases[] = {
        {"2\r",
         head + "   1  Demo User                       Chatting with node     2\n"
                "   2  Ann Example                     Available              0\n"
                "      unread: \"Demo User on node 1 wants to chat!\\n\"\n"
                "   3  Bob Example                     Transfering a file     0\n"
                "   4  Cy Example                      Available              0\n"},
        {"g\r",
         head + "   1  Demo User                       Group chatting         0\n"
                "   2  Ann Example                     Available              0\n"
                "      unread: \"Demo User on node 1 just entered chat!\\n\"\n"
                "   3  Bob Example                     Transfering a file     0\n"
                "   4  Cy Example                      Available              0\n"
                "      unread: \"Demo User on node 1 just entered chat!\\n\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SimTempDir dir;
        Make(dir, FourNodes());
        const std::string before = Table(dir);
        EXPECT_EQ("   1  Demo User                       In another door        0", Row(before, 1));
        DoorRun run;
        run.typed = c.typed;
        SimRunResult r = RunDoor(dir.path, run);
        ASSERT_TRUE(r.exited) << r.stdoutText;
        EXPECT_EQ(0, r.exitCode) << r.stdoutText;
        EXPECT_EQ(c.table, Table(dir));
    }
}

TEST(ToolsInstall, ExampleRulesLimitLevelTenButNotTheDemoUserWhileBusy) {
    struct Case {
        const char* user;
        int hour;
        int exitCode;       // 2: ENTER at the roster; 2 as well after a refusal
        bool refused;
    };
    const Case cases[] = {
        {"Eve Example", 10, 2, false},
        {"Eve Example", 18, 2, true},
        {"Demo User", 18, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " at " + std::to_string(c.hour));
        SimTempDir dir;
        InstallSpec plan = FourNodes();   // four nodes in use, busy from four
        plan.user = c.user;
        plan.exampleRules = true;
        Make(dir, plan);
        DoorRun run;
        run.typed = "\r";
        run.hour = c.hour;
        SimRunResult r = RunDoor(dir.path, run);
        ASSERT_TRUE(r.exited) << r.stdoutText;
        EXPECT_EQ(c.exitCode, r.exitCode);
        const std::string caller = r.Blob("caller");
        EXPECT_EQ(std::string::npos, caller.find("Problems with the configuration")) << caller;
        EXPECT_EQ(c.refused, caller.find("not allowed to chat") != std::string::npos) << caller;
        EXPECT_EQ(c.refused ? std::string(c.user) + " could not chat: hours between 9AM and 5PM; 4 in use, 4 if full.\r\n"
                            : "",
                  dir.Read("VRLAERR.LOG"));
    }
}

TEST(ToolsInstall, CallerOptionsAreCheckedAgainstTheNodes) {
    struct Case {
        const char* text;
        bool ok;
        int node, status, chatNode;
        const char* name;
    };
    const Case cases[] = {
        {"2:Ann Example:available", true, 2, NS_AVAILABLE, 0, "Ann Example"},
        {"4:Bob:Not-Available", true, 4, NS_NOT_AVAILABLE, 0, "Bob"},
        {"3:Cy:7:2", true, 3, NS_CHATTING, 2, "Cy"},
        {"3::in_door", true, 3, NS_IN_DOOR, 0, ""},
        {"2:Ann", false, 0, 0, 0, ""},
        {"2:Ann:available:1:9", false, 0, 0, 0, ""},
        {"0:Ann:available", false, 0, 0, 0, ""},
        {"5:Ann:available", false, 0, 0, 0, ""},
        {"x:Ann:available", false, 0, 0, 0, ""},
        {"2:Ann:8", false, 0, 0, 0, ""},
        {"2:Ann:asleep", false, 0, 0, 0, ""},
        {"2:Ann:chatting:5", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InstallNode n;
        std::string error = InstallParseCaller(c.text, 4, &n);
        EXPECT_EQ(c.ok, error.empty()) << error;
        if (!c.ok || !error.empty()) continue;
        EXPECT_EQ(c.node, n.node);
        EXPECT_EQ(c.status, n.status);
        EXPECT_EQ(c.chatNode, n.chatNode);
        EXPECT_EQ(c.name, n.name);
    }
}

TEST(ToolsInstall, LongNamesAreCutToTheirFields) {
    SimTempDir dir;
    InstallSpec plan;
    plan.user = std::string(70, 'N');
    plan.callers = {{2, std::string(61, 'A'), NS_AVAILABLE, 0}};
    plan.drops = {"PCB", "TRIBBS"};
    Make(dir, plan);
    std::string whosOn = dir.Read("MWORK/WHOSON.DAT");
    ASSERT_EQ(4u * 4096u, whosOn.size());
    // 60 characters and the NUL in the 61-byte name; the ring starts after.
    EXPECT_EQ(std::string(60, 'N') + '\0', whosOn.substr(0, 61));
    EXPECT_EQ(std::string(60, 'A') + '\0', whosOn.substr(4096, 61));
    std::string pcb = dir.Read("NODE1/PCBOARD.SYS");
    ASSERT_EQ(128u, pcb.size());
    EXPECT_EQ(std::string(25, 'N'), pcb.substr(84, 25));
    EXPECT_EQ(60, pcb[109]);   // the minutes right after the name, untouched
    EXPECT_EQ(400u, dir.Read("NODE1/USERS").size());
    // The text layout takes the name as it is; the door cuts it to 80.
    EXPECT_NE(std::string::npos, dir.Read("NODE1/TRIBBS.SYS").find(std::string(70, 'N') + "\r\n"));
}

TEST(ToolsInstall, AnInstallationIsNeverMadeOverAnother) {
    SimTempDir dir;
    Make(dir, FourNodes());
    const std::string whosOn = dir.Read("MWORK/WHOSON.DAT");
    dir.Write("MWORK/WHOSON.DAT", whosOn + whosOn);
    std::string error;
    EXPECT_FALSE(InstallMake(dir.path, InstallSpec(), &error));
    EXPECT_NE(std::string::npos, error.find("already holds an installation")) << error;
    EXPECT_EQ(whosOn + whosOn, dir.Read("MWORK/WHOSON.DAT"));

    InstallSpec bad;
    bad.drops = {"QBBS"};
    SimTempDir other;
    EXPECT_FALSE(InstallMake(other.path, bad, &error));
    EXPECT_NE(std::string::npos, error.find("QBBS")) << error;
    EXPECT_FALSE(other.Exists("SYSDAT1.DAT"));
    bad.drops = {"WC"};
    bad.baud = 38400;
    EXPECT_FALSE(InstallMake(other.path, bad, &error));
    EXPECT_NE(std::string::npos, error.find("38400")) << error;
}

// A record as another program may leave it: ring positions and status of
// its own choosing.
std::string NodeBytes(const char* name, int status, uint16_t tail, uint16_t head, const std::string& ring) {
    WHOSONDATA r;
    memset(&r, 0, sizeof r);
    strncpy(r.userName, name, sizeof r.userName - 1);
    r.status = (int16_t)status;
    r.messageTail = tail;
    r.messageHead = head;
    for (size_t i = 0; i < ring.size(); i++) r.messageRing[(tail + i) % WHOSON_RING_SIZE] = (uint8_t)ring[i];
    return std::string((const char*)&r, sizeof r);
}

TEST(ToolsInstall, TableShowsWrappedRingsAndOddValuesAsTheyAre) {
    const std::string longName(60, 'N');
    const std::string longNotice = "Somebody with a long name on node 12 wants to chat, and says a lot more\x01\n";
    const std::string file = NodeBytes("Ann", NS_AVAILABLE, 1020, 6, "0123456789") +
                             NodeBytes("Bob", 9, 5, 5, "") +
                             NodeBytes("Cy", NS_MESSAGE, 0, 1024, "") +
                             NodeBytes("", NS_CHATTING, 0, 3, "a\tb") +
                             NodeBytes(longName.c_str(), NS_AVAILABLE, 0, (uint16_t)(longNotice.size() + 3), longNotice + "hi\n") +
                             std::string(10, 'x');
    const std::string table = InstallShowTable(file);
    EXPECT_EQ("Node  Name                            Status              Chat\n"
              "   1  Ann                             Available              0\n"
              "      unread: \"0123456789\"\n"
              "   2  Bob                             (status 9)             0\n"
              "   3  Cy                              Entering a message     0\n"
              "      (ring positions 0 to 1024 outside the ring)\n"
              // Nobody on the node: whatever else the record holds is not shown as a status.
              "   4  -                               -                      0\n"
              "      unread: \"a\\x09b\"\n"
              "   5  NNNNNNNNNNNNNNNNNNNNNNNNNNN...  Available              0\n"
              // Carried on at the width, byte by byte (the blank stays where it was).
              "      unread: \"Somebody with a long name on node 12 wants to chat, and says a \n"
              "               lot more\\x01\\n\"\n"
              "      unread: \"hi\\n\"\n"
              "(10 bytes after the last whole record)\n",
              table);
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

// The release archive's checker, run on small archives made here: a good
// one passes, and each kind of fault a DOS user would trip over is named.
int RunShell(const std::string& command, std::string* output) {
    output->clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kChecker = std::string("sh '") + VRLA_SOURCE_DIR + "/tools/checkrelease.sh'";

TEST(ToolsRelease, CheckerPassesADosArchiveAndNamesEachFault) {
    std::string out;
    if (RunShell("command -v zip && command -v unzip", &out) != 0) GTEST_SKIP() << "zip or unzip missing";
    const std::string crlf = "line one\r\nline two\r\n";
    // A manual that names files in the archive, and one that is not there
    // but said where it comes from.
    const std::string manual = "1. Start\r\n--------\r\n\r\nRun VRLADOOR.EXE NODE1.CFG from MWORK\\WHOSON.DAT.\r\n\r\n"
                               "2. The files\r\n------------\r\n\r\n  NODE1.CFG, WHOSON.DAT: yours.\r\n\r\n"
                               "3. Support\r\n----------\r\n\r\nSee FILE_ID.DIZ.\r\n";
    auto withText = [&manual](const char* from, const char* to) {
        std::string t = manual;
        t.replace(t.find(from), strlen(from), to);
        return t;
    };
    struct Case {
        const char* label;
        std::string file;      // name inside the archive
        std::string bytes;     // its content
        const char* fault;     // "" for none
    };
    const Case cases[] = {
        {"good", "", "", ""},
        {"bare LF", "CHANGES.TXT", "line one\r\nline two\n", "CHANGES.TXT has an LF without CR"},
        {"bare CR", "VRLACHAT.BAT", "@ECHO OFF\rREM\r\n", "VRLACHAT.BAT has a CR without LF"},
        {"no last line end", "VRLADOOR.CFG", "TRIBBS\r\nC:\\BBS", "VRLADOOR.CFG has no line end after its last line"},
        {"long name", "README.FIRST", crlf, "\"README.FIRST\" is not an 8.3 DOS name"},
        {"lower case", "readme.txt", crlf, "\"readme.txt\" is not an 8.3 DOS name"},
        {"blank in name", "MY FILE.TXT", crlf, "\"MY FILE.TXT\" is not an 8.3 DOS name"},
        {"long DIZ line", "FILE_ID.DIZ", std::string(46, 'x') + "\r\n", "FILE_ID.DIZ line 1 is longer than 45 characters"},
        {"wide line", "CHANGES.TXT", crlf + std::string(80, 'x') + "\r\n" + std::string(79, 'y') + "\r\n",
         "CHANGES.TXT has lines longer than 79 characters: line 3"},
        {"manual names a file nowhere", "VRLADOOR.DOC", withText("FILE_ID.DIZ", "CHATPROG.EXE"),
         "VRLADOOR.DOC names CHATPROG.EXE, which is neither in the archive nor in its section \"The files\""},
        {"explained only outside its section", "VRLADOOR.DOC", withText("  NODE1.CFG, WHOSON.DAT", "  WHOSON.DAT"),
         "VRLADOOR.DOC names NODE1.CFG, which is neither"},
        {"manual without the section", "VRLADOOR.DOC", withText("2. The files", "2. Other files"),
         "VRLADOOR.DOC has no section \"The files\""},
        {"eleven DIZ lines", "FILE_ID.DIZ", [] {
             std::string t;
             for (int i = 0; i < 11; i++) t += "line\r\n";
             return t;
         }(), "FILE_ID.DIZ has 11 lines (at most 10)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SimTempDir dir;
        for (const char* name : {"VRLADOOR.CFG", "VRLACHAT.BAT", "FILE_ID.DIZ", "CHANGES.TXT"}) dir.Write(name, crlf);
        dir.Write("VRLADOOR.DOC", manual);
        dir.Write("VRLADOOR.EXE", std::string("MZ\n\r\0", 5));   // binary: line ends not checked
        if (!c.file.empty()) dir.Write(c.file, c.bytes);
        ASSERT_EQ(0, RunShell("cd '" + dir.path + "' && zip -q -X A.ZIP *.* '" + (c.file.empty() ? "VRLADOOR.EXE" : c.file) + "'", &out)) << out;
        int code = RunShell(kChecker + " '" + dir.path + "/A.ZIP'", &out);
        if (*c.fault == 0) {
            EXPECT_EQ(0, code) << out;
            EXPECT_EQ("", out);
        } else {
            EXPECT_EQ(1, code) << out;
            EXPECT_NE(std::string::npos, out.find(c.fault)) << out;
        }
    }
    SimTempDir dir;
    dir.Write("VRLADOOR.EXE", "MZ");
    ASSERT_EQ(0, RunShell("cd '" + dir.path + "' && zip -q -X A.ZIP VRLADOOR.EXE", &out)) << out;
    EXPECT_EQ(1, RunShell(kChecker + " '" + dir.path + "/A.ZIP'", &out));
    EXPECT_NE(std::string::npos, out.find("VRLADOOR.DOC is missing")) << out;
}

// The manual as the release ships it: every line fits 79 columns, nothing
// of the markup is left, and what cannot be made to fit is reported by
// its source line.
TEST(ToolsRelease, ManualTextFitsTheScreen) {
    const std::string para(30, 'a');
    struct Case {
        const char* label;
        std::string markdown;
        std::string text;
        std::vector<int> tooWide;
    };
    const Case cases[] = {
        {"headings and a filled paragraph",
         "# Title\n\n## 2. Part\n\nThe **door** runs `VRLADOOR.EXE` for\nthe caller. " + para + " " + para + " shown  HEY!  as is.\n",
         "Title\n=====\n\n2. Part\n-------\n\nThe door runs VRLADOOR.EXE for the caller. " + para + "\n" + para +
             " shown  HEY!  as is.\n",
         {}},
        {"list items hang under their marker",
         "1. first " + para + " " + para + " and the end\n2. second\n- dash\n  continued\n",
         "1. first " + para + " " + para + " and the\n   end\n2. second\n- dash continued\n", {}},
        {"a table whose last column is filled",
         "| Code | Meaning |\n|---|---|\n| 0 | " + para + " " + para + " " + para + " |\n| 12 | short |\n",
         "  Code  Meaning\n  ----  " + std::string(71, '-') + "\n  0     " + para + " " + para + "\n        " + para +
             "\n  12    short\n",
         {}},
        {"a wide table becomes a block per row",
         "| Kind | File | Port |\n|---|---|---|\n| GAP | DOOR.SYS and USERS, the two of them together | " + para + " " + para + " |\n| SF | X | 6 |\n",
         "  GAP\n      File: DOOR.SYS and USERS, the two of them together\n      Port: " + para + " " + para + "\n\n  SF\n      File: X\n      Port: 6\n",
         {}},
        {"code is indented as it stands",
         "Text:\n\n```\n@ECHO OFF\nCD  \\VRLA\n" + std::string(76, 'c') + "\n```\n",
         "Text:\n\n    @ECHO OFF\n    CD  \\VRLA\n    " + std::string(76, 'c') + "\n", {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<int> tooWide;
        EXPECT_EQ(c.text, ManualToText(c.markdown, &tooWide));
        EXPECT_EQ(c.tooWide, tooWide);
    }
}

// The demo's gate and a telnet client: what reaches the door and what the
// gate answers. The gate's offers go out once, ahead of the answer to the
// client's first command, and never to a client that sends none (a raw
// socat caller once got them, with a CR and an erase, as text). Each case
// is also fed one byte at a time, as TCP may cut it.
TEST(ToolsGate, TelnetCommandsAreAnsweredAndKeptFromTheDoor) {
    const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
    const std::string ECHO = "\x01", SGA = "\x03", TTYPE = "\x18", NAWS = "\x1f";
    const std::string offers = IAC + WILL + ECHO + IAC + WILL + SGA + IAC + DO + SGA;
    const struct {
        const char* name;
        std::string fromClient, toDoor, reply;
        bool telnet;
    } cases[] = {
        {"a raw client", "1\r\n" + std::string("\x1b[A\x7f\0", 5), "1\r\n" + std::string("\x1b[A\x7f\0", 5), "", false},
        {"our offers agreed, then Enter as CR NUL", IAC + DO + ECHO + IAC + DO + SGA + IAC + WILL + SGA +
             std::string("G\r\0", 3), std::string("G\r\0", 3), offers, true},
        // What a telnet program sends at "mode character", after a first
        // line typed in line mode.
        {"line mode, then mode character", "2\r\n" + IAC + DO + SGA + IAC + DO + ECHO + "3", "2\r\n3", offers, true},
        {"the client's own offers refused", IAC + WILL + TTYPE + IAC + WILL + NAWS + IAC + DO + TTYPE,
         "", offers + IAC + DONT + TTYPE + IAC + DONT + NAWS + IAC + WONT + TTYPE, true},
        {"the client may not echo too", IAC + WILL + ECHO, "", offers + IAC + DONT + ECHO, true},
        {"refusals need no answer", IAC + WONT + ECHO + IAC + DONT + SGA + "x", "x", offers, true},
        {"a doubled IAC is the byte FFh", "a" + IAC + IAC + "b", "a\xff" "b", offers, true},
        {"a subnegotiation is dropped whole", "a" + IAC + "\xfa" + NAWS + std::string("\0P\0\x18", 4) + IAC +
             "\xf0" "b", "ab", offers, true},
        {"other commands are dropped", "a" + IAC + "\xf1" "b", "ab", offers, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool byByte : {false, true}) {
            TelnetFilter filter;
            std::string toDoor, reply;
            if (byByte) {
                for (char b : c.fromClient) toDoor += TelnetFromCaller(&filter, &b, 1, &reply);
            } else {
                toDoor = TelnetFromCaller(&filter, c.fromClient.data(), c.fromClient.size(), &reply);
            }
            EXPECT_EQ(c.toDoor, toDoor);
            EXPECT_EQ(c.reply, reply);
            EXPECT_EQ(c.telnet, filter.telnet);
            // FFh from the door (a PC character) is doubled for telnet only.
            EXPECT_EQ(c.telnet ? "\xcd\xff\xff" : "\xcd\xff", TelnetToCaller(filter, "\xcd\xff", 2));
            // A later command gets its answer alone.
            reply.clear();
            TelnetFromCaller(&filter, (IAC + WILL + TTYPE).data(), 3, &reply);
            EXPECT_EQ((c.telnet ? "" : offers) + IAC + DONT + TTYPE, reply);
        }
    }
}

}  // namespace
