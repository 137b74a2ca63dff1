// A whole call through the program's entry over an arbitrary node status
// file and arbitrary caller input: roster, choice, paging (or refusal). The
// input holds, in order: the number of nodes, the caller's node, the busy
// count, a shape byte (fewer records, a partial last record, a rules file
// that refuses), the length of the caller's input and that input, then the
// fields of each node record the door looks at (name, status, chat node,
// ring head and tail). Whatever the file holds, the run ends through the
// program exit, and the file afterwards differs from before only as the
// door's own writes change it: the caller's record in status, chat node and
// reserved bytes, another node's ring by one whole notice.
#include "tests/fuzz/fuzz_support.h"
#include "tools/installation.h"

#include <string>

using namespace fuzz;

namespace {

enum { RECORD = 4096, HEADER = 69, OFF_RING = 61, OFF_STATUS = 1085, OFF_CHAT = 1087,
       OFF_HEAD = 1089, OFF_TAIL = 1091, OFF_RESERVED = 1093 };
const char kWhosOn[] = "HOST/MWORK/WHOSON.DAT";

int Le16(const std::string& r, int at) { return (int16_t)((uint8_t)r[at] | ((uint8_t)r[at + 1] << 8)); }

struct Input {
    int maxNodes, ownNode, full, records;
    bool partialRecord, refusingRules;
    std::string typed;
    std::string file;
};

Input Decode(const uint8_t* data, size_t size) {
    Input in;
    auto byte = [&](size_t i) { return i < size ? data[i] : 0; };
    in.maxNodes = 1 + byte(0) % 30;
    in.ownNode = 1 + byte(1) % in.maxNodes;
    in.full = 1 + byte(2) % in.maxNodes;
    uint8_t shape = byte(3);
    in.records = (shape & 0x80) ? shape % (in.maxNodes + 1) : in.maxNodes;
    in.partialRecord = (shape & 0x40) != 0;
    in.refusingRules = (shape & 0x20) != 0;
    size_t at = 5;
    size_t typedLength = byte(4);
    if (at + typedLength > size) typedLength = size > at ? size - at : 0;
    in.typed.assign((const char*)data + at, typedLength);
    at += typedLength;
    for (int n = 1; n <= in.records; n++) {
        std::string r(RECORD, '\0');
        for (int i = 0; i < OFF_RING; i++) r[i] = (char)byte(at + i);
        for (int i = 0; i < 1024; i++) r[OFF_RING + i] = (char)('a' + (i + n) % 26);
        for (int i = 0; i < 8; i++) r[OFF_STATUS + i] = (char)byte(at + OFF_RING + i);
        for (int i = OFF_RESERVED; i < RECORD; i++) r[i] = (char)0xA5;
        at += HEADER;
        in.file += r;
    }
    if (in.partialRecord) in.file += std::string(100, 'p');
    return in;
}

void WriteInstallation(const Input& in) {
    static bool fixed = false;
    if (!fixed) {
        fixed = true;
        WriteHostFile("HOST/SYSDAT1.DAT", std::string(RECORD, 'S'));
    }
    WriteHostFile("DOOR.CFG", "TRIBBS\r\nC:\\NODE\r\nThe Test BBS\r\nThe Sysop\r\n0\r\nC:\\HOST\r\n" +
                                  std::to_string(in.maxNodes) + "\r\n" + std::to_string(in.full) +
                                  "\r\n");
    InstallTribbsLines tribbs;
    tribbs.user = "Ada Lovelace";
    tribbs.level = 20;
    tribbs.minutes = 30;
    tribbs.node = in.ownNode;
    tribbs.baud = 115200;
    WriteHostFile("NODE/TRIBBS.SYS", InstallTribbsText(tribbs));
    WriteHostFile(kWhosOn, in.file);
    if (in.refusingRules)
        WriteHostFile("VRLAUSER.DAT", "LEVEL=20,8-8\r\n");
    else
        RemoveHostFile("VRLAUSER.DAT");
}

std::string Appended(std::string r, const std::string& text) {
    int head = Le16(r, OFF_HEAD) & 0xFFFF;
    if (head >= 1024) head = 0;
    for (char c : text) {
        r[OFF_RING + head] = c;
        head = (head + 1) % 1024;
    }
    r[OFF_HEAD] = (char)(head & 0xFF);
    r[OFF_HEAD + 1] = (char)(head >> 8);
    r.replace(OFF_RESERVED, RECORD - OFF_RESERVED, RECORD - OFF_RESERVED, '\0');
    return r;
}

// The name as notices carry it: control bytes (below 20h, and 7Fh) as '?'.
std::string RosterName(const std::string& record) {
    std::string name = record.substr(0, 31);
    name = name.substr(0, name.find('\0'));
    for (char& c : name)
        if ((uint8_t)c < 0x20 || c == 0x7F) c = '?';
    return name;
}

void CheckNodeFile(const Input& in, const std::string& after) {
    FUZZ_CHECK(after.size() == in.file.size(), "node file %zu bytes, was %zu", after.size(), in.file.size());
    const std::string own = in.ownNode <= in.records ? in.file.substr((in.ownNode - 1) * RECORD, RECORD) : "";
    const std::string ownAfter = in.ownNode <= in.records ? after.substr((in.ownNode - 1) * RECORD, RECORD) : "";
    int ownStatus = own.empty() ? -1 : Le16(ownAfter, OFF_STATUS);
    int ownChat = own.empty() ? -1 : Le16(ownAfter, OFF_CHAT);
    if (own != ownAfter) {
        FUZZ_CHECK(ownAfter.compare(0, OFF_STATUS, own, 0, OFF_STATUS) == 0 &&
                       ownAfter.compare(OFF_HEAD, 4, own, OFF_HEAD, 4) == 0,
                   "own record's name, ring or ring positions changed");
        FUZZ_CHECK(ownAfter.substr(OFF_RESERVED) == std::string(RECORD - OFF_RESERVED, '\0'),
                   "own record written without zeroed reserved bytes");
        bool cleared = ownStatus == NS_IN_DOOR && ownChat == Le16(own, OFF_CHAT);
        bool paged = (ownStatus == NS_CHATTING && ownChat >= 1 && ownChat <= in.maxNodes && ownChat != in.ownNode) ||
                     (ownStatus == NS_GROUP_CHAT && ownChat == 0);
        FUZZ_CHECK(cleared || paged, "own record left with status %d, chat node %d", ownStatus, ownChat);
    }
    const std::string name = RosterName(own);
    const std::string wants = name + " on node " + std::to_string(in.ownNode) + " wants to chat!\n";
    const std::string entered = name + " on node " + std::to_string(in.ownNode) + " just entered chat!\n";
    for (int n = 1; n <= in.records; n++) {
        if (n == in.ownNode) continue;
        std::string before = in.file.substr((n - 1) * RECORD, RECORD);
        std::string now = after.substr((n - 1) * RECORD, RECORD);
        if (before == now) continue;
        FUZZ_CHECK(before[0] != 0 && Le16(before, OFF_STATUS) == NS_AVAILABLE,
                   "node %d told although nobody was there or it was busy", n);
        bool told = (ownStatus == NS_CHATTING && ownChat == n && now == Appended(before, wants)) ||
                    (ownStatus == NS_GROUP_CHAT && now == Appended(before, entered));
        FUZZ_CHECK(told, "node %d's record changed other than by one notice", n);
    }
    size_t whole = (size_t)in.records * RECORD;
    FUZZ_CHECK(after.compare(whole, std::string::npos, in.file, whole, std::string::npos) == 0,
               "the partial record at the end changed");
}

void DropCarrier(void*) { SimLineSetCarrier(1, false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in = Decode(data, size);
    ResetMachine();
    WriteInstallation(in);
    SimDosSetShare(true);
    // Coarser polling: the door's waits take fewer steps of the clock.
    SimSetPollCostUs(20);
    const uint64_t typedAt = 500000;
    SimLineSendAt(1, typedAt, in.typed);
    // The caller hangs up a while after the last byte: a run waiting at the
    // prompt ends there instead of at the inactivity limit.
    SimSchedule(typedAt + in.typed.size() * 1000 + 3000000, DropCarrier, nullptr);

    char program[] = "C:\\VRLADOOR.EXE";
    char config[] = "DOOR.CFG";
    char* argv[] = {program, config, nullptr};
    bool returned = RunUntilExit([&] { PlatExit(DoorwayMain(2, argv)); });
    FUZZ_CHECK(!returned, "the program did not end through its exit");
    int code = ExitCode();
    FUZZ_CHECK(code == 0 || code == 1 || code == 2, "exit code %d", code);
    if (code == 1) {
        const std::string& out = SimDosStdout();
        FUZZ_CHECK(out.rfind("Possibly Corrupted Data File: ", 0) == 0 || out.rfind("Unable to open: ", 0) == 0,
                   "exit 1 with %s", out.c_str());
    }
    FUZZ_CHECK(SimDosLocksHeld() == 0, "%d locks held after the exit", SimDosLocksHeld());
    CheckNodeFile(in, ReadHostFile(kWhosOn));
    return 0;
}
