// Several processes on one installation, one DOS call at a time, in an
// order that a test's chooser decides: deterministic schedules for
// exploring how node processes meet in their shared files.
//
// Each process is a forked child on the simulated PC (reset, program state
// at its load values, C:\ on the installation). At every int 21h call, and
// once more inside a rename between its check and its move, the child tells
// the parent and waits: the parent lets exactly one child go at a time, so
// a run is fixed by the chooser's answers. The clock is one for all: calls
// take no time, a child that waits (one second between tries, say) is out
// of the choice until the shared clock reaches its time, and the clock
// moves on only when no child is ready. The chooser may also kill a child
// at its call (as a reset or a killed emulator ends it: no exit routines,
// unwritten buffers lost), start the same process afresh in its place, or
// pause it: a paused child keeps its own clock still, as an emulator
// stopped by its host does, while the others go on.
#ifndef PLATFORM_SIM_RUNNER_SCHEDULE_H
#define PLATFORM_SIM_RUNNER_SCHEDULE_H

#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

struct SchedProcess {
    std::string name;
    // In the child, after the reset and the drive mapping; the child ends
    // when it returns (handles handed over, as at a program's end).
    std::function<void()> body;
};

// What the chooser sees before each call.
struct SchedView {
    uint64_t step = 0;              // calls let go so far
    uint64_t nowUs = 0;             // the shared clock
    std::vector<int> ready;         // processes at a call whose time has come, in order
    int last = -1;                  // the process let go last
    std::vector<int> running;       // every process not yet ended
    // By process: the first line of its last note that began with '#' (a
    // test's mark of where the process is).
    std::vector<std::string> marks;
};

struct SchedDecision {
    enum Action { GO, KILL, PAUSE };
    int process = -1;               // one of view.ready
    Action action = GO;
    bool restart = false;           // KILL: the same process starts afresh at once
    uint64_t pauseUs = 0;           // PAUSE: how long it stands still
};
typedef std::function<SchedDecision(const SchedView&)> SchedChooser;

struct SchedEvent {
    enum Kind { CALL, NOTE, KILLED, PAUSED, ENDED, STARTED } kind = CALL;
    int process = -1;
    uint64_t atUs = 0;              // the shared clock
    uint8_t ah = 0, al = 0;         // CALL
    bool inside = false;            // CALL: the rename's second step
    std::string text;               // NOTE; STARTED: the process's name
};

struct SchedResult {
    std::vector<SchedEvent> events;
    std::vector<std::string> names; // by process number; a restart is a new number
    std::vector<int> origin;        // the entry of the process list each process number runs
    bool stuck = false;             // the step limit was reached
    bool crashed = false;           // a child ended by a signal of its own
    uint64_t steps = 0;
    uint64_t endUs = 0;
};

SchedResult SchedRun(const std::string& root, const std::vector<SchedProcess>& processes,
                     const SchedChooser& choose, uint64_t stepLimit);

// ---- in the child ------------------------------------------------------------
// A note for the parent's record, in order with the calls (a DOS watcher's
// after-hook may send one for the call just done).
void SchedNote(const std::string& text);

#endif
