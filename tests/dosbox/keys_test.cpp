// The real VRLADOOR.EXE's line prompts in DOSBox, with the keys that are
// not typed: the sysop's cursor keys and TAB from the BIOS, and the
// caller's function keys (the Linux console's and xterm's) and TAB. None
// of them reaches the answer or either screen.
#include "tests/dosbox/session.h"
#include "tests/support/site.h"
#include "tools/installation.h"

namespace {

using dosbox::Screen;
using dosbox::Session;
using dosbox::TerminalDiffs;

using dosbox::kPrompt;
using dosbox::kWhosOn;

// The four-node site: Ann on node 1, Bob (COM1, colour) on node 2, the
// caller's; three nodes in use make the system busy.
dosbox::RunSpec Plan(const TestSite& site, const std::string& commandLine) {
    dosbox::RunSpec plan;
    plan.commandLine = commandLine;
    plan.timeLimitSeconds = 45;
    TestSite s = site;
    s.extra["NODE2.CFG"] = SiteConfigText(2, "4", "3");
    plan.files = s.DosFiles();
    return plan;
}

const uint16_t kSysopKeys[] = {SIMKEY_UP, SIMKEY_DOWN, SIMKEY_LEFT, SIMKEY_RIGHT, SIMKEY_END,
                               SIMKEY_PGUP, SIMKEY_PGDN, SIMKEY_INSERT, SIMKEY_DELETE, SIMKEY_TAB};

// At the roster prompt Bob's F1 and F5 (as the Linux console and xterm
// send them) and TAB and the sysop's extended keys and TAB come between
// the "1" he types: the answer is "1", Ann is paged, and Bob's screen is
// the sysop's on every terminal profile.
TEST(DosboxKeys, KeysThatAreNotTypedStayOutOfTheRosterAnswer) {
    TestSite site;
    site.config.full = "3";
    Session call(Plan(site, "NODE2.CFG"));
    ASSERT_EQ("", call.Start());
    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    ASSERT_TRUE(call.caller.WaitFor("to quit: ", 5));
    ASSERT_TRUE(call.caller.Type("\x1b[[A\x1b[15~\t"));
    for (uint16_t k : kSysopKeys) ASSERT_TRUE(call.Press(k));
    ASSERT_TRUE(call.caller.Type("1"));
    ASSERT_TRUE(call.caller.WaitFor("to quit: \x1b[0;1;37;40m1", 5)) << PlainText(call.caller.Received());
    call.caller.WaitQuiet(300);
    ASSERT_TRUE(call.ReadScreen(&local));
    EXPECT_EQ(std::string(kPrompt) + " 1", local.Text(8, 8));
    EXPECT_EQ("", TerminalDiffs(local, call.caller.Received()));
    ASSERT_TRUE(call.caller.Type("\r"));
    EXPECT_TRUE(call.WaitForScreen("Loading the Vorla program.", &local)) << local.Text();
    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe() << local.Text();
    EXPECT_EQ(Marked(site.Record(2), NS_CHATTING, 1), RecordOf(r.files[kWhosOn], 2));
}

// A local logon's name with the sysop's cursor keys and TAB typed into it
// is the name as typed without them.
TEST(DosboxKeys, TheSysopsCursorKeysStayOutOfALocalLogonsName) {
    TestSite site;
    site.config.full = "3";
    Session call(Plan(site, "NODE2.CFG LOCAL 3"));
    ASSERT_EQ("", call.Start());
    usleep(500000);
    ASSERT_TRUE(call.Type("Jane Do"));
    for (uint16_t k : kSysopKeys) ASSERT_TRUE(call.Press(k));
    ASSERT_TRUE(call.Type("e\r"));
    Screen local;
    ASSERT_TRUE(call.WaitForScreen(kPrompt, &local)) << local.Text();
    EXPECT_EQ("  3   Jane Doe                        Here!", local.Text(5, 5));
    ASSERT_TRUE(call.Type("\r"));
    EXPECT_TRUE(call.WaitForScreen("Returning you to the BBS.", &local)) << local.Text();
    dosbox::RunResult r = call.Finish();
    ASSERT_RAN(r);
    EXPECT_EQ(2, r.exitCode) << r.Describe() << local.Text();
    EXPECT_EQ("", call.caller.Received());
}

}  // namespace
