// The field table's cells that only the real VRLADOOR.EXE can show: the
// caller on DOSBox's emulated modem (result codes on, as a Hayes modem's
// default: it drops carrier and puts CR LF "NO CARRIER" CR LF into the
// receive side when the caller goes; its escape is three '+' after a second
// without a byte from the network), through the door's own UART driver
// (ANSWER.EXE answers the call on the UART, polled, before the door starts)
// and through FOSSIL.EXE. Each cell is checked by the rules of the
// simulated PC's table (tests/scenario/field_table_test.cpp): the exit code,
// the records, and nothing of another node's record acting on the modem.
// Cells listed in kOpen fail today for the fault named, and must; each
// prints its result as a "[ figures  ]" line, which make check shows. The
// nullmodem's hang-up, which shows only once a byte cannot go out, is
// DosboxCalls' long test.
#include "tests/dosbox/session.h"
#include "tests/support/site.h"
#include "tools/installation.h"

#include <map>

namespace {

using dosbox::Screen;
using dosbox::Session;
using dosbox::SessionLine;
using dosbox::kPrompt;
using dosbox::kWhosOn;

struct Cell {
    const char* id;
    const char* line;
    const char* state;
    const char* ending;
    bool fossil;
    const char* typed;     // before the ending
    bool hangUp;           // the ending: the caller hangs up; else he presses Enter
    bool hostileName;      // node 3's record holds a name with the modem's escape
    bool chat = false;     // the sysop opens chat and ends it before the ending: the roster is repainted
};

const Cell kCells[] = {
    {"UartModemResult_Prompt_HangUp", "UART, DOSBox modem", "roster prompt", "hang-up", false, "", true, false},
    {"UartModemResult_Page_HangUp", "UART, DOSBox modem", "page typed", "hang-up", false, "1", true, false},
    {"FossilModemResult_Page_HangUp", "FOSSIL, DOSBox modem", "page typed", "hang-up", true, "1", true, false},
    {"UartModem_HostileName_Answer", "UART, DOSBox modem", "roster, AL+++ATH0 on node 3", "answer", false, "",
     false, true},
    {"FossilModem_HostileName_Answer", "FOSSIL, DOSBox modem", "roster, AL+++ATH0 on node 3", "answer", true, "",
     false, true},
    {"UartModem_HostileName_Chat_Answer", "UART, DOSBox modem", "chat (F10), AL+++ATH0 on node 3", "Esc, answer",
     false, "", false, true, true},
};

// Faults not mended on this branch yet: cell -> the fault's number in the
// field table's list (tests/scenario/field_table_test.cpp).
const std::map<std::string, std::string> kOpen = {};

std::string Tool(const char* name) { return dosbox::ReadHostFile(dosbox::DosBuildDir() + "/tools/" + name); }

class DosboxField : public ::testing::TestWithParam<int> {};

TEST_P(DosboxField, TheCallEndsAsTheManualSaysOnTheModem) {
    const Cell& c = kCells[GetParam()];
    TestSite site;
    site.config.full = "3";
    if (c.hostileName) site.nodes[2] = {"AL+++ATH0 SMITH", NS_AVAILABLE};
    dosbox::RunSpec plan;
    plan.commandLine = "NODE2.CFG";
    plan.timeLimitSeconds = 60;
    plan.files = site.DosFiles();
    plan.files["ANSWER.EXE"] = Tool("answer.exe");
    SessionLine line;
    line.modem = true;
    if (c.fossil) {
        plan.files["FOSSIL.EXE"] = Tool("fossil.exe");
        line.drivers = {"FOSSIL /P:0 > FOSSIL.TXT"};
        line.beforeProgram = {"ANSWER > ANSWER.TXT"};
        ASSERT_FALSE(plan.files["FOSSIL.EXE"].empty()) << "make dos-tools";
    } else {
        line.drivers = {"ANSWER /D"};
        line.beforeProgram = {"ANSWER /U > ANSWER.TXT"};
    }
    ASSERT_FALSE(plan.files["ANSWER.EXE"].empty()) << "make dos-tools";
    Session call(plan, line);
    ASSERT_EQ("", call.Start());

    std::vector<std::string> failed;
    auto check = [&failed](bool ok, const std::string& what) {
        if (!ok) failed.push_back(what);
    };
    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local, 30)) << local.Text();
    check(call.caller.WaitFor("to quit: ", 5), "the caller's roster ended at: ..." +
                                                   PlainText(call.caller.Received()).substr(0, 400));
    call.caller.WaitQuiet(300);
    if (c.chat) {
        check(call.Press(SIMKEY_F10) && call.caller.WaitFor(" Chat Mode ", 5), "no chat");
        call.caller.WaitQuiet(1500);   // the modem's guard time passes
        const size_t before = call.caller.Received().size();
        check(call.Press(SIMKEY_ESC), "the sysop's Esc was not taken");
        call.caller.WaitQuiet(1500);
        check(PlainText(call.caller.Received().substr(before)).find("to quit: ") != std::string::npos,
              "the repaint after chat ended at: ..." + PlainText(call.caller.Received().substr(before)).substr(0, 400));
    }
    if (*c.typed) {
        call.caller.Type(c.typed);
        call.caller.WaitFor(std::string("to quit: \x1b[0;1;37;40m") + c.typed, 5);
        call.caller.WaitQuiet(300);
    }
    if (c.hangUp)
        call.caller.HangUp();
    else
        call.caller.Type("\r");
    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);

    const int exitCode = c.hangUp ? 0 : 2;
    check(r.exitCode == exitCode, "exit code " + std::to_string(r.exitCode) + ", the manual's is " +
                                      std::to_string(exitCode) + "; " + r.files["ANSWER.TXT"]);
    for (int n = 1; n <= 4; n++)
        check(RecordOf(r.files[kWhosOn], n) == site.Record(n), "node " + std::to_string(n) + "'s record changed");
    const std::string received = call.caller.Received();
    check(received.find("+++") == std::string::npos, "the modem's escape went out on the line");
    check(!c.hostileName || PlainText(received).find("ATH0 SMITH") != std::string::npos,
          "the caller never got the name after the '+' run");

    auto open = kOpen.find(c.id);
    std::string result;
    if (open == kOpen.end()) {
        for (const std::string& what : failed) ADD_FAILURE() << c.line << " x " << c.state << " x " << c.ending << ": " << what;
        result = failed.empty() ? "ok" : "FAIL";
    } else if (failed.empty()) {
        ADD_FAILURE() << c.id << " passes now: take it out of kOpen (fault " << open->second << ")";
        result = "FIXED " + open->second;
    } else {
        result = "FAULT " + open->second + " (open)";
        for (const std::string& what : failed) printf("%s: fault %s (open): %s\n", c.id, open->second.c_str(), what.c_str());
    }
    printf("[ figures  ] field table in DOSBox: %s x %s x %s: %s\n", c.line, c.state, c.ending, result.c_str());
}

INSTANTIATE_TEST_SUITE_P(Field, DosboxField, ::testing::Range(0, (int)(sizeof kCells / sizeof kCells[0])),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kCells[info.param].id); });

}  // namespace
