#include "hostdata/whoson.h"

#include "door/context.h"

#include "hostdata/hostfiles.h"
#include "hostdata/hoststart.h"
#include "hostdata/share.h"

const char* const NodeStatusText[NS_COUNT] = {
    "Available",       "NOT Available",   "Transfering a file", "Entering a message",
    "In another door", "Group chatting",  "Waiting for node",   "Chatting with node"};

int16_t WHOSON_DAT::Open() { return HostFileOpen(file, "MWORK\\WHOSON.DAT"); }

// The node lock lives in MWORK, where the previous release kept it, so that
// nodes of both keep each other out during an upgrade; where MWORK holds
// no lock (it refuses directories), in the main directory, which every node
// shares as well. The place first found holds for the run.
static const char* const kLockPlaces[] = {"MWORK\\VRLADOOR.LCK", "VRLADOOR.LCK"};
enum { LOCK_PATH_SIZE = DIRLOCK_PATH_MAX + 1, LOCK_PLACES = 2, REDO_MAX = 5 };
static_assert(MAIN_DIRECTORY_MAX + 1 + sizeof "MWORK\\VRLADOOR.LCK" - 1 <= DIRLOCK_PATH_MAX,
              "every main directory's node lock can be named");

static void TakeNodeLock() {
    char path[LOCK_PATH_SIZE];
    if (DirLockPlace()[0]) {
        strcpy(path, DirLockPlace());
        if (DirLockTake(path, DoorContext.nodeNumber) == DIRLOCK_NOT_MADE) DirLockRefuse(path);
        return;
    }
    for (int place = 0; place < LOCK_PLACES; place++) {
        if (!JoinPath(path, sizeof path, MainDirectory, kLockPlaces[place])) continue;
        if (DirLockTake(path, DoorContext.nodeNumber) == DIRLOCK_NOT_MADE) continue;
        if (place && ShareLog) ShareLog("Lock %s used: MWORK holds none.\n", path);
        return;
    }
    if (!JoinPath(path, sizeof path, MainDirectory, kLockPlaces[0])) strcpy(path, kLockPlaces[0]);
    DirLockRefuse(path);
}

void WhosOnDropLock() { DirLockGive(); }

int16_t WHOSON_DAT::ReadHeld(int16_t node) {
    TakeNodeLock();
    HoldRecordLock = 1;
    int16_t read = file.ReadRecord(node);
    if (!read) WhosOnDropLock();
    return read;
}

// Writes the held record back while the node lock is still this node's.
// False when another node broke it while this one stood still: nothing is
// written (the record read under it may be stale) and the record's range
// lock, if any, is given back.
static bool WriteIfStillHeld(DATAFILE<WHOSONDATA>& file, int16_t node) {
    if (!DirLockStillHeld()) {
        file.ReleaseRecord(node);
        return false;
    }
    file.WriteRecord(node);
    WhosOnDropLock();
    return true;
}

// The own record, after a lost lock, is read anew under a new one: other
// nodes append to its ring meanwhile; what this node changed (name,
// status, chat node) is put in again.
void WHOSON_DAT::WriteHeld(int16_t node) {
    for (int again = 0; !WriteIfStillHeld(file, node); again++) {
        WHOSONDATA& r = file.record;
        char name[WHOSON_NAME_SIZE];
        memcpy(name, r.userName, sizeof name);
        int16_t status = r.status, chatNode = r.chatNode;
        if (again == REDO_MAX || !ReadHeld(node)) return;
        memcpy(r.userName, name, sizeof name);
        r.status = status;
        r.chatNode = chatNode;
        memset(r.reserved, 0, sizeof r.reserved);
    }
}

void WHOSON_DAT::ReleaseHeld(int16_t node) {
    file.ReleaseRecord(node);
    WhosOnDropLock();
}

static void AppendToRing(WHOSONDATA& r, const char* text) {
    // A head read as garbage must not take the text outside the ring.
    uint16_t head = r.messageHead < WHOSON_RING_SIZE ? r.messageHead : 0;
    for (; *text; text++) {
        r.messageRing[head++] = (uint8_t)*text;
        if (head == WHOSON_RING_SIZE) head = 0;
    }
    r.messageHead = head;
    memset(r.reserved, 0, sizeof r.reserved);
}

// A lost lock: the record is read again under a new one and the text
// appended to it as it is now.
void WHOSON_DAT::AppendMessage(int16_t node, const char* text) {
    for (int again = 0; again <= REDO_MAX; again++) {
        if (!ReadHeld(node)) return;
        AppendToRing(file.record, text);
        if (WriteIfStillHeld(file, node)) return;
    }
}
