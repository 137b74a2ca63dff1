// The set-up shared by the host data tests (no tests of its own).
#include "tests/support/hostdata_test.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace hostdata_test {

// Fixture and helpers that put the simulated host into a known state around each test and collect
// data file error texts in gReports. Code that ends the program runs in a forked child instead,
// whose output, closing note and exit code come back to the parent through two pipes and the wait
// status.
std::vector<std::string> gReports;

// Stands in for DataFileError during a test; text beyond 1023 characters is cut off.
void CaptureReport(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    gReports.push_back(text);
}

void ResetHostData() {
    StreamCloseAll();
    SysDat1.file.isOpen = 0;
    SysDat2.file.isOpen = 0;
    NodeDat.file.isOpen = 0;
    UsersDat.file.isOpen = 0;
    UsersIdx.file.isOpen = 0;
    AliasIdx.file.isOpen = 0;
    UsersSpm.file.isOpen = 0;
    UsersSpf.file.isOpen = 0;
    MconfDat.file.isOpen = 0;
    NetworkDat.file.isOpen = 0;
    MnnnnHdr.file.isOpen = 0;
    FareaDat.file.isOpen = 0;
    DoorsTmp.file.isOpen = 0;
    WhosOn.file.isOpen = 0;
    EventsDat.file.isOpen = 0;
    ShareLoaded = 0;
    HoldRecordLock = 0;
    ShareReset();
    SimReset();
}

void HostDataTest::SetUp() {
    ResetHostData();
    SimDosSetRoot(dir.path.c_str());
    SetMainDirectory("C:\\");
    gReports.clear();
    DataFileError = CaptureReport;
}

void HostDataTest::TearDown() {
    DataFileError = DataFileDefaultError;
    ResetHostData();
}

static int exitPipe = -1;
static std::string (*exitNote)() = nullptr;

static void ChildExitHook(int code) {
    std::string note = exitNote ? exitNote() : std::string();
    if (!note.empty() && write(exitPipe, note.data(), note.size()) < 0) _exit(99);
    // _exit skips the exit handlers and stdio flushing the child inherited from the test process.
    _exit(code);
}

static std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
    return text;
}

ChildResult RunInChild(const std::function<void()>& body, std::string (*atExit)()) {
    int outPipe[2], notePipe[2];
    ChildResult result;
    if (pipe(outPipe) != 0 || pipe(notePipe) != 0) return result;
    // Output still buffered here would be copied by fork and could be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(outPipe[0]);
        close(notePipe[0]);
        exitPipe = notePipe[1];
        exitNote = atExit;
        // CaptureReport would fill only the child's copy of gReports, which the parent never sees.
        DataFileError = DataFileDefaultError;
        SimDosStdoutToFd(outPipe[1]);
        SimSetExitHook(ChildExitHook);
        body();
        PlatExit(0);
    }
    // ReadAll meets end of file only once every write end is closed, the parent's copies included.
    close(outPipe[1]);
    close(notePipe[1]);
    result.out = ReadAll(outPipe[0]);
    result.note = ReadAll(notePipe[0]);
    close(outPipe[0]);
    close(notePipe[0]);
    int status = 0;
    // Waiting comes after reading, since a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace hostdata_test
