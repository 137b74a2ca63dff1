// Whole calls in which the caller hangs up at the roster prompt on a modem
// line: the modem drops carrier and puts its result line (CR LF NO CARRIER
// CR LF) in the receive queue. Whatever the caller had typed, nothing is
// paged: the call ends as on carrier loss.
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"

#include "platform/sim/runner/run.h"
#include "tools/installation.h"

namespace {

const uint64_t kSecond = 1000000;

TEST(HangUpAnswer, TheModemsResultLineIsNoAnswerAtTheRosterPrompt) {
    for (const char* typed : {"", "1", "G"}) {
        SCOPED_TRACE(std::string("typed \"") + typed + "\"");
        TestSite site;
        site.config.full = "3";
        SimTempDir dir;
        site.WriteTo(dir);
        static std::string sendTyped;
        sendTyped = typed;
        SimRunSpec plan;
        plan.root = dir.path;
        plan.share = true;
        plan.args = {"NODE2.CFG"};
        plan.setup = [] {
            if (!sendTyped.empty()) SimLineSendAt(1, 4 * kSecond, sendTyped);
            SimSchedule(5 * kSecond, [](void*) {
                SimLineSetCarrier(1, false);
                SimLineSend(1, "\r\nNO CARRIER\r\n");
            }, nullptr);
        };
        plan.collect = [](SimRunBlobs& blobs) { blobs["sent"] = SimLineSent(1); };
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        const std::string caller = PlainText(r.Blob("sent"));
        EXPECT_EQ(caller.size() - strlen(typed), caller.rfind(std::string("to quit: ") + typed) + 9) << caller;
        EXPECT_TRUE(site.WhosOn() == dir.Read(kSiteWhosOn)) << "a node record changed";
        EXPECT_EQ("", r.stdoutText);
    }
}

}  // namespace
