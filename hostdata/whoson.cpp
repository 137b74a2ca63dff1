/*
 * Updates the per-node records as a read-modify-write held under one of two locks. ReadHeld fills
 * file.record, the caller changes it, and WriteHeld or ReleaseHeld ends the hold; AppendMessage
 * goes through that sequence itself. ShareLoaded picks the lock: the record's own byte range when
 * set, otherwise one lock directory shared by all records. When ReadHeld fails it has already
 * dropped the directory lock, so its caller simply stops.
 */
#include "hostdata/whoson.h"

#include "door/context.h"

#include "hostdata/hostfiles.h"
#include "hostdata/hoststart.h"
#include "hostdata/share.h"

const char* const NodeStatusText[NS_COUNT] = {
    "Available",       "NOT Available",   "Transfering a file", "Entering a message",
    "In another door", "Group chatting",  "Waiting for node",   "Chatting with node"};

int16_t WHOSON_DAT::Open() { return HostFileOpen(file, "MWORK\\WHOSON.DAT"); }

static const char kNodeLock[] = "MWORK\\VRLADOOR.LCK";
enum { LOCK_PATH_SIZE = DIRLOCK_PATH_MAX + 1 };
static_assert(MAIN_DIRECTORY_MAX + 1 + sizeof kNodeLock - 1 <= DIRLOCK_PATH_MAX,
              "every main directory's node lock can be named");

static bool NodeLockPath(char* path) { return JoinPath(path, LOCK_PATH_SIZE, MainDirectory, kNodeLock) != 0; }

static void TakeNodeLock() {
    char path[LOCK_PATH_SIZE];
    if (NodeLockPath(path)) DirLockTake(path, DoorContext.nodeNumber);
    else DirLockRefuse(kNodeLock);
}

void WhosOnDropLock() {
    char path[LOCK_PATH_SIZE];
    // Without a held directory lock this does nothing, so WriteHeld and ReleaseHeld can call it
    // whichever lock ReadHeld used.
    if (DirLockHeld() && NodeLockPath(path)) DirLockGive(path);
}

int16_t WHOSON_DAT::ReadHeld(int16_t node) {
    bool underDirectory = !ShareLoaded;
    if (underDirectory) TakeNodeLock();
    HoldRecordLock = 1;
    int16_t read = file.ReadRecord(node);
    // The read found that this drive cannot lock records: read again under
    // the node lock.
    if (read && !underDirectory && !ShareLoaded) {
        TakeNodeLock();
        read = file.ReadRecord(node);
    }
    if (!read) WhosOnDropLock();
    return read;
}

void WHOSON_DAT::WriteHeld(int16_t node) {
    file.WriteRecord(node);
    WhosOnDropLock();
}

void WHOSON_DAT::ReleaseHeld(int16_t node) {
    file.ReleaseRecord(node);
    WhosOnDropLock();
}

void WHOSON_DAT::AppendMessage(int16_t node, const char* text) {
    if (!ReadHeld(node)) return;
    WHOSONDATA& r = file.record;
    // A head read as garbage must not take the text outside the ring.
    uint16_t head = r.messageHead < WHOSON_RING_SIZE ? r.messageHead : 0;
    // With head at 1022, the text "ABC" fills positions 1022, 1023 and 0 and leaves head at 1.
    for (; *text; text++) {
        r.messageRing[head++] = (uint8_t)*text;
        if (head == WHOSON_RING_SIZE) head = 0;
    }
    r.messageHead = head;
    memset(r.reserved, 0, sizeof r.reserved);
    WriteHeld(node);
}
