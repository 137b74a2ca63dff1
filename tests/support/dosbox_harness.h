// Runs a DOS program of the dos build in headless DOSBox and collects what it
// left behind. Each run gets a fresh directory, mounted as C: and made the
// current directory, filled with the files the test gives; a batch file runs
// the program with the given command line, records the exit code with an
// IF ERRORLEVEL chain and the program's standard output in OUT.TXT.
//
// Optionally a caller sits on COM1, a TCP nullmodem: a script of steps, each
// waiting until the caller has received a text, then sending bytes. Nothing
// waits on the clock beyond the program's own run: the run ends when DOSBox
// does, or at the time limit. DOSBox gathers the bytes a program sends for a
// moment before they go out, and drops them if it ends first: a program that
// sends and ends at once must pause (the door's exit routine does).
// A first step that waits for nothing may be lost too: the nullmodem accepts
// the connection only once the batch file runs.
#ifndef TESTS_SUPPORT_DOSBOX_HARNESS_H
#define TESTS_SUPPORT_DOSBOX_HARNESS_H

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dosbox {

struct CallerStep {
    std::string waitFor;  // sent once this has arrived (after the previous step's text); "" at once
    std::string send;
    // In RunTogether: sent only once every instance's caller has come to a
    // step marked so (all of them at the same moment).
    bool together = false;
};

struct RunSpec {
    std::string program = "VRLADOOR.EXE";  // from build/dos/, or build/dos/tools/ in lower case
    std::string commandLine;               // after the program name
    // Files to place, by DOS path relative to C:\ ("MWORK\\WHOSON.DAT").
    std::map<std::string, std::string> files;
    // Batch lines run before the program ("SET NAME=value", "VER SET 20 30").
    std::vector<std::string> before;
    // Batch lines run after the program, once its exit code is recorded
    // (a tool that reads what the program left in the machine).
    std::vector<std::string> after;
    bool withCaller = false;
    std::vector<CallerStep> caller;
    double timeLimitSeconds = 30;
    std::string cycles = "max";            // DOSBox's [cpu] cycles ("auto", "3000", ...)
    bool xms = true, ems = true;           // DOSBox's [dos] xms= and ems=
};

struct RunResult {
    std::string error;       // why the run could not be made; empty when it was
    bool timedOut = false;   // DOSBox was stopped at the time limit
    int exitCode = -1;       // -1 when the batch file recorded none
    std::string output;      // the program's standard output, as written (CR LF)
    std::string received;    // every byte the caller received
    // Every file under C:\ afterwards, by upper-case DOS path, without the
    // program and the harness's own (RUN.BAT, OUT.TXT, RC.TXT, WAIT.EXE).
    std::map<std::string, std::string> files;
    std::string log;         // DOSBox's own messages, for failure reports

    bool Ran() const { return error.empty() && !timedOut; }
    // The standard output split at CR LF (or LF), without the line ends.
    std::vector<std::string> OutputLines() const;
    std::string Describe() const;  // error, time-out, exit code and output, for assertions
};

RunResult Run(const RunSpec& plan);

// The first step after a run: it ran to its end, or the test stops with
// what went wrong.
#define ASSERT_RAN(result) ASSERT_TRUE((result).Ran()) << (result).Describe()

// Several DOSBox instances at once on one directory, as a multi-node BBS
// runs one instance per node: every instance mounts the same C:, each has
// its own batch file (RUN1.BAT, ...), standard output and exit code files,
// caller port and configuration. The files of every plan are placed before
// any instance starts; each result's files are the directory afterwards.
std::vector<RunResult> RunTogether(const std::vector<RunSpec>& plans);

// The instances of a RunTogether while they run, for a test that acts on
// them from outside (stops one DOSBox with SIGSTOP, say).
class Running {
public:
    explicit Running(size_t instances) : pids_(instances) {
        for (std::atomic<int>& p : pids_) p = 0;
    }
    // Instance n's (from 1) DOSBox process; 0 before it starts or after it ends.
    int DosboxPid(int instance) const;
    bool Over() const { return over_; }
    // Every caller has come to its step marked `together` (and sends it now).
    bool Met() const { return met_; }

    // The harness's side.
    void Started(size_t i, int timeoutPid) { pids_[i] = timeoutPid; }
    void Ended(size_t i) { pids_[i] = 0; }
    void AllEnded() { over_ = true; }
    void AllMet() { met_ = true; }

private:
    std::vector<std::atomic<int>> pids_;   // each instance's timeout(1), DOSBox's parent
    std::atomic<bool> over_{false}, met_{false};
};

struct TogetherHooks {
    // Once every plan's files are placed under the host directory that is
    // C:, before any instance starts.
    std::function<void(const std::string& drive)> placed;
    // On a thread of its own from just before the instances start; it
    // should return soon after running.Over().
    std::function<void(const std::string& drive, const Running& running)> watch;
    // Once every instance has ended, before the files are collected.
    std::function<void(const std::string& drive)> ended;
};

std::vector<RunResult> RunTogether(const std::vector<RunSpec>& plans, const TogetherHooks& hooks);

// A TCP port that nothing is bound to now and that no other user of this
// harness on the machine can get until this process ends (DOSBox binds it
// a moment later), for a caller or a sysop tool of a run; -1 when none is
// left.
int FreePort();

// One attempt to connect to 127.0.0.1:port; the socket, or -1.
int ConnectLoopback(int port);

// Where the dos build's files are: $VRLA_DOS_BUILD or build/dos.
std::string DosBuildDir();

}  // namespace dosbox

#endif
