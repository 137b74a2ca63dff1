#include "hostdata/whoson.h"

#include "hostdata/hostfiles.h"
#include "hostdata/share.h"

const char* const NodeStatusText[NS_COUNT] = {
    "Available",       "NOT Available",   "Transfering a file", "Entering a message",
    "In another door", "Group chatting",  "Waiting for node",   "Chatting with node"};

int16_t WHOSON_DAT::Open() { return HostFileOpen(file, "MWORK\\WHOSON.DAT"); }

void WHOSON_DAT::AppendMessage(int16_t node, const char* text) {
    HoldRecordLock = 1;
    if (!file.ReadRecord(node)) return;
    WHOSONDATA& r = file.record;
    // A head read as garbage must not take the text outside the ring.
    uint16_t head = r.messageHead < WHOSON_RING_SIZE ? r.messageHead : 0;
    for (; *text; text++) {
        r.messageRing[head++] = (uint8_t)*text;
        if (head == WHOSON_RING_SIZE) head = 0;
    }
    r.messageHead = head;
    memset(r.reserved, 0, sizeof r.reserved);
    file.WriteRecord(node);
}
