// "MWORK\WHOSON.DAT": one 4096-byte record per node, through which the nodes
// see each other: who is on, what the node is doing, whom it chats with, and
// a ring of message text addressed to the node.
#ifndef HOSTDATA_WHOSON_H
#define HOSTDATA_WHOSON_H

#include "hostdata/datafile.h"

// A node's chat status, stored in WHOSONDATA.status.
enum {
    NS_AVAILABLE = 0,
    NS_NOT_AVAILABLE = 1,
    NS_TRANSFER = 2,
    NS_MESSAGE = 3,
    NS_IN_DOOR = 4,
    NS_GROUP_CHAT = 5,
    NS_WAITING = 6,
    NS_CHATTING = 7
};
enum { NS_COUNT = 8 };
// Indexed by status code 0 to 7; other codes have no text.
extern const char* const NodeStatusText[NS_COUNT];

enum { WHOSON_NAME_SIZE = 61, WHOSON_RING_SIZE = 1024, WHOSON_RESERVED_SIZE = 3003 };

// The record as it lies in the file: byte-exact, integers little-endian
// (both builds run on little-endian machines, so the fields are read as
// they lie).
#pragma pack(push, 1)
struct WHOSONDATA {
    char userName[WHOSON_NAME_SIZE];           // NUL-terminated; "" = nobody on the node
    uint8_t messageRing[WHOSON_RING_SIZE];     // unread text: tail up to (not incl.) head
    int16_t status;                            // NodeStatus
    int16_t chatNode;                          // node paged or chatted with; 0 = group chat
    uint16_t messageHead;                      // where the next message byte goes
    uint16_t messageTail;                      // oldest unread byte
    uint8_t reserved[WHOSON_RESERVED_SIZE];    // zero after every write of ours
};
#pragma pack(pop)

static_assert(sizeof(WHOSONDATA) == 4096, "node record is 4096 bytes");

class WHOSON_DAT {
public:
    DATAFILE<WHOSONDATA> file;

    // Opens "MWORK\WHOSON.DAT" under MainDirectory.
    int16_t Open();
    // A read-modify-write of node's record, safe against other nodes doing
    // the same: ReadHeld reads the record under its byte-range lock, kept
    // to the write (sharing module loaded), or under the node lock (the
    // directory "MWORK\VRLADOOR.LCK", without it); WriteHeld writes the
    // record back, made visible to the other nodes, and gives the lock up;
    // ReleaseHeld gives it up without writing. Nonzero when the record was
    // read.
    int16_t ReadHeld(int16_t node);
    void WriteHeld(int16_t node);
    void ReleaseHeld(int16_t node);
    // Reads node's record under a lock kept to the write, stores text (up
    // to its NUL) in the ring at messageHead, wrapping at 1024 and
    // overwriting unread text when the ring is full, zeroes reserved and
    // writes the record back. A messageHead outside the ring starts the
    // text at position 0.
    void AppendMessage(int16_t node, const char* text);
};

extern WHOSON_DAT WhosOn;

// Gives up the node lock if this process still holds it; run at program
// end, after the host files are closed.
void WhosOnDropLock();

#endif
