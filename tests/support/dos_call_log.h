// A record of the DOS file calls a run makes, taken in the run's own
// process: every open, create, read, write, seek, lock, unlock, close,
// commit and directory create and remove of the kinds the simulated DOS
// counts (and can fail), in order, with the file it concerns, which open of
// that file the handle came from, where in the file it acted and whether
// DOS refused it. The log goes back to the test as a blob of the run.
//
// It watches int 21h through the simulated DOS's watcher (SimDosWatch),
// which shows each call as it came and as DOS answered it before the
// program sees the answer.
#ifndef TESTS_SUPPORT_DOS_CALL_LOG_H
#define TESTS_SUPPORT_DOS_CALL_LOG_H

#include "platform/sim/dos.h"
#include "platform/sim/sim.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace doslog {

struct Call {
    SimDosCall kind;
    std::string path;     // upper case, as the program named it
    int use = 0;          // 1 for the first open or create of this path, ...
    uint32_t offset = 0;  // file position of a transfer; start of a lock range
    uint32_t length = 0;  // bytes asked for (transfer) or locked
    bool failed = false;
    uint16_t error = 0;
    bool created = false; // a handle call on a handle that a create gave
};

struct Watch {
    std::vector<Call> calls;
    struct Open {
        std::string path;
        int use;
        uint32_t position;
        bool created;
    };
    std::map<uint16_t, Open> handles;
    std::map<std::string, int> uses;
};

inline Watch& State() {
    static Watch watch;
    return watch;
}

inline std::string Upper(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

enum { FIRST_FILE_HANDLE = 5 };

inline void Observe(const CpuRegs& in, const CpuRegs& out) {
    Watch& w = State();
    const CpuRegs* r = &in;
    uint8_t ah = RegHigh(r->eax), al = RegLow(r->eax);
    uint16_t bx = (uint16_t)r->ebx;
    SimDosCall kind;
    switch (ah) {
    case 0x3D: kind = SIMDOS_OPEN; break;
    case 0x3C: kind = SIMDOS_CREATE; break;
    case 0x3F: kind = SIMDOS_READ; break;
    case 0x40: kind = SIMDOS_WRITE; break;
    case 0x42: kind = SIMDOS_SEEK; break;
    case 0x3E: kind = SIMDOS_CLOSE; break;
    case 0x5B: kind = SIMDOS_CREATE; break;
    case 0x39: kind = SIMDOS_MKDIR; break;
    case 0x3A: kind = SIMDOS_RMDIR; break;
    case 0x68: kind = SIMDOS_COMMIT; break;
    case 0x56: kind = SIMDOS_RENAME; break;
    case 0x41: kind = SIMDOS_DELETE; break;
    case 0x5C:
        if (al > 1) return;
        kind = al == 0 ? SIMDOS_LOCK : SIMDOS_UNLOCK;
        break;
    default: return;
    }
    bool onPath = kind == SIMDOS_OPEN || kind == SIMDOS_CREATE || kind == SIMDOS_MKDIR || kind == SIMDOS_RMDIR ||
                  kind == SIMDOS_RENAME || kind == SIMDOS_DELETE;
    if (!onPath && bx < FIRST_FILE_HANDLE) return;

    Call c;
    c.kind = kind;
    uint32_t cx = (uint16_t)r->ecx, dx = (uint16_t)r->edx;
    if (onPath) {
        c.path = Upper((const char*)r->nearDx);
    } else {
        auto it = w.handles.find(bx);
        if (it != w.handles.end()) {
            c.path = it->second.path;
            c.use = it->second.use;
            c.offset = it->second.position;
            c.created = it->second.created;
        }
    }
    if (kind == SIMDOS_READ || kind == SIMDOS_WRITE) c.length = cx;
    if (kind == SIMDOS_LOCK || kind == SIMDOS_UNLOCK) {
        c.offset = (cx << 16) | dx;
        c.length = ((uint32_t)(uint16_t)r->esi << 16) | (uint16_t)r->edi;
    }

    r = &out;
    c.failed = (r->flags & CPU_CARRY) != 0;
    if (c.failed) c.error = (uint16_t)r->eax;
    if (onPath) {
        c.use = ++w.uses[c.path];
        bool gotHandle = kind == SIMDOS_OPEN || kind == SIMDOS_CREATE;
        if (!c.failed && gotHandle) w.handles[(uint16_t)r->eax] = Watch::Open{c.path, c.use, 0, kind == SIMDOS_CREATE};
    } else if (!c.failed) {
        auto it = w.handles.find(bx);
        if (it != w.handles.end()) {
            if (kind == SIMDOS_SEEK) it->second.position = ((uint32_t)(uint16_t)r->edx << 16) | (uint16_t)r->eax;
            if (kind == SIMDOS_READ || kind == SIMDOS_WRITE) it->second.position += (uint16_t)r->eax;
            if (kind == SIMDOS_CLOSE) w.handles.erase(it);
        }
    }
    w.calls.push_back(c);
}

// In the run's process, after the machine's reset.
inline void Install() {
    State() = Watch();
    SimDosWatch(nullptr, Observe);
}

// One call as a line of fields apart by '|' (no line end), and back; a
// line of fewer fields gives false. Fields after the eighth are the
// reader's own.
inline std::string CallLine(const Call& c) {
    std::ostringstream out;
    out << (int)c.kind << '|' << c.path << '|' << c.use << '|' << c.offset << '|' << c.length << '|' << c.failed
        << '|' << c.error << '|' << c.created;
    return out.str();
}

inline bool ParseCallLine(const std::string& line, Call* c) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) f.push_back(field);
    if (f.size() < 8) return false;
    c->kind = (SimDosCall)atoi(f[0].c_str());
    c->path = f[1];
    c->use = atoi(f[2].c_str());
    c->offset = (uint32_t)strtoul(f[3].c_str(), nullptr, 10);
    c->length = (uint32_t)strtoul(f[4].c_str(), nullptr, 10);
    c->failed = f[5] == "1";
    c->error = (uint16_t)atoi(f[6].c_str());
    c->created = f[7] == "1";
    return true;
}

inline std::string Serialize() {
    std::string out;
    for (const Call& c : State().calls) out += CallLine(c) + "\n";
    return out;
}

inline std::vector<Call> Parse(const std::string& text) {
    std::vector<Call> calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Call c;
        if (ParseCallLine(line, &c)) calls.push_back(c);
    }
    return calls;
}

inline const char* KindName(SimDosCall kind) { return SimDosCallName(kind); }

// The nth call of the kind in the log (n from 1), or 0.
inline const Call* NthOfKind(const std::vector<Call>& calls, SimDosCall kind, uint32_t n) {
    for (const Call& c : calls)
        if (c.kind == kind && --n == 0) return &c;
    return nullptr;
}

}  // namespace doslog

#endif
