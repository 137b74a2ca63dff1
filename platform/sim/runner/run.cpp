// Whole-program runs: one forked child per run. The child streams standard
// output into one temporary file as it is written (so output made by exit
// routines and global destructors is kept) and writes its end records -
// exit code, clock, trace, blobs - into another; the parent reads both.
#include "platform/sim/runner/run.h"

#include "platform/sim/dos.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// g++ says AddressSanitizer is on with a macro, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define SIM_RUN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_RUN_ASAN 1
#endif
#endif
#if SIM_RUN_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// End records: a tag byte, then name and data, each with a 32-bit length.
enum : char {
    // ParseRecords tells records apart by these bytes alone, so a new kind needs a tag here and a
    // case there.
    REC_EXIT = 'E', REC_HANG = 'H', REC_CRASH = 'X', REC_CLOCK = 'T', REC_TRACE = 'R', REC_BLOB = 'B'
};

// Filled in by RunChild after the fork and read by the hooks, which have no argument through which
// the run could be passed.
struct Child {
    int resultFd = -1;
    const SimRunSpec* plan = nullptr;
    // Makes PutEndState write at most once, even if the program ends again while the end state is
    // being written.
    bool ended = false;
};

Child child;

// Repeats until all bytes are out, since write may take fewer than asked or be interrupted. Any
// other failure abandons the remainder silently.
void WriteAll(int fd, const void* data, size_t n) {
    const char* p = (const char*)data;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

// The name is framed by its own length before the data length is written. A blob "log" holding
// "ok" takes 1 + 4 + 3 + 4 + 2 = 14 bytes.
void PutRecord(char tag, const std::string& name, const std::string& data) {
    uint32_t sizes[2] = {(uint32_t)name.size(), (uint32_t)data.size()};
    WriteAll(child.resultFd, &tag, 1);
    WriteAll(child.resultFd, &sizes[0], 4);
    WriteAll(child.resultFd, name.data(), name.size());
    WriteAll(child.resultFd, &sizes[1], 4);
    WriteAll(child.resultFd, data.data(), data.size());
}

// Clock, trace and blobs, once per run.
void PutEndState() {
    if (child.ended) return;
    child.ended = true;
    // Taken before collect is called, which might otherwise move the simulated clock.
    PutRecord(REC_CLOCK, "", std::to_string(SimNowUs()));
    if (child.plan->trace) {
        int count = 0;
        const SimTraceEntry* entries = SimTrace(&count);
        // Entries travel as raw memory. Parent and child come from the same image, so size and
        // layout agree.
        PutRecord(REC_TRACE, "", std::string((const char*)entries, sizeof(SimTraceEntry) * (size_t)count));
    }
    SimRunBlobs blobs;
    if (child.plan->collect) child.plan->collect(blobs);
    for (auto& b : blobs) PutRecord(REC_BLOB, b.first, b.second);
}

// Writes the exit code ahead of the end state, so a collect function that crashes cannot lose it.
void ChildExitHook(int code) {
    PutRecord(REC_EXIT, "", std::to_string(code));
    PutEndState();
}

// A sanitizer report ends the child with an exit code of its own, which
// could pass for the door's; the record says what it was.
void ChildSanitizerDeath() { PutRecord(REC_CRASH, "", ""); }

// Runs once simulated time reaches virtualLimitUs. Leaving by _exit avoids exit routines that
// could hang in turn, and the hang record makes SimRunWait disregard the status 124.
void ChildHang(void*) {
    PutRecord(REC_HANG, "", "");
    PutEndState();
    _exit(124);
}

// Ends in PlatExit and must not return, as the child would then continue in the caller of
// SimRunStart.
[[noreturn]] void RunChild(const SimRunSpec& plan, int resultFd, int stdoutFd) {
    child.resultFd = resultFd;
    child.plan = &plan;
#if SIM_RUN_ASAN
    __sanitizer_set_death_callback(ChildSanitizerDeath);
#endif
    SimSetTimeScale(plan.timeScale);
    SimSetRealTime(plan.realTime);
    SimReset();
    // The fork inherits the parent's variables as they stand. The reset comes before setup and
    // ProgramMain, so it does not undo what setup arranges.
    ProgramReset();
    SimDosSetRoot(plan.root.c_str());
    if (!plan.currentDir.empty()) SimDosSetCurrentDir(plan.currentDir.c_str());
    SimDosSetShare(plan.share);
    SimDosStdoutToFd(stdoutFd);
    SimTraceEnable(plan.trace);
    SimSetExitHook(ChildExitHook);
    // Installed before setup runs. It counts simulated time only; a loop that leaves the simulated
    // clock still is ended by the parent's wall limit.
    SimSchedule(plan.virtualLimitUs, ChildHang, nullptr);
    if (plan.setup) plan.setup();
    // The argument strings live until the process ends, as a real argv does.
    std::vector<char*>* argv = new std::vector<char*>;
    argv->push_back(strdup(plan.program.c_str()));
    for (const std::string& a : plan.args) argv->push_back(strdup(a.c_str()));
    argv->push_back(nullptr);
    // argc leaves out the closing null: with one argument argv has three entries and argc is 2.
    int code = ProgramMain((int)argv->size() - 1, argv->data());
    PlatExit(code);
}

// mkstemp fills in the X characters in place, so it needs a writable, terminated buffer. The file
// exists on return and is opened again by SimRunStart; failure gives an empty string.
std::string TempFile(const char* tag) {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vrla-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0) return "";
    close(fd);
    return buf.data();
}

// Returns an empty string both for an empty file and for one that cannot be opened; pass found to
// tell which.
std::string ReadWholeFile(const std::string& path, bool* found = nullptr) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY);
    if (found) *found = fd >= 0;
    if (fd < 0) return data;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, (size_t)n);
    }
    close(fd);
    return data;
}

// Only differences between two calls mean anything, as the monotonic clock has no fixed starting
// date.
uint64_t WallMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void ParseRecords(const std::string& data, SimRunResult* result) {
    size_t at = 0;
    // A tag and two empty lengths take nine bytes, so anything shorter cannot be a record. Each
    // length is checked before its bytes are used, and a truncated tail is dropped without losing
    // the records ahead of it.
    while (at + 9 <= data.size()) {
        char tag = data[at++];
        uint32_t nameLen, dataLen;
        memcpy(&nameLen, data.data() + at, 4);
        at += 4;
        if (at + nameLen + 4 > data.size()) return;
        std::string name = data.substr(at, nameLen);
        at += nameLen;
        memcpy(&dataLen, data.data() + at, 4);
        at += 4;
        if (at + dataLen > data.size()) return;
        std::string value = data.substr(at, dataLen);
        at += dataLen;
        switch (tag) {
        case REC_EXIT:
            result->exited = true;
            result->exitCode = atoi(value.c_str());
            break;
        case REC_HANG: result->hung = true; break;
        case REC_CRASH: result->crashed = true; break;
        case REC_CLOCK: result->virtualUs = strtoull(value.c_str(), nullptr, 10); break;
        case REC_TRACE:
            // The division drops an incomplete last entry, and the copy uses the resized count.
            result->trace.resize(value.size() / sizeof(SimTraceEntry));
            memcpy(result->trace.data(), value.data(), result->trace.size() * sizeof(SimTraceEntry));
            break;
        case REC_BLOB: result->blobs[name] = value; break;
        }
    }
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

// Gives an empty string for a name the child did not deliver.
std::string SimRunResult::Blob(const char* name) const {
    auto it = blobs.find(name);
    return it == blobs.end() ? std::string() : it->second;
}

// Does not wait, so runs may overlap. Each handle has to go to SimRunWait, which reaps the child
// and removes its two files.
SimRunHandle SimRunStart(const SimRunSpec& plan) {
    SimRunHandle handle;
    handle.resultFile = TempFile("result");
    handle.stdoutFile = TempFile("stdout");
    handle.wallLimitMs = plan.wallLimitMs;
    handle.startMs = WallMs();
    int resultFd = open(handle.resultFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int stdoutFd = open(handle.stdoutFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // Empties the stdio buffers, which fork would otherwise duplicate so that their text could
    // appear twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) RunChild(plan, resultFd, stdoutFd);
    close(resultFd);
    close(stdoutFd);
    handle.pid = pid;
    return handle;
}

// Clears the pid when done, so a handle yields its result once; later calls, and handles whose
// fork failed, give a default result.
SimRunResult SimRunWait(SimRunHandle& handle) {
    SimRunResult result;
    if (handle.pid <= 0) return result;
    int status = 0;
    bool killed = false;
    for (;;) {
        pid_t done = waitpid(handle.pid, &status, WNOHANG);
        if (done == handle.pid) break;
        if (done < 0 && errno != EINTR) break;
        // Measured from SimRunStart and not from this call. With a limit of 1000 ms, a caller
        // arriving after 900 ms leaves the child about 100 more.
        if (!killed && WallMs() - handle.startMs > (uint64_t)handle.wallLimitMs) {
            kill(handle.pid, SIGKILL);
            killed = true;
        }
        usleep(500);
    }
    handle.pid = -1;
    ParseRecords(ReadWholeFile(handle.resultFile), &result);
    result.stdoutText = ReadWholeFile(handle.stdoutFile);
    unlink(handle.resultFile.c_str());
    unlink(handle.stdoutFile.c_str());
    // A wall-limit kill is tested first because it also shows up as a signal. The crash record
    // comes before the plain exit, since a sanitizer ends the child with an ordinary exit status.
    if (killed) {
        result.hung = true;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.crashed = true;
    } else if (result.crashed) {
        result.exited = false;
    } else if (WIFEXITED(status) && !result.hung) {
        result.exited = true;
        // The exit record holds the code PlatExit got; a plain exit() has none.
        if (result.exitCode < 0) result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

SimRunResult SimRun(const SimRunSpec& plan) {
    SimRunHandle handle = SimRunStart(plan);
    return SimRunWait(handle);
}

// path stays empty when the directory cannot be made, and the destructor tests for that.
SimTempDir::SimTempDir() {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vrla-dir-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path = buf.data();
}

SimTempDir::~SimTempDir() {
    // Contents go before their directory, as remove fails on a full one, and symbolic links are
    // removed rather than followed.
    if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void SimTempDir::Write(const std::string& name, const std::string& content) const {
    std::string full = path;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) break;
        // Takes the prefix up to each slash in turn: x/y/z.txt makes x and x/y. Directories that
        // exist already only make mkdir fail, which is ignored.
        full = path + "/" + name.substr(0, slash);
        mkdir(full.c_str(), 0755);
        start = slash + 1;
    }
    full = path + "/" + name;
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    WriteAll(fd, content.data(), content.size());
    close(fd);
}

std::string SimTempDir::Read(const std::string& name) const { return ReadWholeFile(path + "/" + name); }

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool SimTempDir::Exists(const std::string& name) const {
    struct stat st;
    return stat((path + "/" + name).c_str(), &st) == 0;
}
