// The dos build's runtime under DOS: RTCHECK.EXE (tools/rtcheck.cpp) prints
// what its start-up, formatter, 64-bit helpers, heap, far memory, interrupt
// entry, exec and exit path did, and the test holds that against the host.
#include "tests/support/dosbox_harness.h"
#include "tests/dosbox/tools/rtcases.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The host's own vsnprintf supplies the expected text, so the DOS formatter is held to the host's
// C library. A result longer than 95 characters would be cut here.
std::string Format(const char* fmt, ...) {
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return std::string("F ") + buf;
}

// Zero padding gives each value 16 digits, which with the terminator fit the 20 bytes.
std::string Hex64(unsigned long long v) {
    char buf[20];
    snprintf(buf, sizeof buf, "%016llx", v);
    return buf;
}

// Divides the same bits twice, signed and then unsigned. For -7 and 2 the fields are
// fffffffffffffffd (-3), ffffffffffffffff (-1), 7ffffffffffffffc and 1 padded to 16 digits. b must
// not be 0, nor -1 with the lowest long long, as the host's own division is undefined there.
std::string Division(long long a, long long b) {
    auto ua = (unsigned long long)a, ub = (unsigned long long)b;
    return "D " + Hex64((unsigned long long)(a / b)) + " " + Hex64((unsigned long long)(a % b)) + " " +
           Hex64(ua / ub) + " " + Hex64(ua % ub);
}

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

dosbox::RunSpec Rtcheck(const std::string& commandLine) {
    dosbox::RunSpec plan;
    plan.program = "RTCHECK.EXE";
    plan.commandLine = commandLine;
    // The value holds a space, and the name is one letter longer than VRLATES, which the first
    // test expects to be unset: a lookup that matched only a prefix would show up.
    plan.before = {"SET VRLATEST=hello world"};
    return plan;
}

TEST(DosboxRuntime, StartUpLibraryInterruptsExecAndExitWorkUnderDos) {
    // The leading space and the tab test how the command line is split: neither may yield an empty
    // argument, so argc is 4 with the program's path.
    dosbox::RunResult r = dosbox::Run(Rtcheck(" ONE two\tTHREE"));
    ASSERT_RAN(r);
    EXPECT_EQ(7, r.exitCode) << r.Describe();

    std::vector<std::string> formats;
#define RT_EXPECT_FORMAT(...) formats.push_back(Format(__VA_ARGS__));
    RT_FORMAT_CASES(RT_EXPECT_FORMAT)
    std::vector<std::string> divisions;
#define RT_EXPECT_DIVISION(a, b) divisions.push_back(Division(a, b));
    RT_DIVISION_CASES(RT_EXPECT_DIVISION)

    std::vector<std::string> expected = Lines({
        {"constructed first second", "argc 4", "argv 0 <C:\\RTCHECK.EXE>", "argv 1 <ONE>",
         "argv 2 <two>", "argv 3 <THREE>"},
        formats,
        divisions,
        {"env COMSPEC=Z:\\COMMAND.COM", "env VRLATEST=hello world", "env VRLATES=(none)",
         "env MISSING=(none)", "heap whole again", "delay long enough", "far memory right",
         "irq registers kept",
         // The child's own run and end, then ours.
         "child ran", "destroyed second", "destroyed first",
         "spawn exit 42 error 0, ticks during child counted", "spawn missing -1 error 2",
         // Exit routines newest first, then the global destructors.
         "exit routine second", "exit routine first", "destroyed second", "destroyed first"},
    });
    // The whole list is compared, so a missing, extra or misplaced line fails too.
    EXPECT_EQ(expected, r.OutputLines()) << r.Describe();
}

TEST(DosboxRuntime, FaultsAndAnEmptyHeapAreReportedAndEndThroughTheExitRoutines) {
    // What a report says between reportStart and reportEnd is not checked.
    struct Case {
        const char* mode;
        const char* reportStart;
        const char* reportEnd;
    } cases[] = {{"UD2", "Invalid instruction at ", "; program ended."},
                 {"DIV0", "Divide error at ", "; program ended."},
                 {"NOMEM", "Out of memory.", ""}};
    for (const Case& c : cases) {
        dosbox::RunSpec plan = Rtcheck(c.mode);
        plan.timeLimitSeconds = 15;
        dosbox::RunResult r = dosbox::Run(plan);
        ASSERT_TRUE(r.Ran()) << c.mode << "\n" << r.Describe();
        EXPECT_EQ(1, r.exitCode) << r.Describe();
        std::vector<std::string> lines = r.OutputLines();
        // Must stop the test on a mismatch, because lines[0] to lines[4] are read below.
        ASSERT_EQ(5u, lines.size()) << r.Describe();
        const std::string& report = lines[0];
        EXPECT_EQ(0u, report.find(c.reportStart)) << report;
        // True when the report ends with reportEnd: "; program ended." has 16 characters, so in a
        // report of 40 it must start at 24. For NOMEM the empty end is found at size(), which
        // always matches.
        EXPECT_EQ(report.size() - strlen(c.reportEnd), report.rfind(c.reportEnd)) << report;
        EXPECT_EQ("exit routine second", lines[1]);
        EXPECT_EQ("exit routine first", lines[2]);
        EXPECT_EQ("destroyed second", lines[3]);
        EXPECT_EQ("destroyed first", lines[4]);
    }
}

TEST(DosboxRuntime, EveryExitCodeReachesTheBatchFile) {
    // 0 and 255 are the ends of the one-byte range of a DOS exit code.
    for (int code : {0, 2, 255}) {
        dosbox::RunResult r = dosbox::Run(Rtcheck("EXIT " + std::to_string(code)));
        ASSERT_RAN(r);
        EXPECT_EQ(code, r.exitCode) << r.Describe();
        // The raw output is compared here, so the CR LF line ends count, and a line from an exit
        // routine would fail the test.
        EXPECT_EQ("destroyed second\r\ndestroyed first\r\n", r.output);
    }
}

}  // namespace
