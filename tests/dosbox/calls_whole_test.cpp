// Whole calls of the real VRLADOOR.EXE in DOSBox, seen from both ends: the
// caller on COM1 (a TCP nullmodem), whose bytes are drawn by the door's own
// ANSI display code here on the host to get the caller's screen, and the
// sysop at the console, whose keys and local screen go through SYSOP.EXE, a
// resident tool on COM2. Each run checks the exit code, the files and both
// screens, read while the door runs (its exit routine blanks the console).
#include "tests/dosbox/session.h"
#include "tests/support/site.h"
#include "tools/installation.h"

#include <regex>

namespace {

using dosbox::Caller;
using dosbox::CallerScreen;
using dosbox::Clock;
using dosbox::Screen;
using dosbox::Session;
using dosbox::Since;
using dosbox::TerminalDiffs;
using dosbox::WindowDiff;

using dosbox::kPrompt;
using dosbox::kWhosOn;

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

// The window's cells that differ, the two the repaint leaves out of the
// last row included: a local window is put back cell for cell.
std::string CellDiff(const Screen& a, const Screen& b) {
    std::string out;
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 80; ++c)
            if (a.Char(r, c) != b.Char(r, c) || a.Attr(r, c) != b.Attr(r, c)) {
                char line[80];
                snprintf(line, sizeof line, "row %d col %d: '%c' %02X vs '%c' %02X\n", r, c, a.Char(r, c),
                         a.Attr(r, c), b.Char(r, c), b.Attr(r, c));
                out += line;
            }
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
    ASSERT_RAN(r);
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
    ASSERT_RAN(r);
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
    ASSERT_RAN(r);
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
    ASSERT_RAN(r);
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
    ASSERT_RAN(r);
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
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe() << local.Text();
    EXPECT_EQ("\xFE Local Logon\r\n\xFE Please enter your name: \xFE Please enter your name: ", r.output);
    EXPECT_EQ("", call.caller.Received());
    // The group chat was the local logon's own: node 1's record is back as
    // it was (its reserved bytes zero, as after every write); the notice stays.
    EXPECT_EQ(Marked(site.Record(1), NS_IN_DOOR, 0), RecordOf(r.files[kWhosOn], 1));
    EXPECT_EQ(Appended(site.Record(2), "THE SYSOP on node 1 just entered chat!\n"), RecordOf(r.files[kWhosOn], 2));
    EXPECT_EQ(site.Record(4), RecordOf(r.files[kWhosOn], 4));
}

// The sysop acts for free node 3 ("LOCAL 3"): the roster names the node
// with the name typed, the group chat's notices carry it, and node 3 is
// free again when the door has ended (once it kept "Sam Sysop" in group
// chat, and the next LOCAL 3 was told the node was in use).
TEST(DosboxCalls, ALocalLogonOnAFreeNodeNamesItForTheCallAndLeavesItFree) {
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
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe() << local.Text();
    EXPECT_EQ(Marked(site.Record(3), NS_AVAILABLE, 0), RecordOf(r.files[kWhosOn], 3));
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
    ASSERT_TRUE(call.ReadScreen(&local));
    EXPECT_EQ("", CellDiff(roster, local)) << "after the chat";
    Screen caller = CallerScreen(call.caller.Received());
    EXPECT_EQ("", WindowDiff(local, caller));
    EXPECT_EQ(roster.row, caller.row);
    EXPECT_EQ(roster.col, caller.col);
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));

    // Alt-D: the real COMMAND.COM along PATH takes the console; the sysop
    // leaves a mark in another directory and types EXIT.
    ASSERT_TRUE(call.DropToShell(&local)) << local.Text();
    ASSERT_TRUE(call.Type("CD HOST\rECHO SHELL> SHELL.TXT\rEXIT\r"));
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    EXPECT_TRUE(call.WaitForCursor(roster.row, roster.col, &local)) << local.row << "," << local.col;
    call.caller.WaitQuiet(300);
    EXPECT_EQ("", WindowDiff(roster, local));
    ASSERT_TRUE(call.ReadScreen(&local));
    EXPECT_EQ("", CellDiff(roster, local)) << "after the shell";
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
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << "the batch file's directory was not put back? " << r.Describe();
    EXPECT_EQ(0u, r.output.find("Type EXIT to return to the door.....\r\n")) << r.output;
    EXPECT_EQ("SHELL\r\n", r.files["HOST\\SHELL.TXT"]);
    EXPECT_EQ(std::string::npos, bytes.find("Returning you to the BBS."));
    EXPECT_EQ(std::string::npos, bytes.find("Loading the Vorla program."));
    EXPECT_EQ("", WindowDiff(roster, CallerScreen(bytes)));
    EXPECT_EQ(0x07, CallerScreen(bytes).attr);
    EXPECT_EQ(NodeFileBytes(site.nodes), r.files[kWhosOn]);
}


// The swap files a run left in C:\ (the door's directory).
int SwapFilesLeft(const dosbox::RunResult& r) {
    int n = 0;
    for (const auto& f : r.files)
        if (f.first.size() > 4 && f.first.substr(f.first.size() - 4) == ".SWP") ++n;
    return n;
}

// 400 bytes that leave the prompt's answer "31" only when every one of
// them arrives in order: 199 times a digit and a Backspace.
std::string FourHundredBytesEndingIn31() {
    std::string bytes;
    for (int i = 0; i < 199; ++i) bytes += "7\b";
    return bytes + "31";
}

// Alt-D with the door swapped out to each place it can go, and with no room
// anywhere (no XMS, no EMS, and every swap file's create refused by
// MEMFAULT.EXE): the caller types 400 bytes while the shell runs; after
// EXIT they come in the order typed, and both screens are those of the
// shell run with the door in memory, cell for cell and byte for byte.
// TEMP naming a directory that is not there sends the file to the door's.
TEST(DosboxCalls, TheShellRunsWithTheDoorSwappedOutToXmsEmsOrDisk) {
    const struct {
        const char* name;
        bool xms, ems, noRoom;
        const char* temp;
        const char* said;   // on the door's standard output
    } variants[] = {
        {"no room: the door stays in memory", false, false, true, nullptr,
         "Cannot swap to disk in C:\\: create failed, DOS error 5h.\r\n"
         "The shell runs with the door in memory.\r\n"},
        {"XMS", true, true, false, nullptr, ""},
        {"EMS", false, true, false, nullptr, ""},
        {"disk", false, false, false, nullptr, ""},
        {"disk, TEMP naming no directory", false, false, false, "C:\\NOSUCH",
         "Cannot swap to disk in C:\\NOSUCH\\: create failed, DOS error 3h.\r\n"},
    };
    const std::string memfault = dosbox::ReadHostFile(dosbox::DosBuildDir() + "/tools/memfault.exe");
    ASSERT_FALSE(memfault.empty()) << "make dos-tools";
    std::string firstCells, firstBytes;
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        Site site;
        dosbox::RunSpec plan = site.Plan(SiteConfigText(2, "4", "3"));
        plan.xms = v.xms;
        plan.ems = v.ems;
        if (v.temp) plan.before.push_back(std::string("SET TEMP=") + v.temp);
        if (v.noRoom) {
            plan.files["MEMFAULT.EXE"] = memfault;
            plan.before.push_back("MEMFAULT");
            plan.before.push_back("MEMFAULT DISK");
        }
        Session call(plan);
        ASSERT_EQ("", call.Start());
        Screen roster, local;
        ASSERT_TRUE(call.WaitForScreen(kPrompt, &roster)) << roster.Text();
        ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
        size_t before = call.caller.Received().size();

        ASSERT_TRUE(call.DropToShell(&local)) << local.Text();
        usleep(500000);   // the image out and the shell loaded
        ASSERT_TRUE(call.caller.Type(FourHundredBytesEndingIn31()));   // while the door is out
        usleep(500000);
        ASSERT_TRUE(call.Type("EXIT\r"));
        ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
        ASSERT_TRUE(call.caller.WaitFor("31", 10));
        call.caller.WaitQuiet(300);
        ASSERT_TRUE(call.ReadScreen(&local));
        std::string bytes = call.caller.Received().substr(before);
        ASSERT_TRUE(call.Press(SIMKEY_F9));
        dosbox::RunResult r = call.Finish();
        ASSERT_RAN(r);
        EXPECT_EQ(0, r.exitCode) << r.Describe();

        std::string cells = local.cells.substr(0, 23 * 160);   // the window; the status line has the clock
        EXPECT_EQ("31", bytes.substr(bytes.size() - 2)) << "the typed bytes come after the repaint";
        EXPECT_NE(std::string::npos, local.Text().find(std::string(kPrompt) + " 31")) << local.Text();
        const size_t shellLine = r.output.find("Type EXIT to return to the door.....\r\n");
        ASSERT_NE(std::string::npos, shellLine) << r.output;
        EXPECT_EQ(v.said, r.output.substr(shellLine + 38, strlen(v.said))) << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("Cannot swap to XMS")) << r.output;
        EXPECT_EQ(0, SwapFilesLeft(r));
        if (firstCells.empty()) {
            firstCells = cells;
            firstBytes = bytes;
        } else {
            EXPECT_EQ(firstCells, cells) << local.Text();
            EXPECT_EQ(firstBytes, bytes);
        }
    }
}


// A program the sysop leaves resident from the shell (DOSBox's LOADFIX
// keeps 64 KB) sits in the memory the door gave up: the door cannot come
// back and ends the call from its resident part, as a failed start ends.
TEST(DosboxCalls, AResidentProgramLeftByTheShellEndsTheCallFromTheResidentPart) {
    Site site;
    Session call(site.Plan(SiteConfigText(2, "4", "3")));
    ASSERT_EQ("", call.Start());
    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    ASSERT_TRUE(call.DropToShell(&local)) << local.Text();
    ASSERT_TRUE(call.Type("LOADFIX\rEXIT\r"));
    ASSERT_TRUE(call.caller.WaitFor("Returning you to the BBS...", 15));
    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
    EXPECT_EQ(1, r.exitCode) << r.Describe();
    EXPECT_NE(std::string::npos,
              call.caller.Received().find("\r\n\r\nThe door could not come back from DOS. Returning you to the BBS...\r\n"))
        << testing::PrintToString(call.caller.Received().substr(call.caller.Received().size() - 120));
    const char reason[] = "could not come back from DOS: a program left in memory holds the door's memory\r\n";
    EXPECT_NE(std::string::npos, r.output.find(std::string("The door ") + reason)) << r.output;
    std::string log = r.files["VRLAERR.LOG"];
    EXPECT_NE(std::string::npos, log.find(std::string(" node 2 (NODE2.CFG) ") + reason)) << log;
    // Dated as the door's other log lines are.
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\\n)\\d\\d-\\d\\d-20\\d\\d \\d\\d:\\d\\d:\\d\\d [^\\r\\n]*"
                                                  "node 2 \\(NODE2\\.CFG\\) could not come back from DOS")))
        << log;
    EXPECT_EQ(0, SwapFilesLeft(r));
}

// A shell run with the door in memory (no medium would take the image)
// leaves DOS's terminate vector pointing into the door's code: the next
// Alt-D, with room on the disk again, swaps all the same (and keeps what
// its ring holds of what the caller types meanwhile).
TEST(DosboxCalls, ASecondAltDSwapsAfterAShellThatRanBesideTheDoor) {
    const std::string memfault = dosbox::ReadHostFile(dosbox::DosBuildDir() + "/tools/memfault.exe");
    ASSERT_FALSE(memfault.empty()) << "make dos-tools";
    Site site;
    dosbox::RunSpec plan = site.Plan(SiteConfigText(2, "4", "3"));
    plan.xms = plan.ems = false;
    plan.files["MEMFAULT.EXE"] = memfault;
    plan.before = {"MEMFAULT", "MEMFAULT DISK"};
    Session call(plan);
    ASSERT_EQ("", call.Start());
    Screen roster, local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &roster)) << roster.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    ASSERT_TRUE(call.DropToShell(&local)) << local.Text();
    ASSERT_TRUE(call.Type("MEMFAULT DISKOK\rEXIT\r"));
    ASSERT_TRUE(call.WaitForCursor(roster.row, roster.col, &local)) << local.Text();
    // The door out: of 1,500 bytes typed on a line without flow control the
    // interrupt entry keeps 1,024, and both screens say how many were lost.
    ASSERT_TRUE(call.DropToShell(&local)) << local.Text();
    usleep(500000);
    std::string typed;
    for (int i = 0; i < 750; ++i) typed += "7\b";
    ASSERT_TRUE(call.caller.Type(typed));
    usleep(1000000);
    ASSERT_TRUE(call.Type("EXIT\r"));
    const char lost[] = "(476 characters you typed while your sysop was in DOS were lost.)";
    EXPECT_TRUE(call.WaitForScreen(lost, &local)) << local.Text();
    EXPECT_TRUE(call.caller.WaitFor(lost, 5));
    ASSERT_TRUE(call.Press(SIMKEY_F9));
    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    const std::string inMemory = "The shell runs with the door in memory.";
    const size_t first = r.output.find(inMemory);
    EXPECT_NE(std::string::npos, first) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find(inMemory, first + 1)) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("a vector points into the door")) << r.output;
    EXPECT_EQ(0, SwapFilesLeft(r));
}

// Two nodes configured with one number: while node 2's door is out in the
// shell, the sysop runs the door on node 2 again (a local logon under the
// caller's name) and drops to DOS from it, so that both images are on the
// disk at once. Each door comes back to its own image: the inner one ends
// with F9, the outer one finds its roster and its caller as they were.
TEST(DosboxCalls, TwoRunsOnOneNodeNumberEachComeBackToTheirOwnImage) {
    Site site;
    dosbox::RunSpec plan = site.Plan(SiteConfigText(2, "4", "3"));
    plan.xms = plan.ems = false;
    Session call(plan);
    ASSERT_EQ("", call.Start());
    Screen roster, local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &roster)) << roster.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    ASSERT_TRUE(call.DropToShell(&local)) << local.Text();
    ASSERT_TRUE(call.Type("VRLADOOR NODE2.CFG LOCAL 2\r"));
    usleep(3000000);   // its name prompt goes where the outer door's output goes
    ASSERT_TRUE(call.Type("BOB\r"));
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    ASSERT_TRUE(call.Press(SimAltKey('D')));
    Clock::time_point start = Clock::now();
    while (call.ReadScreen(&local) && local.Text() != std::string(24, '\n') && Since(start) < 10) usleep(100000);
    ASSERT_TRUE(call.Type("EXIT\r"));
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    ASSERT_TRUE(call.Press(SIMKEY_F9));   // the inner door ends; the outer one's shell is back
    usleep(1500000);
    ASSERT_TRUE(call.Type("EXIT\r"));
    ASSERT_TRUE(call.WaitForCursor(roster.row, roster.col, &local)) << local.Text();
    call.caller.WaitQuiet(300);
    ASSERT_TRUE(call.ReadScreen(&local));
    EXPECT_EQ("", WindowDiff(roster, local));
    ASSERT_TRUE(call.caller.Type("1\r"));
    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_NE(std::string::npos, call.caller.Received().find("Loading the Vorla program.")) << r.Describe();
    EXPECT_EQ(std::string::npos, r.output.find("could not come back")) << r.output;
    EXPECT_EQ(0, SwapFilesLeft(r));
}

// "divisor 6 line 03 ier 00 ..." without the vector, and the vector alone
// (KITUART.EXE's line).
std::string PortPart(const std::string& line) { return line.substr(0, line.find(" vector ")); }
std::string VectorPart(const std::string& line) {
    size_t at = line.find(" vector ");
    return at == std::string::npos ? "" : line.substr(at);
}

// The image cannot be read back after the shell: the sysop took the swap
// file away, or the swap file's read comes short or with another run's
// token, or the next XMS move or EMS map fails (MEMFAULT.EXE, loaded before
// the door and armed from the shell, which leaves nothing resident there). The resident part ends the call as a
// failed start ends, with the caller told, the XMS, EMS or file given back
// and COM1 closed as the door closes it: interrupts and FIFO off, DTR left
// up for the BBS, RTS and OUT2 down, IRQ 4 masked again (DOSBox starts with
// it masked) and the vector as it was.
TEST(DosboxCalls, AnImageThatCannotBeReadBackAfterTheShellEndsTheCall) {
    const struct {
        const char* name;
        bool xms, ems;
        const char* shell;    // what the sysop types in the shell before EXIT
        const char* reason;
    } cases[] = {
        {"disk, the swap file deleted", false, false, "DEL C:\\VR0002*.SWP", "swap file open failed, DOS error 02h"},
        {"disk, the swap file cut short", false, false, "MEMFAULT CUT", "swap file read failed, DOS error 1Eh"},
        {"disk, another run's image in the swap file", false, false, "MEMFAULT OTHER",
         "the swap file is another run's"},
        {"XMS", true, true, "MEMFAULT XMS", "XMS read failed, error A7h"},
        {"EMS", false, true, "MEMFAULT EMS", "EMS read failed, error 80h"},
    };
    const std::string memfault = dosbox::ReadHostFile(dosbox::DosBuildDir() + "/tools/memfault.exe");
    const std::string kituart = dosbox::ReadHostFile(dosbox::DosBuildDir() + "/tools/kituart.exe");
    ASSERT_FALSE(memfault.empty() || kituart.empty()) << "make dos-tools";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        dosbox::RunSpec plan = site.Plan(SiteConfigText(2, "4", "3"));
        plan.xms = c.xms;
        plan.ems = c.ems;
        plan.files["MEMFAULT.EXE"] = memfault;
        plan.files["KITUART.EXE"] = kituart;
        plan.before.push_back("MEMFAULT");
        plan.after = {"KITUART > AFTER.TXT", "MEMFAULT FREE > FREEA.TXT"};
        dosbox::SessionLine line;
        line.beforeProgram = {"KITUART > BEFORE.TXT", "MEMFAULT FREE > FREEB.TXT"};
        Session call(plan, line);
        ASSERT_EQ("", call.Start());
        Screen local;
        ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
        ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
        ASSERT_TRUE(call.DropToShell(&local)) << local.Text();
        ASSERT_TRUE(call.Type(std::string(c.shell) + "\rEXIT\r"));
        ASSERT_TRUE(call.caller.WaitFor("Returning you to the BBS...", 15)) << local.Text();
        dosbox::RunResult r = call.Finish();
        ASSERT_RAN(r);
        EXPECT_EQ(1, r.exitCode) << r.Describe();
        const std::string bytes = call.caller.Received();
        EXPECT_NE(std::string::npos,
                  bytes.find("\r\n\r\nThe door could not come back from DOS. Returning you to the BBS...\r\n"))
            << testing::PrintToString(bytes.substr(bytes.size() > 120 ? bytes.size() - 120 : 0));
        const std::string reason = std::string("could not come back from DOS: ") + c.reason + "\r\n";
        EXPECT_NE(std::string::npos, r.output.find("\r\nThe door " + reason)) << r.output;
        EXPECT_NE(std::string::npos, r.files["VRLAERR.LOG"].find(" node 2 (NODE2.CFG) " + reason))
            << r.files["VRLAERR.LOG"];
        EXPECT_EQ(0, SwapFilesLeft(r));
        EXPECT_NE("", r.files["FREEB.TXT"]);
        EXPECT_EQ(r.files["FREEB.TXT"], r.files["FREEA.TXT"]) << "the XMS or EMS was not given back";
        const std::string before = r.files["BEFORE.TXT"], after = r.files["AFTER.TXT"];
        EXPECT_NE(std::string::npos, PortPart(after).find(" ier 00 fifo 00 mcr 01 irq4 masked")) << after;
        EXPECT_NE("", VectorPart(before));
        EXPECT_EQ(VectorPart(before), VectorPart(after)) << before << after;
    }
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
    ASSERT_NO_FATAL_FAILURE(EchoHeldUntilXon(call));
    ASSERT_TRUE(call.caller.Type("\r"));
    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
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
    ASSERT_RAN(r);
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
    dosbox::HungUpRun ended = dosbox::HangUpOnceSent(call, "CALLER 5 ");
    dosbox::RunResult& r = ended.run;
    const double seconds = ended.seconds;
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_LT(seconds, 125.0);
    EXPECT_EQ(site.Record(2), RecordOf(r.files[kWhosOn], 2));
}

}  // namespace
