// The dos build refuses an executable whose data segment (data, bss, heap
// and stack) would not fit in 64 KB, and says why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        *status = -1;
        return output;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p)) output += buf;
    *status = pclose(p);
    return output;
}

TEST(DosBuild, ADataSegmentOverItsLimitFailsTheBuildWithTheSizes) {
    // A make of its own, in a build directory of its own.
    const std::string make =
        "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s --no-print-directory DOS=build/dos-limit ";
    int status = 0;
    std::string out = RunCommand(make + "DOS_STACK=65000 build/dos-limit/tools/wait.exe", &status);
    EXPECT_NE(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("wait.exe: code ")) << out;
    EXPECT_NE(std::string::npos, out.find("over the limit of 65520")) << out;
    EXPECT_NE(0, access("build/dos-limit/tools/wait.exe", F_OK));

    out = RunCommand(make + "build/dos-limit/tools/wait.exe", &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ(0, access("build/dos-limit/tools/wait.exe", F_OK));
}

}  // namespace
