// The node lock under every order of its nodes' DOS calls. Door nodes (the
// door's own start-up check and paging code), a node of the previous
// release's lock (a model of it, below), a BBS that writes its node's
// record with no lock and a node that only listens share one installation
// with no sharing module; the scheduler (platform/sim/runner/schedule.h)
// lets one DOS call go at a time. The schedules: every one with at most
// one switch of process the default order would not make, every one with a
// kill (and the node run again) or a pause past the break time at any call
// of the default order, then seeded random ones with switches, kills,
// restarts and pauses anywhere. After each, the record file and the calls
// are checked:
// - no node writes a record back from a read made before another node's
//   write of it, and no two nodes are inside a read-modify-write at once;
// - every page's notice is in its ring exactly as often as its writer
//   wrote it there, a page run to its end tells the listener exactly once,
//   and every door node's status is the choice of its last run;
// - the BBS's record is the BBS's last write;
// - once a lock is given up, or its holder dies or stops, the next node in
//   gets in within the break time; and no node goes on without the lock.
// The lock as it was before its markers carried a time stamp and before
// the check before each write (a one-bit generation in the marker, put in
// place by a rename) fails these: x4l.43.0, x4l.44.0 and x4l.45.0 (a node
// that runs again after dying with its lock breaks its own leftover and
// takes the next lock with the very marker a waiter has counted 29 times,
// which breaks it while it is inside its update); r10126, r30216 and
// r30221 (a count begun on an empty lock left behind carries over to the
// previous release's live lock, also empty, which is broken under it); r35
// (the rename into place replaces the previous release's live lock, made
// in the rename's own gap). The lock as it is passes them all.
// LOCK_SCHEDULE=r<seed> (random) or x<scenario><kind>.<step>.<process>
// replays one schedule and prints its calls; LOCK_DEPTH sets how many steps
// of each default order are explored one by one (16 unless set), and
// LOCK_EXPLORE_SECONDS how long the random part runs (15 s unless set;
// LOCK_EXPLORE_SEED its first seed). make lock-explore runs every step and
// five minutes of random schedules.
#include "tests/support/dos_call_log.h"
#include "tests/support/doorway_fixture.h"

#include "door/context.h"
#include "doorway/config.h"
#include "doorway/roster.h"
#include "hostdata/hoststart.h"
#include "hostdata/share.h"
#include "hostdata/whoson.h"
#include "platform/dosserv.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/runner/schedule.h"
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum { NODES = 6, LISTENER = 5, BBS_NODE = 6, OLD_NODE = 4 };
const uint64_t kSecond = 1000000;
const uint64_t kPause = 40 * kSecond;        // longer than the 30 s break
const uint64_t kBreakLimit = 33 * kSecond;   // the break time and the tries around it
const char kWhosOnDos[] = "C:\\HOST\\MWORK\\WHOSON.DAT";
const char kLockDos[] = "C:\\HOST\\MWORK\\VRLADOOR.LCK";

// ---- what runs in the children ------------------------------------------------

// The calls done since the last note, as notes: "L" kind|path|use|offset|
// length|failed|new name of a rename.
size_t gLogged;
std::map<size_t, std::string> gRenamedTo;   // call index -> the rename's new name

// A node that has looked for its marker in the lock it holds and found it
// is about to write its record: no lock can keep a write made from then on
// from landing, so a pause there is no pause inside the update but inside
// its last call. The scheduler is told (a "#W" mark) and pauses no process
// there; the mark goes once the write is handed over ("#-").
bool gInWrite, gWrote;
std::string LogSinceLastCall();
std::string gOwnMarker;   // this node's marker in the lock, as the door names it

void ObserveCall(const CpuRegs& in, const CpuRegs& out) {
    size_t index = doslog::State().calls.size();
    doslog::Observe(in, out);
    uint8_t ah = RegHigh(in.eax);
    if (ah == 0x56 && doslog::State().calls.size() > index)
        gRenamedTo[index] = doslog::Upper((const char*)in.nearDi);
    bool ok = !(out.flags & CPU_CARRY);
    bool was = gInWrite;
    if (ah == 0x43 && ok && (out.ecx & 0x10) && DirLockHeld() && doslog::Upper((const char*)in.nearDx) == gOwnMarker)
        gInWrite = true;
    if (gInWrite && doslog::State().calls.size() > index) {
        const doslog::Call& c = doslog::State().calls.back();
        if (c.kind == SIMDOS_WRITE) gWrote = true;
        bool handedOver = gWrote && (c.kind == SIMDOS_SEEK || c.kind == SIMDOS_COMMIT || c.kind == SIMDOS_CLOSE);
        if (handedOver || c.kind == SIMDOS_RENAME || c.kind == SIMDOS_RMDIR) gInWrite = gWrote = false;
    }
    if (!DirLockHeld() && ah != 0x43) gInWrite = gWrote = false;
    if (was != gInWrite) SchedNote(gInWrite ? "#W" : "#-");
    // Told at once, while the scheduler waits for this process: in order
    // with every other process's calls.
    std::string logged = LogSinceLastCall();
    if (!logged.empty()) SchedNote(logged);
}

std::string LogSinceLastCall() {
    const std::vector<doslog::Call>& calls = doslog::State().calls;
    std::string out;
    for (; gLogged < calls.size(); gLogged++) {
        const doslog::Call& c = calls[gLogged];
        out += "L" + doslog::CallLine(c) + "|" + gRenamedTo[gLogged] + "\n";
    }
    return out;
}

void NoteLogLine(const char* format, ...) {
    char line[160];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    SchedNote(std::string("G") + line);
}

// Which run of the node this is: counted in a host file beside the
// installation, outside the simulated DOS (only one child runs at a time).
int NextRun(const std::string& root, int node) {
    std::string path = root + "/runs." + std::to_string(node);
    FILE* f = fopen(path.c_str(), "r");
    int run = 0;
    if (f) {
        if (fscanf(f, "%d", &run) != 1) run = 0;
        fclose(f);
    }
    f = fopen(path.c_str(), "w");
    fprintf(f, "%d", run + 1);
    fclose(f);
    return run;
}

std::string RunName(int node, int run) { return "N" + std::to_string(node) + "R" + std::to_string(run); }
std::string Notice(int node, int run, int target) {
    return RunName(node, run) + " on node " + std::to_string(node) + (target ? " wants to" : " just entered") +
           " chat!\n";
}

// Returns which run of the node this is.
int BeginChild(const std::string& root, int node) {
    doslog::State() = doslog::Watch();
    SimDosWatch(nullptr, ObserveCall);
    gLogged = 0;
    gRenamedTo.clear();
    gInWrite = gWrote = false;
    char digits[8];
    snprintf(digits, sizeof digits, "%03d", node);
    gOwnMarker = std::string(kLockDos) + "\\" + digits;
    int run = NextRun(root, node);
    SchedNote("R" + std::to_string(node) + " " + std::to_string(run));
    return run;
}

// A door node: the start-up check of its own record, then its page, then
// the end of the program's host data (files closed, lock given back).
SchedProcess DoorNode(const std::string& root, int node, int target, bool share = false) {
    return {"door" + std::to_string(node), [root, node, target, share] {
        SimDosSetShare(share);
        int run = BeginChild(root, node);
        ShareLog = NoteLogLine;
        SetMainDirectory("C:\\HOST");
        DetectShare();
        DoorContext.nodeNumber = (int16_t)node;
        DoorwayConfig.ownNode = (int16_t)node;
        DoorwayConfig.maxNodes = NODES;
        std::string name = RunName(node, run);
        memcpy(NodeRoster[node - 1].name, name.c_str(), name.size() + 1);
        CheckOwnNodeStatus();
        PageNodes((int16_t)target);
        CloseHostFiles();
    }};
}

// The previous release's lock, as it was: the lock directory made with one
// create, up to 60 tries a second apart; one that was found there on 30 of
// them (counted over the whole take) removed as left behind; removed with
// up to three tries at the end of the update; a lock that cannot be made is
// given up for the run. Its updates are its own record's status and an
// append to each node with a caller that is available, each under the lock.
struct OldDoor {
    bool held = false, unusable = false;
    Stream* file = nullptr;
} old;

void OldLog(const char* line) { SchedNote(std::string("O") + line); }

bool OldTake() {
    if (old.held) return true;
    if (old.unusable) return false;
    int foundThere = 0;
    for (int attempt = 1;; attempt++) {
        if (DosMakeDir(kLockDos) == 0) return old.held = true;
        if (DosDirExists(kLockDos) && ++foundThere == 30) {
            OldLog("broken after 30 s.");
            DosRemoveDir(kLockDos);
            continue;
        }
        if (attempt >= 60) break;
        DelaySeconds(1);
    }
    old.unusable = true;
    OldLog("not made: going on without it.");
    return false;
}

void OldGive() {
    if (!old.held) return;
    old.held = false;
    for (int attempt = 1;; attempt++) {
        if (DosRemoveDir(kLockDos) == 0 || !DosDirExists(kLockDos)) return;
        if (attempt == 3) break;
        DelaySeconds(1);
    }
    OldLog("not removed.");
}

void OldRead(int node, std::string* record) {
    record->assign(NODE_RECORD, '\0');
    StreamSeek(old.file, (int32_t)(node - 1) * NODE_RECORD, 0);
    StreamRead(&(*record)[0], 1, NODE_RECORD, old.file);
}

void OldWrite(int node, const std::string& record) {
    StreamSeek(old.file, (int32_t)(node - 1) * NODE_RECORD, 0);
    StreamWrite(record.data(), 1, NODE_RECORD, old.file);
    StreamCommit(old.file);
}

SchedProcess OldDoorNode(const std::string& root, int node) {
    return {"old" + std::to_string(node), [root, node] {
        int run = BeginChild(root, node);
        // Not stopped by the scheduler: the previous release writes with no
        // check, so a pause of it past the break is its own fault.
        SchedNote("#old");
        old = OldDoor();
        old.file = StreamOpen(kWhosOnDos, "r+b", SHARE_DENY_NONE);
        std::string r;
        OldTake();
        OldRead(node, &r);
        PutLe16(r, OFF_STATUS, NS_GROUP_CHAT);
        PutLe16(r, OFF_CHAT, 0);
        r.replace(OFF_RESERVED, NODE_RECORD - OFF_RESERVED, NODE_RECORD - OFF_RESERVED, '\0');
        OldWrite(node, r);
        OldGive();
        std::string notice = Notice(node, run, 0);
        for (int n = 1; n <= NODES; n++) {
            if (n == node) continue;
            OldRead(n, &r);
            if (!r[0] || GetLe16(r, OFF_STATUS) != NS_AVAILABLE) continue;
            OldTake();
            OldRead(n, &r);
            r = Appended(r, notice);
            OldWrite(n, r);
            OldGive();
        }
        StreamClose(old.file);
    }};
}

// The BBS on its own node: the record written whole a few times, a second
// apart, with no lock (the BBS knows none), as the caller there moves on.
SchedProcess BbsWriter(const std::string& root) {
    return {"bbs", [root] {
        BeginChild(root, BBS_NODE);
        Stream* s = StreamOpen(kWhosOnDos, "r+b", SHARE_DENY_NONE);
        for (int k = 1; k <= 3; k++) {
            NodeFixture f{"BBS CALLER", (int16_t)(k % 2 ? NS_MESSAGE : NS_NOT_AVAILABLE)};
            std::string r = NodeRecordBytes(f, BBS_NODE);
            StreamSeek(s, (int32_t)(BBS_NODE - 1) * NODE_RECORD, 0);
            StreamWrite(r.data(), 1, NODE_RECORD, s);
            StreamCommit(s);
            SchedNote("B" + std::to_string(k));
            DelaySeconds(1);
        }
        StreamClose(s);
    }};
}

// ---- the installation and the scenarios --------------------------------------

std::string SiteBytes() {
    std::vector<NodeFixture> nodes;
    for (int n = 1; n <= NODES; n++) {
        NodeFixture f{n == BBS_NODE ? "BBS CALLER" : "NODE" + std::to_string(n), NS_AVAILABLE};
        if (n == BBS_NODE) f.status = NS_NOT_AVAILABLE;
        nodes.push_back(f);
    }
    return NodeFileBytes(nodes);
}

struct Scenario {
    const char* name;
    // Door nodes and their choices (0 group chat); whether the old door, the
    // BBS and a lock left behind are there.
    std::vector<std::pair<int, int>> doors;
    bool oldDoor = false, bbs = false;
    const char* leftover = nullptr;   // "" an empty lock directory, else a name inside it
};

std::vector<SchedProcess> Processes(const Scenario& s, const std::string& root) {
    std::vector<SchedProcess> p;
    for (auto& d : s.doors) p.push_back(DoorNode(root, d.first, d.second));
    if (s.oldDoor) p.push_back(OldDoorNode(root, OLD_NODE));
    if (s.bbs) p.push_back(BbsWriter(root));
    return p;
}

// ---- the checks -------------------------------------------------------------------

struct Logged {
    int process;
    uint64_t atUs;
    doslog::Call call;
    std::string to;   // a rename's new name
};

doslog::Call ParseCall(const std::string& line) {
    doslog::Call c;
    doslog::ParseCallLine(line.substr(1), &c);
    return c;
}

std::string RenamedTo(const std::string& line) {
    size_t bar = line.rfind('|');
    return line.substr(bar + 1);
}

struct Run {
    int node = 0, run = 0;
    bool ended = false;
    bool door = false, old = false, bbs = false;
    int target = 0;
};

bool IsWhosOn(const doslog::Call& c) { return c.path == kWhosOnDos; }
bool Publishes(const doslog::Call& c) {
    return !c.failed && (c.kind == SIMDOS_SEEK || c.kind == SIMDOS_CLOSE || c.kind == SIMDOS_COMMIT);
}

// What is wrong with a schedule's end ("" when nothing).
std::string Check(const Scenario& s, const SchedResult& result, const std::string& before, const std::string& after) {
    std::ostringstream wrong;
    if (result.stuck) wrong << "did not end within the step limit; ";
    if (result.crashed) wrong << "a node crashed; ";
    std::vector<Run> runs(result.names.size());
    std::vector<Logged> log;
    std::map<int, uint64_t> killedAt, pausedAt;
    bool disturbed = false;
    for (const SchedEvent& e : result.events) disturbed |= e.kind == SchedEvent::KILLED || e.kind == SchedEvent::PAUSED;
    for (const SchedEvent& e : result.events) {
        Run& r = runs[e.process];
        if (e.kind == SchedEvent::ENDED) r.ended = true;
        if (e.kind == SchedEvent::KILLED) killedAt[e.process] = e.atUs;
        if (e.kind == SchedEvent::PAUSED) pausedAt[e.process] = e.atUs;
        if (e.kind != SchedEvent::NOTE) continue;
        if (e.text[0] == 'R') sscanf(e.text.c_str(), "R%d %d", &r.node, &r.run);
        if (e.text[0] == 'G' && e.text.find("without it") != std::string::npos)
            wrong << result.names[e.process] << " went on unlocked: " << e.text.substr(1);
        // The previous release gives up after 60 s of its own tries: in a
        // schedule with no node killed or stopped, the door nodes must
        // have cleared what stood in its way by then.
        if (e.text[0] == 'O' && e.text.find("without it") != std::string::npos && !disturbed)
            wrong << "the old door went on unlocked; ";
        if (e.text[0] != 'L') continue;
        std::istringstream lines(e.text);
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty()) log.push_back({e.process, e.atUs, ParseCall(line), RenamedTo(line)});
    }
    for (size_t i = 0; i < runs.size(); i++) {
        const std::string& n = result.names[i];
        runs[i].door = n.compare(0, 4, "door") == 0;
        runs[i].old = n.compare(0, 3, "old") == 0;
        runs[i].bbs = n == "bbs";
        if (runs[i].door) runs[i].target = s.doors[(size_t)result.origin[i]].second;
    }

    // Read-modify-writes: a write is made from the writer's last read of
    // that record; once handed over, no other write of the record may have
    // been handed over since that read. And no two lock users at once.
    struct Pending { int record; size_t readAt; };
    std::map<std::pair<int, int>, std::vector<Pending>> pending;   // (process, use) -> writes not handed over
    std::map<std::pair<int, int>, size_t> lastRead;                // (process, record) -> log index
    std::map<int, std::pair<size_t, int>> lastWrite;               // record -> (log index, process)
    struct Span { int process; size_t from, to; };
    std::vector<Span> spans;
    std::map<std::pair<int, int>, int> written;                    // (process, record) -> writes handed over
    for (size_t i = 0; i < log.size(); i++) {
        const Logged& l = log[i];
        const doslog::Call& c = l.call;
        if (!IsWhosOn(c) || c.failed) continue;
        int record = (int)(c.offset / NODE_RECORD) + 1;
        if (c.kind == SIMDOS_READ && c.length == NODE_RECORD) lastRead[{l.process, record}] = i;
        if (c.kind == SIMDOS_WRITE && c.length == NODE_RECORD) {
            auto read = lastRead.find({l.process, record});
            pending[{l.process, c.use}].push_back({record, read == lastRead.end() ? SIZE_MAX : read->second});
        }
        if (!Publishes(c)) continue;
        for (const Pending& p : pending[{l.process, c.use}]) {
            auto w = lastWrite.find(p.record);
            if (p.readAt != SIZE_MAX && w != lastWrite.end() && w->second.second != l.process && w->second.first > p.readAt)
                wrong << result.names[l.process] << " wrote node " << p.record << "'s record from a read made before "
                      << result.names[w->second.second] << "'s write of it; ";
            lastWrite[p.record] = {i, l.process};
            written[{l.process, p.record}]++;
            if (!runs[l.process].bbs && p.readAt != SIZE_MAX) spans.push_back({l.process, p.readAt, i});
        }
        pending[{l.process, c.use}].clear();
    }
    for (size_t a = 0; a < spans.size(); a++)
        for (size_t b = a + 1; b < spans.size(); b++)
            if (spans[a].process != spans[b].process && spans[a].from < spans[b].to && spans[b].from < spans[a].to)
                wrong << result.names[spans[a].process] << "#" << spans[a].process << " and "
                      << result.names[spans[b].process] << "#" << spans[b].process << " were inside an update at once (at "
                      << log[spans[a].from].atUs / 1000 << "-" << log[spans[a].to].atUs / 1000 << " and "
                      << log[spans[b].from].atUs / 1000 << "-" << log[spans[b].to].atUs / 1000 << " ms); ";

    // Rings, statuses, the BBS's record.
    for (int n = 1; n <= NODES; n++) {
        const std::string now = RecordOf(after, n), was = RecordOf(before, n);
        int head = GetLe16(now, OFF_HEAD);
        std::string ring = now.substr(OFF_RING, head);
        for (size_t i = 0; i < runs.size(); i++) {
            const Run& r = runs[i];
            if (r.bbs || r.node == n) continue;
            std::string notice = Notice(r.node, r.run, r.target);
            int times = 0;
            for (size_t at = ring.find(notice); at != std::string::npos; at = ring.find(notice, at + 1)) times++;
            int wrote = written.count({(int)i, n}) ? written[{(int)i, n}] : 0;
            if (times != wrote)
                wrong << "node " << n << "'s ring holds " << result.names[i] << " run " << r.run << "'s notice "
                      << times << " times, written " << wrote << "; ";
            if (n == LISTENER && r.ended && (r.target == 0 || r.target == LISTENER) && times != 1)
                wrong << result.names[i] << " run " << r.run << " ended but told the listener " << times << " times; ";
        }
        if (n == BBS_NODE) {
            bool bbsEnded = false;
            for (const Run& r : runs) bbsEnded |= r.bbs && r.ended;
            NodeFixture last{"BBS CALLER", NS_MESSAGE};
            if (bbsEnded && now != NodeRecordBytes(last, BBS_NODE)) wrong << "the BBS's record is not its last write; ";
            continue;
        }
        int lastDoor = -1;
        for (size_t i = 0; i < runs.size(); i++)
            if ((runs[i].door || runs[i].old) && runs[i].node == n) lastDoor = (int)i;
        int status = GetLe16(now, OFF_STATUS);
        if (lastDoor >= 0 && runs[lastDoor].ended) {
            int want = runs[lastDoor].target ? NS_CHATTING : NS_GROUP_CHAT;
            if (status != want || GetLe16(now, OFF_CHAT) != runs[lastDoor].target)
                wrong << "node " << n << " ended with status " << status << ", not its choice; ";
        }
        if (lastDoor < 0 && now.substr(0, OFF_RING) + now.substr(OFF_STATUS, 2) !=
                                was.substr(0, OFF_RING) + was.substr(OFF_STATUS, 2))
            wrong << "node " << n << "'s name or status changed; ";
    }

    // The lock changes hands within the break time: from the moment it is
    // given up, or its holder dies or stops, or (when later) the taker
    // began to wait, to the take.
    int holder = -1;
    uint64_t freeSince = 0;
    std::map<int, uint64_t> waitingSince;
    for (const Logged& l : log) {
        const doslog::Call& c = l.call;
        bool onLock = c.path == kLockDos;
        for (auto& k : killedAt)
            if (k.first == holder && k.second <= l.atUs) holder = -1, freeSince = k.second;
        for (auto& p : pausedAt)
            if (p.first == holder && p.second <= l.atUs) holder = -1, freeSince = p.second;
        if (c.kind == SIMDOS_MKDIR && onLock && c.failed && !waitingSince.count(l.process))
            waitingSince[l.process] = l.atUs;
        if (c.failed) continue;
        if (c.kind == SIMDOS_MKDIR && onLock) {
            uint64_t began = waitingSince.count(l.process) ? waitingSince[l.process] : l.atUs;
            uint64_t from = std::max(freeSince, began);
            // A taker stopped itself while it waited is not held to it.
            bool takerStopped = pausedAt.count(l.process) && pausedAt[l.process] >= began && pausedAt[l.process] <= l.atUs;
            if (l.atUs > from + kBreakLimit && !takerStopped)
                wrong << result.names[l.process] << " got the lock " << (l.atUs - from) / kSecond
                      << " s after it was free or its holder stopped; ";
            holder = l.process;
            waitingSince.erase(l.process);
        }
        if ((c.kind == SIMDOS_RMDIR || c.kind == SIMDOS_RENAME) && onLock) {
            holder = -1;
            freeSince = l.atUs;
        }
    }
    return wrong.str();
}

// ---- schedules -----------------------------------------------------------------

// A schedule: how each step is chosen. The default order keeps the process
// that went last while it is ready, else the first ready one.
struct Plan {
    std::string id;
    std::function<SchedDecision(const SchedView&)> choose;
};

SchedDecision Go(int process) {
    SchedDecision d;
    d.process = process;
    return d;
}

int DefaultChoice(const SchedView& v) {
    for (int p : v.ready)
        if (p == v.last) return p;
    return v.ready[0];
}

// kind: 's' switch to `process` at `step`; 'k' kill the process whose call
// `step` is, and start it again; 'p' pause it past the break time; 'l'
// start `process` late, just before the others' 30th look, and stop it for
// two seconds at its `step`th call after that.
Plan LateStart(int scenario, uint64_t step, int process);

Plan Systematic(int scenario, char kind, uint64_t step, int process) {
    if (kind == 'l') return LateStart(scenario, step, process);
    Plan plan;
    plan.id = "x" + std::to_string(scenario) + kind + "." + std::to_string(step) + "." + std::to_string(process);
    auto done = std::make_shared<bool>(false);
    plan.choose = [kind, step, process, done](const SchedView& v) {
        SchedDecision d = Go(DefaultChoice(v));
        if (*done || v.step < step || (kind == 's' && v.step != step)) return d;
        // A pause due inside a node's write comes at its first call after it.
        if (kind == 'p' && (v.marks[d.process] == "#W" || v.marks[d.process] == "#old")) return d;
        *done = true;
        if (kind == 's') {
            for (int p : v.ready)
                if (p == process) d.process = p;
        } else if (kind == 'k') {
            d.action = SchedDecision::KILL;
            d.restart = true;
        } else {
            d.action = SchedDecision::PAUSE;
            d.pauseUs = kPause;
        }
        return d;
    };
    return plan;
}

Plan LateStart(int scenario, uint64_t step, int process) {
    Plan plan;
    plan.id = "x" + std::to_string(scenario) + "l." + std::to_string(step) + "." + std::to_string(process);
    struct Count { uint64_t granted = 0; int pauses = 0; };
    auto count = std::make_shared<Count>();
    plan.choose = [step, process, count](const SchedView& v) {
        if (v.last == process) count->granted++;
        SchedDecision d = Go(DefaultChoice(v));
        bool ready = std::find(v.ready.begin(), v.ready.end(), process) != v.ready.end();
        if (ready && (count->pauses == 0 || (count->pauses == 1 && count->granted == step))) {
            d.process = process;
            d.action = SchedDecision::PAUSE;
            d.pauseUs = count->pauses++ == 0 ? 28500000 : 2 * kSecond;
        }
        return d;
    };
    return plan;
}

// Seeded: a switch at any step a third of the time; one kill with a
// restart and one pause (of 1 to 45 s: a late start, a holder stopped
// past the break), each in half of the schedules, at a random step.
Plan Random(uint32_t seed) {
    Plan plan;
    plan.id = "r" + std::to_string(seed);
    auto rng = std::make_shared<std::mt19937>(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    int killAt = (*rng)() % 2 ? (int)((*rng)() % 400) : -1;
    int pauseAt = (*rng)() % 2 ? (int)((*rng)() % 400) : -1;
    uint64_t pauseUs = (1 + (*rng)() % 45) * kSecond;
    plan.choose = [rng, percent, killAt, pauseAt, pauseUs](const SchedView& v) mutable {
        int pick = v.ready[(*rng)() % v.ready.size()];
        SchedDecision d = Go(percent(*rng) < 33 ? pick : DefaultChoice(v));
        if ((int)v.step == killAt) {
            killAt = -1;
            d.action = SchedDecision::KILL;
            d.restart = true;
        } else if (pauseAt >= 0 && (int)v.step >= pauseAt && v.marks[d.process] != "#W" &&
                   v.marks[d.process] != "#old") {
            pauseAt = -1;
            d.action = SchedDecision::PAUSE;
            d.pauseUs = pauseUs;
        }
        return d;
    };
    return plan;
}

struct Outcome {
    std::string wrong;
    SchedResult result;
};

Outcome RunPlan(const Scenario& s, const Plan& plan) {
    SimTempDir dir;
    const std::string before = SiteBytes();
    dir.Write("HOST/MWORK/WHOSON.DAT", before);
    if (s.leftover) {
        mkdir((dir.path + "/HOST/MWORK/VRLADOOR.LCK").c_str(), 0755);
        if (*s.leftover) mkdir((dir.path + "/HOST/MWORK/VRLADOOR.LCK/" + s.leftover).c_str(), 0755);
    }
    Outcome o;
    o.result = SchedRun(dir.path, Processes(s, dir.path), plan.choose, 20000);
    o.wrong = Check(s, o.result, before, dir.Read("HOST/MWORK/WHOSON.DAT"));
    return o;
}

std::string Trace(const SchedResult& r) {
    std::ostringstream out;
    for (const SchedEvent& e : r.events) {
        out << e.atUs / 1000 << " ms " << r.names[e.process] << "#" << e.process << ": ";
        switch (e.kind) {
        case SchedEvent::CALL: out << "int 21h " << std::hex << (int)e.ah << std::dec << (e.inside ? " (inside)" : ""); break;
        case SchedEvent::NOTE: out << e.text.substr(0, e.text.size() - (e.text.back() == '\n')); break;
        case SchedEvent::KILLED: out << "killed"; break;
        case SchedEvent::PAUSED: out << "paused"; break;
        case SchedEvent::ENDED: out << "ended"; break;
        case SchedEvent::STARTED: out << "started"; break;
        }
        out << "\n";
    }
    return out.str();
}

const size_t kScenarioCount = 5;

// A plan and its scenario from the plan's id, as a failure prints it.
bool PlanOf(const std::string& id, Plan* plan, size_t* scenario) {
    char kind;
    unsigned long long step;
    int process, which;
    if (id.size() > 1 && id[0] == 'r') {
        uint32_t seed = (uint32_t)strtoul(id.c_str() + 1, nullptr, 10);
        *plan = Random(seed);
        *scenario = seed % kScenarioCount;
        return true;
    }
    if (id.size() == 3 && id[0] == 'x' && id[2] == '-' && (size_t)(id[1] - '0') < kScenarioCount) {
        *scenario = (size_t)(id[1] - '0');
        plan->id = id;
        plan->choose = [](const SchedView& v) { return Go(DefaultChoice(v)); };
        return true;
    }
    if (sscanf(id.c_str(), "x%d%c.%llu.%d", &which, &kind, &step, &process) == 4 && which >= 0 &&
        (size_t)which < kScenarioCount) {
        *plan = Systematic(which, kind, step, process);
        *scenario = (size_t)which;
        return true;
    }
    return false;
}

const Scenario kScenarios[] = {
    {"two door nodes, the old door and a listener", {{1, 0}, {2, LISTENER}}, true, false, nullptr},
    {"two door nodes and the old door over an empty lock left behind", {{1, 0}, {2, 0}}, true, false, ""},
    {"two door nodes and the old door over another door's lock left behind", {{1, 0}, {2, 0}}, true, false,
     "NODE003.1"},
    {"three door nodes, the old door and the BBS", {{1, 0}, {2, 0}, {3, LISTENER}}, true, true, nullptr},
    {"two door nodes over node 1's own lock left behind", {{1, 0}, {2, LISTENER}}, false, false, "NODE001.1"},
};

static_assert(sizeof kScenarios / sizeof kScenarios[0] == kScenarioCount, "every scenario has a number");

// Replays LOCK_SCHEDULE when it is set: true when it did.
bool Replay() {
    const char* id = getenv("LOCK_SCHEDULE");
    if (!id) return false;
    Plan plan;
    size_t which;
    if (!PlanOf(id, &plan, &which)) return false;
    const Scenario& s = kScenarios[which];
    Outcome o = RunPlan(s, plan);
    printf("%s, schedule %s: %s\n%s", s.name, id, o.wrong.empty() ? "nothing wrong" : o.wrong.c_str(),
           Trace(o.result).c_str());
    return true;
}

struct Tally {
    int schedules = 0, failed = 0;
    std::vector<std::string> firstFailures;
    void Add(const Scenario& s, const Plan& plan, const Outcome& o) {
        schedules++;
        if (o.wrong.empty()) return;
        failed++;
        if (firstFailures.size() < 8)
            firstFailures.push_back(std::string(s.name) + ", schedule " + plan.id + ": " + o.wrong);
    }
    void Report(const char* what) {
        printf("%s: %d schedules explored, %d wrong\n", what, schedules, failed);
        for (const std::string& f : firstFailures)
            ADD_FAILURE() << f << "\n(replay: LOCK_SCHEDULE=" << f.substr(f.find("schedule ") + 9, f.find(':', f.find("schedule ")) - f.find("schedule ") - 9)
                          << " build/host/unit_tests --gtest_filter=LockSchedule.*)";
        EXPECT_EQ(0, failed);
    }
};

uint64_t MonotonicMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

// Every schedule with one switch away from the default order, and one with
// a kill and restart or a pause at each call of it.
void Systematically(size_t which, Tally* tally) {
    const Scenario& s = kScenarios[which];
    // The default order, noting what was ready at each step and what it chose.
    std::vector<std::pair<std::vector<int>, int>> steps;
    Plan base;
    base.id = "x" + std::to_string(which) + "-";
    base.choose = [&steps](const SchedView& v) {
        int choice = DefaultChoice(v);
        steps.push_back({v.ready, choice});
        return Go(choice);
    };
    tally->Add(s, base, RunPlan(s, base));
    // make check explores the first steps of each scenario (its start, where
    // the nodes meet the lock first); make lock-explore every step.
    const char* depthText = getenv("LOCK_DEPTH");
    uint64_t depth = depthText ? strtoull(depthText, nullptr, 10) : 16;
    for (uint64_t step = 0; step < steps.size() && step < depth; step++) {
        for (int p : steps[step].first) {
            if (p == steps[step].second) continue;
            Plan plan = Systematic((int)which, 's', step, p);
            tally->Add(s, plan, RunPlan(s, plan));
        }
        for (char kind : {'k', 'p'}) {
            Plan plan = Systematic((int)which, kind, step, 0);
            tally->Add(s, plan, RunPlan(s, plan));
        }
    }
}

TEST(LockSchedule, EveryScheduleOneSwitchKillOrPauseAwayFromTheDefault) {
    if (Replay()) return;
    Tally tally;
    for (size_t i = 0; i < 2; i++) Systematically(i, &tally);
    tally.Report("lock schedules, systematic");
}

TEST(LockSchedule, EveryScheduleOneSwitchKillOrPauseAwayFromTheDefaultWithLeftoversAndTheBbs) {
    if (getenv("LOCK_SCHEDULE")) return;
    Tally tally;
    for (size_t i = 2; i < kScenarioCount; i++) Systematically(i, &tally);
    // The node with its own lock left behind starts as the other has nearly
    // counted it out, and stops a moment at each of its first calls.
    for (uint64_t call = 1; call <= 60; call++) {
        Plan plan = LateStart(4, call, 0);
        tally.Add(kScenarios[4], plan, RunPlan(kScenarios[4], plan));
    }
    tally.Report("lock schedules, systematic with leftovers and the BBS");
}

TEST(LockSchedule, SeededRandomSchedules) {
    if (getenv("LOCK_SCHEDULE")) return;
    const char* seconds = getenv("LOCK_EXPLORE_SECONDS");
    uint64_t budgetMs = (seconds ? strtoull(seconds, nullptr, 10) : 15) * 1000;
    const char* first = getenv("LOCK_EXPLORE_SEED");
    uint32_t seed = first ? (uint32_t)strtoul(first, nullptr, 10) : 1;
    Tally tally;
    uint64_t start = MonotonicMs();
    for (; MonotonicMs() - start < budgetMs; seed++) {
        const Scenario& s = kScenarios[seed % kScenarioCount];
        Plan plan = Random(seed);
        tally.Add(s, plan, RunPlan(s, plan));
    }
    tally.Report("lock schedules, seeded random");
}

}  // namespace
