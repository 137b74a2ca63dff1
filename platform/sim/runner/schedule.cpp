// The scheduler: one pipe pair per child; a child announces each call and
// blocks until the parent answers, so only one child runs at a time.
#include "platform/sim/runner/schedule.h"

#include "platform/platform.h"
#include "platform/sim/dos.h"
#include "platform/sim/sim.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Child to parent: 'C' clock(8) ah al inside; 'N' length(4) text; 'E'.
// Parent to child: 'G' clock(8); 'K'.
struct ChildSide {
    // Both stay -1 in the parent, which is how SchedNote tells that it is not running in a child.
    int toParent = -1, fromParent = -1;
    uint64_t sharedUs = 0;
} side;

// A pipe may take fewer bytes than offered, so this goes on from where the last write stopped. An
// interrupted write is tried again; false means that part of the data may already be out.
bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = (const char*)data;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t n) {
    char* p = (char*)data;
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // A result of 0 is end of file: the other end has closed, so a message cut short counts as
        // a failure too.
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

void SendNote(const std::string& text) {
    // The length travels in host byte order, since both ends are forks of one program.
    uint32_t length = (uint32_t)text.size();
    std::string m = "N";
    m.append((const char*)&length, 4);
    m += text;
    WriteAll(side.toParent, m.data(), m.size());
}

// Runs in the child as the DOS model's step hook. It returns only once the parent has answered
// 'G'; on 'K' or a closed pipe the child leaves here, without exit routines.
void ChildStep(const CpuRegs& in, bool inside) {
    char m[12];
    m[0] = 'C';
    uint64_t now = SimNowUs();
    memcpy(m + 1, &now, 8);
    m[9] = (char)RegHigh(in.eax);
    m[10] = (char)RegLow(in.eax);
    m[11] = inside ? 1 : 0;
    if (!WriteAll(side.toParent, m, sizeof m)) _exit(8);
    char verb;
    if (!ReadAll(side.fromParent, &verb, 1) || verb == 'K') _exit(9);
    ReadAll(side.fromParent, &side.sharedUs, 8);
}

// The time of the parent's last go-ahead, which runs ahead of the child's own clock after a pause.
uint64_t SharedClock() { return side.sharedUs; }

[[noreturn]] void RunChild(const std::string& root, const SchedProcess& p, int toParent, int fromParent,
                          uint64_t startUs) {
    side.toParent = toParent;
    side.fromParent = fromParent;
    side.sharedUs = startUs;
    SimReset();
    ProgramReset();
    // A poll cost would push the child's clock past the shared one at its calls and take it out of
    // the choice.
    SimSetPollCostUs(0);
    SimAdvanceUs(startUs);   // a process started later begins at the shared clock
    SimDosSetRoot(root.c_str());
    SimDosSetFileClock(SharedClock);
    SimDosSetStep(ChildStep);
    p.body();
    // With the hook off, nothing done while publishing can stop to wait for the parent.
    SimDosSetStep(nullptr);
    SimDosPublishAll();
    WriteAll(side.toParent, "E", 1);
    _exit(0);
}

struct Proc {
    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
    bool atCall = false, ended = false;
    uint64_t clockUs = 0;       // the child's own clock at its call
    // Added to clockUs, since the child does not know of its pauses and goes on reporting its own
    // time.
    uint64_t offsetUs = 0;      // what pauses added
    uint8_t ah = 0, al = 0;
    bool inside = false;
};

struct Parent {
    const std::vector<SchedProcess>* processes;
    std::string root;
    std::vector<Proc> procs;
    std::vector<std::string> marks;
    SchedResult result;
    uint64_t nowUs = 0;
} run;

SchedEvent NewEvent(SchedEvent::Kind kind, int process) {
    SchedEvent e;
    e.kind = kind;
    e.process = process;
    e.atUs = run.nowUs;
    return e;
}

void Event(SchedEvent::Kind kind, int process, const std::string& text = "") {
    SchedEvent e = NewEvent(kind, process);
    e.text = text;
    run.result.events.push_back(e);
}

void Reap(int i, bool killed) {
    Proc& p = run.procs[i];
    // Makes a second call harmless: the pipes are closed and the child waited for only once.
    if (p.ended) return;
    p.ended = true;
    p.atCall = false;
    close(p.toChild);
    close(p.fromChild);
    int status = 0;
    if (killed) kill(p.pid, SIGKILL);
    waitpid(p.pid, &status, 0);
    bool ownSignal = !killed && WIFSIGNALED(status);
    // Exit code 9 is ChildStep's way out when the parent says 'K' or has gone, so it is no crash;
    // 8, a failed announcement, is one.
    bool badExit = !killed && WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 9;
    if (ownSignal || badExit) run.result.crashed = true;
    Event(killed ? SchedEvent::KILLED : SchedEvent::ENDED, i);
}

// Reads the running child's messages until it waits at a call or ends.
void Follow(int i) {
    Proc& p = run.procs[i];
    for (;;) {
        char tag;
        if (!ReadAll(p.fromChild, &tag, 1)) return Reap(i, false);
        if (tag == 'E') return Reap(i, false);
        if (tag == 'N') {
            uint32_t length;
            if (!ReadAll(p.fromChild, &length, 4)) return Reap(i, false);
            std::string text(length, '\0');
            if (!ReadAll(p.fromChild, &text[0], length)) return Reap(i, false);
            Event(SchedEvent::NOTE, i, text);
            // A note "#menu\nmore" leaves the mark "#menu"; without a newline the whole text is
            // kept. Other notes leave the earlier mark standing.
            if (!text.empty() && text[0] == '#') run.marks[i] = text.substr(0, text.find('\n'));
            continue;
        }
        // One byte shorter than ChildStep's message because the tag has been read already, so AH
        // is at 8 here and at 9 there.
        char m[11];
        if (tag != 'C' || !ReadAll(p.fromChild, m, sizeof m)) return Reap(i, false);
        memcpy(&p.clockUs, m, 8);
        p.ah = (uint8_t)m[8];
        p.al = (uint8_t)m[9];
        p.inside = m[10] != 0;
        p.atCall = true;
        return;
    }
}

int Start(int which) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return -1;
    // Output still buffered at the fork would be copied into the child and could appear twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        RunChild(run.root, (*run.processes)[which], up[1], down[0], run.nowUs);
    }
    // While the parent held this write end, a child's death would give no end of file and Follow
    // would block for ever.
    close(up[1]);
    close(down[0]);
    Proc p;
    p.pid = pid;
    p.toChild = down[1];
    p.fromChild = up[0];
    // The entries in procs, marks, names and origin are added together so that one number indexes
    // all four, and before Follow, which uses the first two.
    run.procs.push_back(p);
    run.marks.push_back("");
    int i = (int)run.procs.size() - 1;
    run.result.names.push_back((*run.processes)[which].name);
    run.result.origin.push_back(which);
    Event(SchedEvent::STARTED, i, (*run.processes)[which].name);
    Follow(i);
    return i;
}

// A child whose clock says 1000000 after a pause of 500000 is ready once the shared clock reaches
// 1500000.
bool ReadyNow(const Proc& p) { return p.atCall && p.clockUs + p.offsetUs <= run.nowUs; }

// The ready processes; when none is ready but some wait, the clock moves on
// to the first of them.
std::vector<int> Ready() {
    std::vector<int> ready;
    for (size_t i = 0; i < run.procs.size(); i++)
        if (ReadyNow(run.procs[i])) ready.push_back((int)i);
    if (!ready.empty()) return ready;
    uint64_t next = UINT64_MAX;
    for (const Proc& p : run.procs)
        if (p.atCall && p.clockUs + p.offsetUs < next) next = p.clockUs + p.offsetUs;
    // No child is at a call, so all have ended, as Follow leaves each one either waiting or
    // reaped.
    if (next == UINT64_MAX) return ready;
    run.nowUs = next;
    // The second pass finds at least the child that set the time: with children due at 3000 and
    // 5000, the clock moves to 3000 and the first is ready.
    return Ready();
}

}  // namespace

SchedResult SchedRun(const std::string& root, const std::vector<SchedProcess>& processes,
                     const SchedChooser& choose, uint64_t stepLimit) {
    run.processes = &processes;
    run.root = root;
    run.procs.clear();
    run.marks.clear();
    run.result = SchedResult();
    run.nowUs = 0;
    // Start follows each child to its first call or its end before the next is forked, so even the
    // beginnings do not overlap.
    for (size_t s = 0; s < processes.size(); s++) Start((int)s);
    SchedView view;
    while (true) {
        view.ready = Ready();
        if (view.ready.empty()) break;
        // With a limit of 3, three calls are let go; the run is stuck only if a child is still
        // waiting after them.
        if (view.step >= stepLimit) {
            run.result.stuck = true;
            break;
        }
        view.nowUs = run.nowUs;
        view.marks = run.marks;
        view.running.clear();
        for (size_t i = 0; i < run.procs.size(); i++)
            if (!run.procs[i].ended) view.running.push_back((int)i);
        SchedDecision d = choose(view);
        int i = d.process;
        Proc& p = run.procs[i];
        if (d.action == SchedDecision::PAUSE) {
            // The child stays at its call and gets no answer; it comes back into the choice when
            // the clock reaches its later time.
            p.offsetUs += d.pauseUs;
            Event(SchedEvent::PAUSED, i, std::to_string(d.pauseUs));
            continue;
        }
        if (d.action == SchedDecision::KILL) {
            WriteAll(p.toChild, "K", 1);
            Reap(i, true);
            // The origin is needed because i may itself be a restart: with two processes, number 0
            // restarts as 2, and killing 2 must start entry 0 again. Start may also move the procs
            // array, so p must not be used after it.
            if (d.restart) Start(run.result.origin[i]);
            continue;
        }
        // Recorded before the child is let go, so the notes it sends afterwards follow their call
        // in the record.
        SchedEvent e = NewEvent(SchedEvent::CALL, i);
        e.ah = p.ah;
        e.al = p.al;
        e.inside = p.inside;
        run.result.events.push_back(e);
        p.atCall = false;
        char m[9];
        m[0] = 'G';
        memcpy(m + 1, &run.nowUs, 8);
        WriteAll(p.toChild, m, sizeof m);
        view.step++;
        view.last = i;
        Follow(i);
    }
    // Children are left here only when the step limit stopped the run; each is still blocked at a
    // call.
    for (size_t i = 0; i < run.procs.size(); i++)
        if (!run.procs[i].ended) Reap((int)i, true);
    run.result.steps = view.step;
    run.result.endUs = run.nowUs;
    return run.result;
}

void SchedNote(const std::string& text) {
    if (side.toParent >= 0) SendNote(text);
}
