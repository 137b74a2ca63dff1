// Whole calls of the real VRLADOOR.EXE in DOSBox through a FOSSIL driver:
// FOSSIL.EXE, our resident test driver, is loaded before the door, which
// then makes int 14h calls only. The status line marks the rate with "F";
// a page, XOFF/XON, the 115200 bit/s case (no rate call: the driver keeps
// its rate), the door's port 5 as the driver's port 4, and a hang-up seen
// as carrier loss in function 03h (on DOSBox's emulated modem, which drops
// carrier when the caller goes; its nullmodem never does, and a hang-up
// there ends the call once a byte the driver holds has waited its budget).
// A quiet caller lets the door halt through an interrupt-driven driver and
// through one that fills its buffer from the timer tick.
#include "tests/dosbox/session.h"
#include "tests/support/site.h"
#include "tools/installation.h"

namespace {

using dosbox::Clock;
using dosbox::Screen;
using dosbox::Session;
using dosbox::SessionLine;
using dosbox::Since;

using dosbox::kPrompt;
using dosbox::kWhosOn;

// Bob on node 2 of four, Ann on node 1 and Dan on node 4 available. His
// drop file names the port and the rate; the driver's options as given.
struct FossilSite : TestSite {
    FossilSite() { config.full = "3"; }

    dosbox::RunSpec Plan(int port, long rate) const {
        dosbox::RunSpec plan;
        plan.commandLine = "NODE2.CFG";
        plan.timeLimitSeconds = 60;
        TestSite site = *this;
        site.caller.port = port;
        site.caller.baud = rate;
        plan.files = site.DosFiles();
        plan.files["FOSSIL.EXE"] = dosbox::ReadHostFile(dosbox::DosBuildDir() + "/tools/fossil.exe");
        plan.files["KITUART.EXE"] = dosbox::ReadHostFile(dosbox::DosBuildDir() + "/tools/kituart.exe");
        // COM1's divisor once the door has gone: the rate the driver was
        // left at.
        plan.after = {"KITUART > UART.TXT"};
        return plan;
    }
};

SessionLine Driver(const std::string& options) {
    SessionLine line;
    line.drivers = {"FOSSIL " + options + " > FOSSIL.TXT"};
    return line;
}

bool ToolsBuilt(const dosbox::RunSpec& plan) {
    return !plan.files.at("FOSSIL.EXE").empty() && !plan.files.at("KITUART.EXE").empty();
}

// Bob on COM1 at 19200 bit/s: the door runs the driver's port 0 at that
// rate. His Ctrl-S at the prompt holds the echo of the sysop's "1" inside
// the driver's transmit; his Ctrl-Q lets it out, and his Enter pages Ann.
TEST(DosboxFossil, APageThroughTheDriverWithXoffAndXonAtThePrompt) {
    FossilSite site;
    dosbox::RunSpec plan = site.Plan(1, 19200);
    ASSERT_TRUE(ToolsBuilt(plan)) << "make dos-tools";
    Session call(plan, Driver("/P:0"));
    ASSERT_EQ("", call.Start());

    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    EXPECT_NE(std::string::npos, local.Row(25).find("(19200F)")) << local.Text(24, 25);
    ASSERT_NO_FATAL_FAILURE(EchoHeldUntilXon(call));
    ASSERT_TRUE(call.caller.Type("\r"));
    EXPECT_TRUE(call.WaitForScreen("Loading the Vorla program.", &local)) << local.Text();

    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe() << r.files["FOSSIL.TXT"];
    EXPECT_EQ("", r.output);
    EXPECT_NE(std::string::npos,
              PlainText(call.caller.Received())
                  .find("\nANN will be notified you want to chat, be patient...\n\nLoading the Vorla program.\n"))
        << PlainText(call.caller.Received());
    EXPECT_EQ(Marked(site.Record(2), NS_CHATTING, 1), RecordOf(r.files[kWhosOn], 2));
    EXPECT_EQ(Appended(site.Record(1), "BOB on node 2 wants to chat!\n"), RecordOf(r.files[kWhosOn], 1));
    // The rate call (AH=00h, AL=03h) set divisor 6; the driver and not the
    // door owns the UART's interrupt, which it keeps after the door.
    EXPECT_EQ(0u, r.files["UART.TXT"].find("divisor 6 line 03 ier 01")) << r.files["UART.TXT"];
}

// A multi-port driver's fifth port: the drop file names COM5 at 115200
// bit/s and the driver serves its port 4 on the UART at 3F8h. The door
// starts (before, "Invalid COM port 5" ended it at once), makes no rate
// call (the table has no code for 115200: the driver keeps its rate) and
// talks to Bob there; his Enter at the prompt takes him back to the BBS.
TEST(DosboxFossil, PortFiveAt115200GoesToTheDriversPortFourWithoutARateCall) {
    FossilSite site;
    dosbox::RunSpec plan = site.Plan(5, 115200);
    ASSERT_TRUE(ToolsBuilt(plan)) << "make dos-tools";
    Session call(plan, Driver("/P:4 /B:3F8 /I:4 /R:115200"));
    ASSERT_EQ("", call.Start());

    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    EXPECT_NE(std::string::npos, local.Row(25).find("(115200F)")) << local.Text(24, 25);
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5)) << PlainText(call.caller.Received());
    EXPECT_NE(std::string::npos, PlainText(call.caller.Received()).find("  1   ANN "));
    ASSERT_TRUE(call.caller.Type("\r"));

    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
    EXPECT_EQ(2, r.exitCode) << r.Describe() << r.files["FOSSIL.TXT"];
    EXPECT_EQ("", r.output);
    EXPECT_EQ(0u, r.files["UART.TXT"].find("divisor 1 line 03")) << r.files["UART.TXT"];
    EXPECT_EQ(site.Record(2), RecordOf(r.files[kWhosOn], 2));
}

// Bob calls in on DOSBox's emulated modem, which ANSWER.EXE (through the
// driver) has told to answer, and hangs up at the prompt: the modem drops
// carrier, function 03h reports it, and the door ends the call at once with
// exit code 0, his node's record as it was.
TEST(DosboxFossil, AHangUpOnTheModemIsCarrierLossThroughTheDriver) {
    FossilSite site;
    dosbox::RunSpec plan = site.Plan(1, 19200);
    ASSERT_TRUE(ToolsBuilt(plan)) << "make dos-tools";
    plan.files["ANSWER.EXE"] = dosbox::ReadHostFile(dosbox::DosBuildDir() + "/tools/answer.exe");
    ASSERT_FALSE(plan.files["ANSWER.EXE"].empty()) << "make dos-tools";
    SessionLine line = Driver("/P:0");
    line.modem = true;
    line.beforeProgram = {"ANSWER > ANSWER.TXT"};
    Session call(plan, line);
    ASSERT_EQ("", call.Start());

    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local, 30)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5)) << PlainText(call.caller.Received());
    EXPECT_NE(std::string::npos, local.Row(25).find("(19200F)")) << local.Text(24, 25);
    call.caller.WaitQuiet(300);
    Clock::time_point hungUp = Clock::now();
    call.caller.HangUp();
    dosbox::RunResult r = call.Finish();
    const double seconds = Since(hungUp);
    printf("[ figures  ] door ended %.1f s after the hang-up on the modem\n", seconds);
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe() << r.files["ANSWER.TXT"];
    // The exit routine's one-second pause, the modem's tick and DOSBox's end.
    EXPECT_LT(seconds, 6.0);
    EXPECT_EQ(site.Record(2), RecordOf(r.files[kWhosOn], 2));
    EXPECT_EQ(std::string::npos, PlainText(call.caller.Received()).find("Returning you to the BBS."));
}

// Bob says nothing for three seconds at the prompt, then pages Ann: the
// door's wait halts once his line is quiet, so the driver sees a run of
// timer ticks with only the few status calls of each wake-up (a door that
// polls makes hundreds a tick), and his keys still come through, with a
// driver whose receive interrupt takes them and with one that takes them
// on the tick (loaded after the sysop's tool, whose tick hook it calls on).
TEST(DosboxFossil, AQuietCallerLetsTheDoorHaltThroughEitherKindOfDriver) {
    for (bool tickFill : {false, true}) {
        SCOPED_TRACE(tickFill ? "driver filled from the tick" : "interrupt-driven driver");
        FossilSite site;
        dosbox::RunSpec plan = site.Plan(1, 19200);
        ASSERT_TRUE(ToolsBuilt(plan)) << "make dos-tools";
        plan.after.push_back("FOSSIL /Q > QUIET.TXT");
        SessionLine line;
        if (tickFill)
            line.beforeProgram = {"FOSSIL /P:0 /T > FOSSIL.TXT"};
        else
            line.drivers = {"FOSSIL /P:0 > FOSSIL.TXT"};
        Session call(plan, line);
        ASSERT_EQ("", call.Start());
        Screen local;
        ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
        ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
        call.caller.WaitQuiet(300);
        usleep(3000000);
        ASSERT_TRUE(call.caller.Type("1"));
        EXPECT_TRUE(call.caller.WaitFor("to quit: \x1b[0;1;37;40m1", 5)) << PlainText(call.caller.Received());
        ASSERT_TRUE(call.caller.Type("\r"));
        EXPECT_TRUE(call.WaitForScreen("Loading the Vorla program.", &local)) << local.Text();

        dosbox::RunResult r = call.Finish();
        ASSERT_RAN(r);
        EXPECT_EQ(0, r.exitCode) << r.Describe() << r.files["FOSSIL.TXT"];
        EXPECT_EQ(Marked(site.Record(2), NS_CHATTING, 1), RecordOf(r.files[kWhosOn], 2));
        unsigned quietRun = 0, ticks = 0;
        ASSERT_EQ(2, sscanf(r.files["QUIET.TXT"].c_str(), "quiet-run %u ticks %u", &quietRun, &ticks))
            << r.files["QUIET.TXT"] << r.files["FOSSIL.TXT"];
        printf("[ figures  ] %s: longest quiet run %u of %u ticks\n", tickFill ? "tick-filled" : "interrupt-driven",
               quietRun, ticks);
        EXPECT_GE(quietRun, 36u) << "two of the three quiet seconds";
    }
}

// The sysop's shell leaves a program resident (DOSBox's LOADFIX keeps 64
// KB) where the swapped-out door would grow back: the door's resident part
// tells Bob through the driver, deinitialises it and ends with exit code 1.
TEST(DosboxFossil, ADoorThatCannotComeBackFromTheShellTellsTheCallerThroughTheDriver) {
    FossilSite site;
    dosbox::RunSpec plan = site.Plan(1, 19200);
    ASSERT_TRUE(ToolsBuilt(plan)) << "make dos-tools";
    Session call(plan, Driver("/P:0"));
    ASSERT_EQ("", call.Start());
    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    ASSERT_TRUE(call.DropToShell(&local)) << local.Text();
    ASSERT_TRUE(call.Type("LOADFIX\rEXIT\r"));
    EXPECT_TRUE(call.caller.WaitFor("\r\n\r\nThe door could not come back from DOS. Returning you to the BBS...\r\n", 15))
        << PlainText(call.caller.Received());
    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
    EXPECT_EQ(1, r.exitCode) << r.Describe();
    EXPECT_NE(std::string::npos,
              r.output.find("The door could not come back from DOS: a program left in memory holds the door's memory\r\n"))
        << r.output;
    EXPECT_EQ(site.Record(2), RecordOf(r.files[kWhosOn], 2));
}

// The caller closes his connection while the door sends a 30-node roster
// through the driver. DOSBox keeps carrier up and holds CTS low once the
// driver sends: the driver holds the next byte for ever, the door gives it
// up after its send budget (118.6 s) and ends the call as on carrier loss,
// its exit routine's bytes waiting no more.
TEST(DosboxFossil, AHangUpOnTheNullmodemWhileTheDoorSendsEndsTheCallWithinOneBudget) {
    FossilSite site;
    site.nodes.clear();
    for (int n = 1; n <= 30; ++n)
        site.nodes.push_back({n == 2 ? "BOB" : "CALLER " + std::to_string(n), n == 2 ? NS_IN_DOOR : NS_AVAILABLE});
    site.config.maxNodes = "30";
    dosbox::RunSpec plan = site.Plan(1, 19200);
    ASSERT_TRUE(ToolsBuilt(plan)) << "make dos-tools";
    plan.timeLimitSeconds = 150;
    plan.cycles = "3000";   // the two minutes' wait costs a tenth of a core, not a whole one
    Session call(plan, Driver("/P:0"));
    ASSERT_EQ("", call.Start());
    dosbox::HungUpRun ended = dosbox::HangUpOnceSent(call, "CALLER 5 ");
    dosbox::RunResult& r = ended.run;
    const double seconds = ended.seconds;
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe() << r.files["FOSSIL.TXT"];
    EXPECT_LT(seconds, 125.0);
    EXPECT_EQ(site.Record(2), RecordOf(r.files[kWhosOn], 2));
}

}  // namespace
