// Whole calls on the simulated PC where DOSBox cannot go: the caller's
// carrier dropping in the middle of output and during sysop chat, a FOSSIL
// driver owning the line, and a second node holding a record under SHARE.
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"

#include "platform/dosserv.h"
#include "platform/sim/runner/run.h"
#include "platform/stream.h"
#include "tools/installation.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kWhosOn = kSiteWhosOn;
const char kPrompt[] = "Select Node number (1-4), <G> for group chat, <ENTER> to quit: ";
const uint64_t kSecond = 1000000;

// The four-node site; Bob's TRIBBS.SYS on node 2 has COM1 (or the port
// given) at 19200 and colour "Y" or "N"; three nodes in use make the
// system busy.
struct Site {
    SimTempDir dir;
    std::string whosOn;
    explicit Site(const char* color = "Y", int port = 1) {
        TestSite site;
        site.config.full = "3";
        site.caller.color = color;
        site.caller.port = port;
        whosOn = site.WhosOn();
        site.WriteTo(dir);
    }
    std::string Record(int node) const { return RecordOf(dir.Read(kWhosOn), node); }
};

// What a model shows at a moment of the run, kept for the end.
std::string gLocalScreen;
void TakeLocalScreen(void*) { gLocalScreen = SimScreenText(); }
uint32_t gTimerVector;


SimRunSpec Call(const Site& site, std::function<void()> setup) {
    SimRunSpec plan;
    plan.root = site.dir.path;
    plan.share = true;
    plan.args = {"NODE2.CFG"};
    plan.setup = [setup] {
        gLocalScreen.clear();
        setup();
    };
    plan.collect = [](SimRunBlobs& blobs) {
        blobs["sent"] = SimLineSent(1);
        blobs["local"] = gLocalScreen;
    };
    return plan;
}

// ---- carrier loss ----------------------------------------------------------

// Drops carrier as soon as the caller has been sent `gDropAfter`, then keeps
// the local screen of 0.3 seconds later, while the exit routine pauses.
std::string gDropAfter;
uint64_t gDroppedAt;
void DropWhenSent(void*) {
    if (PlainText(SimLineSent(1)).find(gDropAfter) == std::string::npos) {
        SimSchedule(SimNowUs() + 200, DropWhenSent, nullptr);
        return;
    }
    SimLineSetCarrier(1, false);
    gDroppedAt = SimNowUs();
    SimSchedule(SimNowUs() + 300000, TakeLocalScreen, nullptr);
}

TEST(CallsSim, CarrierLostInTheMiddleOfTheRosterEndsTheCallWithTheLocalScreenComplete) {
    Site site;
    SimRunResult r = SimRun(Call(site, [] {
        gDropAfter = "  2   BOB";
        SimSchedule(0, DropWhenSent, nullptr);
    }));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    const std::string sent = r.Blob("sent");
    const std::string caller = PlainText(sent);
    // Output stops with what was on its way; colour changes stop too, the
    // exit routine's reset included.
    EXPECT_NE(std::string::npos, caller.find("  2   BOB"));
    EXPECT_EQ(std::string::npos, caller.find("No one logged into this node"));
    EXPECT_EQ(std::string::npos, caller.find("Select Node number"));
    EXPECT_EQ(std::string::npos, sent.find('\x1b', sent.find("BOB")));
    // The sysop saw the whole roster and the prompt, the door ended at once.
    const std::string local = r.Blob("local");
    EXPECT_NE(std::string::npos, local.find("  3   No one logged into this node\n"
                                            "  4   DAN                             Available\n"
                                            "\n" + std::string(kPrompt, strlen(kPrompt) - 1)))
        << local;
    EXPECT_EQ(std::string::npos, local.find("Returning you to the BBS."));
    EXPECT_EQ("", r.stdoutText);
    EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));
}

// The sysop opens chat at 2 s and types; the carrier drops at 4 s; the
// sysop's next key comes at 14 s. Both chat modes look at the carrier on
// every turn, so neither waits for that key.
TEST(CallsSim, CarrierLostDuringSysopChatEndsTheCall) {
    struct Case {
        const char* color;
        const char* chatShown;     // what the caller saw of the chat before the drop
        uint64_t endsAfter;        // when the door takes notice of the drop
    } cases[] = {
        {"Y", " Chat Mode ", 4 * kSecond},
        {"N", "Chat mode entered..........", 4 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        Site site(c.color);
        SimRunResult r = SimRun(Call(site, [] {
            SimKeyPushAt(2 * kSecond, SIMKEY_F10);
            for (char k : std::string("Hello"))
                SimKeyPushAt(3 * kSecond, SimAsciiKey((uint8_t)k));
            SimSchedule(4 * kSecond, [](void*) { SimLineSetCarrier(1, false); }, nullptr);
            SimKeyPushAt(14 * kSecond, SimAsciiKey('x'));
        }));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        const std::string caller = PlainText(r.Blob("sent"));
        EXPECT_NE(std::string::npos, caller.find(c.chatShown));
        EXPECT_NE(std::string::npos, caller.find("Hello"));
        EXPECT_EQ(std::string::npos, caller.find("Hellox"));
        EXPECT_EQ(std::string::npos, caller.find("Chat mode ended"));
        // The end: noticed, then the exit routine's one second.
        EXPECT_GE(r.virtualUs, c.endsAfter + kSecond);
        EXPECT_LT(r.virtualUs, c.endsAfter + kSecond + kSecond / 2);
        EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));
    }
}

// ---- FOSSIL ----------------------------------------------------------------

// On COM1, and on COM5 of a multi-port driver (its port 4, on line 1 here,
// its port 0 unused): before, the door refused port 5 at start-up.
TEST(CallsSim, AFossilDriverCarriesTheWholeCallAndTheUartIsNeverTouched) {
    for (int port : {1, 5}) {
        SCOPED_TRACE(port);
        Site site("Y", port);
        SimRunSpec plan = Call(site, [port] {
            SimFossilInstall();
            if (port == 5) {
                SimFossilMapPort(0, 0);
                SimFossilMapPort(4, 1);
            }
            gTimerVector = VectorGet(0x0C);
            SimLineSendAt(1, 2 * kSecond, "1\r");
            SimSchedule(kSecond + kSecond / 2, TakeLocalScreen, nullptr);
        });
        plan.collect = [](SimRunBlobs& blobs) {
            blobs["sent"] = SimLineSent(1);
            blobs["local"] = gLocalScreen;
            SimFossilView f = SimFossilPeek(1);
            SimUartView u = SimUartPeek(1);
            char line[160];
            snprintf(line, sizeof line, "init %d deinit %d rate %d dtr %d ier %02X out2 %d mask %02X irqs %u vector %s",
                     f.initCalls, f.deinitCalls, f.rateCalls, f.dtr, u.ier, (u.mcr & 0x08) != 0,
                     SimPicMask(SIM_PIC_MASTER), (unsigned)SimIrqBodyCalls(),
                     VectorGet(0x0C) == gTimerVector ? "kept" : "changed");
            blobs["ports"] = line;
        };
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        const std::string caller = PlainText(r.Blob("sent"));
        EXPECT_NE(std::string::npos, caller.find(std::string(kPrompt) + "1\n"
                                                 "\nANN will be notified you want to chat, be patient...\n"
                                                 "\nLoading the Vorla program.\n"))
            << caller;
        EXPECT_NE(std::string::npos, r.Blob("local").find("(19200F)")) << r.Blob("local");
        // Opened and released once through the driver, DTR left up; the door
        // enabled, masked or installed no UART interrupt: IRQ 4 is as the
        // driver's initialisation left it, unmasked for its own handler.
        EXPECT_EQ("init 1 deinit 1 rate 1 dtr 1 ier 00 out2 0 mask A8 irqs 0 vector kept", r.Blob("ports"));
        EXPECT_EQ(Marked(RecordOf(site.whosOn, 2), NS_CHATTING, 1), site.Record(2));
        EXPECT_EQ(Appended(RecordOf(site.whosOn, 1), "BOB on node 2 wants to chat!\n"), site.Record(1));
    }
}

// ---- SHARE, another node holding the record ----------------------------------

// Another node's program: locks Ann's record (node 1) the way DOS does for
// another process, says so on the pipe, holds it for `seconds`, lets go.
pid_t HoldRecordElsewhere(const std::string& root, int node, int seconds) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        SimReset();
        SimDosSetRoot(root.c_str());
        SimDosSetShare(true);
        Stream* s = StreamOpen("C:\\HOST\\MWORK\\WHOSON.DAT", "r+b", SHARE_DENY_NONE);
        char ok = s && DosLockRegion(StreamHandle(s), (uint32_t)(node - 1) * 4096, 4096) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        sleep((unsigned)seconds);
        DosUnlockRegion(StreamHandle(s), (uint32_t)(node - 1) * 4096, 4096);
        StreamClose(s);
        _exit(0);
    }
    close(ready[1]);
    char ok = 'n';
    if (pid < 0 || read(ready[0], &ok, 1) != 1 || ok != 'y') {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        pid = -1;
    }
    close(ready[0]);
    return pid;
}

TEST(CallsSim, WithShareTheDoorWaitsForARecordAnotherNodeHoldsAndThenPages) {
    Site site;
    pid_t other = HoldRecordElsewhere(site.dir.path, 1, 4);
    ASSERT_GT(other, 0) << "the other node could not lock the record";
    SimRunSpec plan = Call(site, [] { SimLineSendAt(1, kSecond, "1\r"); });
    plan.realTime = true;   // the other node's seconds are real ones
    SimRunResult r = SimRun(plan);
    int status = 0;
    waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    // The roster waits for Ann's record until 4 s, Bob's choice is read
    // then, and the exit routine pauses a second.
    EXPECT_GE(r.virtualUs, 4 * kSecond + kSecond / 2);
    EXPECT_LT(r.virtualUs, 8 * kSecond);
    const std::string caller = PlainText(r.Blob("sent"));
    EXPECT_NE(std::string::npos, caller.find("\nANN will be notified you want to chat, be patient...\n"
                                             "\nLoading the Vorla program.\n"));
    EXPECT_EQ(Marked(RecordOf(site.whosOn, 2), NS_CHATTING, 1), site.Record(2));
    EXPECT_EQ(Appended(RecordOf(site.whosOn, 1), "BOB on node 2 wants to chat!\n"), site.Record(1));
    EXPECT_EQ(site.whosOn.substr(2 * 4096), site.dir.Read(kWhosOn).substr(2 * 4096));
}

}  // namespace

// ---- the serial line's faults ------------------------------------------------

namespace {

// Whole calls on both kinds of 16550: one that raises the FIFO character
// time-out and one that never does (DOSBox's, some clones).
class CallsSerial : public ::testing::TestWithParam<bool> {
protected:
    SimRunSpec SerialCall(const Site& site, std::function<void()> setup) {
        const bool timeout = GetParam();
        return Call(site, [timeout, setup] {
            SimUartSetCharacterTimeout(1, timeout);
            setup();
        });
    }
};

INSTANTIATE_TEST_SUITE_P(CharacterTimeout, CallsSerial, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Raised" : "NeverRaised");
                         });

// Runs `action` once the caller has been sent `text` (looked for in the plain
// text every 200 us), noting how many bytes had gone out then.
std::string gWhenSent;
void (*gAction)();
size_t gSentAtAction, gSentAtXon;
uint64_t gActionAt;
void ActWhenSent(void*) {
    if (PlainText(SimLineSent(1)).find(gWhenSent) == std::string::npos) {
        SimSchedule(SimNowUs() + 200, ActWhenSent, nullptr);
        return;
    }
    gSentAtAction = SimLineSent(1).size();
    gActionAt = SimNowUs();
    gAction();
}
void ActWhen(const char* text, void (*action)()) {
    gWhenSent = text;
    gAction = action;
    SimSchedule(0, ActWhenSent, nullptr);
}

// The caller presses Ctrl-S in the middle of the roster and Ctrl-Q five
// seconds later, then picks node 1. Output stops within the FIFO's depth of
// the XOFF, resumes at the XON and the call goes on to its end (before, a
// UART without the time-out kept the XON in its FIFO and the node froze).
TEST_P(CallsSerial, XoffInTheRosterPausesOutputAndXonResumesIt) {
    Site site;
    SimRunSpec plan = SerialCall(site, [] {
        ActWhen("  2   BOB", [] {
            SimLineSend(1, "\x13");
            SimSchedule(SimNowUs() + 5 * kSecond, [](void*) {
                gSentAtXon = SimLineSent(1).size();
                SimLineSend(1, "\x11");
            }, nullptr);
            SimLineSendAt(1, SimNowUs() + 7 * kSecond, "1\r");
        });
    });
    plan.virtualLimitUs = 60 * kSecond;
    plan.collect = [](SimRunBlobs& blobs) {
        blobs["sent"] = SimLineSent(1);
        blobs["paused"] = std::to_string(gSentAtXon - gSentAtAction);
    };
    SimRunResult r = SimRun(plan);
    ASSERT_TRUE(r.exited) << (r.hung ? "hung" : "crashed");
    EXPECT_EQ(0, r.exitCode);
    EXPECT_LE(std::stoi(r.Blob("paused")), 16);
    const std::string caller = PlainText(r.Blob("sent"));
    EXPECT_NE(std::string::npos, caller.find("  4   DAN"));
    EXPECT_NE(std::string::npos, caller.find(std::string(kPrompt) + "1\n"
                                             "\nANN will be notified you want to chat, be patient...\n"
                                             "\nLoading the Vorla program.\n"))
        << caller;
    EXPECT_LT(r.virtualUs, 10 * kSecond);
    EXPECT_EQ(Appended(RecordOf(site.whosOn, 1), "BOB on node 2 wants to chat!\n"), site.Record(1));
}

// At the prompt the caller presses Ctrl-S, the sysop types "1" (echoed to
// both screens), the caller presses Ctrl-Q two seconds later and Enter.
// The echo waits for the XON and the call goes on (before, a lone XON in a
// FIFO without the time-out was never seen: the node froze for good).
TEST_P(CallsSerial, XoffAtThePromptHoldsTheSysopsEchoUntilXon) {
    Site site;
    SimRunSpec plan = SerialCall(site, [] {
        ActWhen("<ENTER> to quit: ", [] {
            const uint64_t now = SimNowUs();
            SimLineSendAt(1, now + kSecond / 2, "\x13");
            SimKeyPushAt(now + kSecond, SimAsciiKey('1'));
            SimSchedule(now + 3 * kSecond, [](void*) {
                gSentAtXon = SimLineSent(1).size();
                SimLineSend(1, "\x11");
            }, nullptr);
            SimLineSendAt(1, now + 4 * kSecond, "\r");
        });
    });
    plan.virtualLimitUs = 120 * kSecond;
    plan.collect = [](SimRunBlobs& blobs) {
        blobs["sent"] = SimLineSent(1);
        blobs["held"] = SimLineSent(1).substr(gSentAtAction, gSentAtXon - gSentAtAction);
    };
    SimRunResult r = SimRun(plan);
    ASSERT_TRUE(r.exited) << (r.hung ? "hung" : "crashed");
    EXPECT_EQ(0, r.exitCode);
    // Between the prompt and the XON only the colour after the prompt.
    EXPECT_EQ("\x1b[0;1;37;40m", r.Blob("held"));
    EXPECT_NE(std::string::npos, PlainText(r.Blob("sent")).find(std::string(kPrompt) + "1\n"
                                                             "\nANN will be notified you want to chat, be patient...\n"));
    EXPECT_LT(r.virtualUs, 8 * kSecond);
}

// The caller hangs up in the middle of the roster. A modem switched off
// drops carrier and CTS: the door ends at once. An emulated nullmodem keeps
// carrier and holds CTS low once the door sends: one byte waits its budget,
// then the door ends as on carrier loss (before, every later byte, colour
// changes and the exit routine's own waited the same budget again: hours).
TEST_P(CallsSerial, HangUpDuringOutputEndsTheCallWithinOneByteBudget) {
    const uint64_t budgetUs = COM_SEND_BUDGET_TICKS * 54925ull;
    const struct { const char* name; void (*hangUp)(); uint64_t atMostUs; } cases[] = {
        {"modem", [] { SimLineHangUp(1, SIM_HANGUP_MODEM); }, 3 * kSecond},
        {"nullmodem", [] { SimLineHangUp(1, SIM_HANGUP_NULLMODEM); }, budgetUs + 3 * kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        static void (*hangUp)();
        hangUp = c.hangUp;
        SimRunSpec plan = SerialCall(site, [] { ActWhen("  2   BOB", [] { hangUp(); }); });
        plan.collect = [](SimRunBlobs& blobs) {
            blobs["sent"] = SimLineSent(1);
            blobs["after"] = std::to_string(SimNowUs() - gActionAt);
        };
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited) << (r.hung ? "hung" : "crashed");
        EXPECT_EQ(0, r.exitCode);
        EXPECT_LT(std::stoull(r.Blob("after")), c.atMostUs);
        EXPECT_EQ(std::string::npos, PlainText(r.Blob("sent")).find("Select Node number"));
        EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));
    }
}

// A nullmodem hang-up at the prompt gives no sign at all: the inactivity
// limit ends the call, and its farewell costs one byte budget, not one for
// each of its bytes and the exit routine's.
TEST_P(CallsSerial, NullmodemHangUpAtThePromptEndsByTheInactivityLimitPlusOneBudget) {
    Site site;
    SimRunSpec plan = SerialCall(site, [] {
        ActWhen("<ENTER> to quit: ", [] {
            SimSchedule(SimNowUs() + kSecond, [](void*) { SimLineHangUp(1, SIM_HANGUP_NULLMODEM); }, nullptr);
        });
    });
    plan.collect = [](SimRunBlobs& blobs) { blobs["after"] = std::to_string(SimNowUs() - gActionAt); };
    SimRunResult r = SimRun(plan);
    ASSERT_TRUE(r.exited) << (r.hung ? "hung" : "crashed");
    EXPECT_EQ(0, r.exitCode);
    const uint64_t inactivityUs = 3 * 61 * kSecond;
    const uint64_t budgetUs = COM_SEND_BUDGET_TICKS * 54925ull;
    EXPECT_GE(std::stoull(r.Blob("after")), inactivityUs);
    EXPECT_LT(std::stoull(r.Blob("after")), inactivityUs + budgetUs + 5 * kSecond);
}

}  // namespace
