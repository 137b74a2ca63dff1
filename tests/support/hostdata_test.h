// Shared set-up for the host data tests: a fresh simulated PC with C:\ on a
// temporary directory, the host file objects closed, the failure hook
// captured (so a report does not end the test process), and a way to run a
// piece of the program in a child process that ends as the program would.
#ifndef TESTS_SUPPORT_HOSTDATA_TEST_H
#define TESTS_SUPPORT_HOSTDATA_TEST_H

#include "hostdata/datafile.h"
#include "hostdata/hostfiles.h"
#include "hostdata/hoststart.h"
#include "hostdata/share.h"
#include "hostdata/whoson.h"
#include "platform/sim/dos.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/sim.h"
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hostdata_test {

// Messages given to DataFileError while the capture hook is in place.
extern std::vector<std::string> gReports;
void CaptureReport(const char* format, ...);

// Closes every host file object and stream, resets the machine.
void ResetHostData();

class HostDataTest : public ::testing::Test {
protected:
    SimTempDir dir;
    void SetUp() override;
    void TearDown() override;
    // "C:\" + relative DOS path; the host file of a DOS path under C:\.
    static std::string Dos(const std::string& rel) { return "C:\\" + rel; }
    std::string HostRead(const std::string& rel) const { return dir.Read(rel); }
};

struct ChildResult {
    int exitCode = -1;        // -1 when the child did not exit normally
    std::string out;          // the program's standard output
    std::string note;         // what the child's exit hook reported
};
// Runs body in a forked child with the default failure handler; the child
// ends through PlatExit(0) when body returns. atExit runs in the child after
// the exit routines (the handles still as they left them) and returns a
// note for the parent.
ChildResult RunInChild(const std::function<void()>& body,
                       std::string (*atExit)() = nullptr);

}  // namespace hostdata_test

#endif
