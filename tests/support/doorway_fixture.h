// Shared set-up for the doorway's in-process tests: a reset simulated PC, a
// caller on COM1 whose bytes are captured, an installation directory mapped
// to C:\, and a builder for node status files.
#ifndef TESTS_SUPPORT_DOORWAY_FIXTURE_H
#define TESTS_SUPPORT_DOORWAY_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

#include "comm/com.h"
#include "terminal/input.h"
#include "console/status.h"
#include "door/door.h"
#include "doorway/config.h"
#include "doorway/entry.h"
#include "doorway/roster.h"
#include "doorway/rules.h"
#include "hostdata/whoson.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "tests/support/caller.h"

// One node's record, as a test describes it. The reserved bytes start out
// non-zero so that a test sees whether a write zeroed them.
struct NodeFixture {
    std::string name;
    int16_t status = 0;
    int16_t chatNode = 0;
    uint16_t head = 0;
    uint16_t tail = 0;
};

enum { NODE_RECORD = 4096, OFF_RING = 61, OFF_STATUS = 1085, OFF_CHAT = 1087,
       OFF_HEAD = 1089, OFF_TAIL = 1091, OFF_RESERVED = 1093 };

inline void PutLe16(std::string& r, int offset, uint16_t v) {
    r[offset] = (char)(v & 0xFF);
    r[offset + 1] = (char)(v >> 8);
}
inline int GetLe16(const std::string& r, int offset) {
    return (int16_t)((uint8_t)r[offset] | ((uint8_t)r[offset + 1] << 8));
}

inline std::string NodeRecordBytes(const NodeFixture& n, int node) {
    std::string r(NODE_RECORD, '\0');
    r.replace(0, n.name.size() < 60 ? n.name.size() : 60, n.name);
    for (int i = 0; i < 1024; i++) r[OFF_RING + i] = (char)('a' + (i + node) % 26);
    PutLe16(r, OFF_STATUS, (uint16_t)n.status);
    PutLe16(r, OFF_CHAT, (uint16_t)n.chatNode);
    PutLe16(r, OFF_HEAD, n.head);
    PutLe16(r, OFF_TAIL, n.tail);
    for (int i = OFF_RESERVED; i < NODE_RECORD; i++) r[i] = (char)0xA5;
    return r;
}

inline std::string NodeFileBytes(const std::vector<NodeFixture>& nodes) {
    std::string file;
    for (size_t i = 0; i < nodes.size(); i++) file += NodeRecordBytes(nodes[i], (int)i + 1);
    return file;
}

inline std::string RecordOf(const std::string& file, int node) {
    return file.substr((size_t)(node - 1) * NODE_RECORD, NODE_RECORD);
}

// What a write of ours leaves in a record: status and chat node set,
// reserved zero, every other byte as it was.
inline std::string Marked(std::string r, int status, int chatNode) {
    PutLe16(r, OFF_STATUS, (uint16_t)status);
    PutLe16(r, OFF_CHAT, (uint16_t)chatNode);
    r.replace(OFF_RESERVED, NODE_RECORD - OFF_RESERVED, NODE_RECORD - OFF_RESERVED, '\0');
    return r;
}

// What AppendMessage leaves: the text in the ring from the head on, the
// head moved, reserved zero.
inline std::string Appended(std::string r, const std::string& text) {
    int head = GetLe16(r, OFF_HEAD) & 0xFFFF;
    for (char c : text) {
        r[OFF_RING + head] = c;
        head = (head + 1) % 1024;
    }
    PutLe16(r, OFF_HEAD, (uint16_t)head);
    r.replace(OFF_RESERVED, NODE_RECORD - OFF_RESERVED, NODE_RECORD - OFF_RESERVED, '\0');
    return r;
}

// The caller's bytes without colour sequences, with the LF CR that door
// output sends for each new line turned back into "\n".
inline std::string PlainText(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == 27 && i + 1 < raw.size() && raw[i + 1] == '[') {
            size_t end = raw.find_first_of("mHJ", i);
            if (end == std::string::npos) break;
            i = end;
            continue;
        }
        if (raw[i] == '\r' && !out.empty() && out.back() == '\n') continue;
        out += raw[i];
    }
    return out;
}

// Standard output is a text stream: each new line arrives as CR LF.
inline std::string ConsoleText() {
    std::string out;
    for (char c : SimDosStdout())
        if (c != '\r') out += c;
    return out;
}

inline int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class DoorwayTest : public ::testing::Test {
protected:
    SimTempDir root;

    void SetUp() override {
        SimReset();
        SimDosSetRoot(root.path.c_str());
        SimKeyClear();   // also links the keyboard and video models in
        ProgramReset();
        DoorCopyText(DoorContext.callerName, "Anna Lee");
        DoorContext.nodeNumber = 2;
        DoorMarkStartTime();   // the caller's hour starts now
        ConnectCaller();
    }
    void TearDown() override {
        CloseAccessRules();
        ComClose();
    }

    static void ConnectCaller() { ConnectCom1Caller(); }

    // Everything the caller received since the last call, raw.
    static std::string CallerBytes() {
        SimAdvanceUs(50000);
        return SimLineTakeSent(1);
    }
    static std::string CallerText() { return PlainText(CallerBytes()); }
};

#endif
