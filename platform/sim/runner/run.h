// Whole-program runs on the simulated PC. Each run is a forked child of the
// test process: it resets the machine (SimReset) and the program's state
// records (ProgramReset), maps C:\ onto the run's host
// directory, runs the test's setup, calls ProgramMain with the command line
// and ends through PlatExit, so exit routines, global objects and static
// state behave as in a real run. The parent collects the exit code, what the
// program wrote on standard output, and whatever the models add at the end
// (the caller's bytes, the local screen); the files stay in the directory
// for the test to read.
#ifndef PLATFORM_SIM_RUNNER_RUN_H
#define PLATFORM_SIM_RUNNER_RUN_H

#include "platform/sim/sim.h"
#include <stdint.h>
#include <sys/types.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Extra results: named blobs written by the child at the end of the run.
typedef std::map<std::string, std::string> SimRunBlobs;

struct SimRunSpec {
    std::string root;                       // host directory mapped to C:\ .
    std::string currentDir = "\\";          // DOS current directory on C:
    std::vector<std::string> args;          // argv[1..]; argv[0] is the program
    std::string program = "C:\\VRLADOOR.EXE";
    bool share = false;                     // file-sharing module present
    bool trace = false;                     // record the sim trace into the result
    bool realTime = false;                  // real clock (multi-node runs)
    uint32_t timeScale = 1;                 // real clock at this many times its pace
    uint64_t virtualLimitUs = 4ull * 3600 * 1000000;  // later than this: a hang
    int wallLimitMs = 20000;                          // and so is this
    // In the child after the reset and the drive mapping, before the entry:
    // queue keys and caller bytes, set answers, schedule events.
    std::function<void()> setup;
    // In the child once the program has ended (after its exit routines):
    // add blobs of this run's own.
    std::function<void(SimRunBlobs&)> collect;
};

struct SimRunResult {
    bool exited = false;         // ended through PlatExit or exit()
    int exitCode = -1;
    bool hung = false;           // passed the virtual or the wall-clock limit
    bool crashed = false;        // a signal or a sanitizer report ended it
    int signal = 0;              // the signal that killed it, else 0
    std::string stdoutText;      // handles 1 and 2
    uint64_t virtualUs = 0;      // the clock when the program ended
    std::vector<SimTraceEntry> trace;
    SimRunBlobs blobs;
    std::string Blob(const char* name) const;  // "" when absent
};

// Runs and waits.
SimRunResult SimRun(const SimRunSpec& plan);

// Two or more runs at the same time (nodes on one installation): start each,
// then wait for each.
struct SimRunHandle {
    pid_t pid = -1;
    std::string resultFile;
    std::string stdoutFile;
    int wallLimitMs = 0;
    uint64_t startMs = 0;
};
SimRunHandle SimRunStart(const SimRunSpec& plan);
SimRunResult SimRunWait(SimRunHandle& handle);

// ---- host directories for installations ----------------------------------
// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
struct SimTempDir {
    std::string path;
    SimTempDir();
    ~SimTempDir();
    SimTempDir(const SimTempDir&) = delete;
    SimTempDir& operator=(const SimTempDir&) = delete;
    // Writes a file (creating directories on the way); name uses "/".
    void Write(const std::string& name, const std::string& content) const;
    // The file's bytes, or "" when it does not exist.
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;
};

#endif
