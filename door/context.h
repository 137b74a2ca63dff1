// The door's state for this call, read by every layer of the kit. It sits
// at the bottom of the kit whatever its folder: this header includes nothing
// above platform/, so the serial driver, the output layer and the console
// read it without reaching up into door start-up (door/door.h).
#ifndef DOOR_CONTEXT_H
#define DOOR_CONTEXT_H

#include "platform/libc.h"

enum { DOOR_TEXT_SIZE = 81 };   // 80 characters and the NUL

// The door's state for this call. One instance, DoorContext, read by every
// layer. Text fields always hold a NUL within their 81 bytes: longer input
// is cut to 80 characters.
struct DoorContextRecord {
    char callerName[DOOR_TEXT_SIZE];
    char programTitle[DOOR_TEXT_SIZE];
    int16_t colorEnabled;     // 0: no colour sequences at all
    int16_t securityLevel;
    int16_t timeLimit;        // minutes from the start time
    int16_t nodeNumber;
    int32_t baudRate;         // caller's speed; 0 = local caller, no port output
    int32_t lockedBaudRate;   // not 0: the port runs at this speed instead
    int16_t comPort;          // 1 to 4 open a port; a FOSSIL driver may serve more
    char dropFileDir[DOOR_TEXT_SIZE];  // upper case, ends in a backslash
    int16_t startHour;        // DOS time of day when start-up finished
    int16_t startMinute;
    int16_t startSecond;
};

extern DoorContextRecord DoorContext;

// What a failure report names, for every layer that may end the call with
// one: door start-up, and the DOS shell when the door cannot come back
// from it. Start-up fills it in as it learns it.
struct DoorReportRecord {
    const char* programPath;   // the program's own path (argv[0]); 0 when unknown
    const char* configName;    // the configuration file named (argv[1]); 0: none
    const char* failureLog;    // where a failure is logged; 0: nowhere
    bool callerKnown;          // drop file read or local logon done: the node is known
    int32_t givenNode;         // the node as the drop file or LOCAL wrote it, before
                               // nodeNumber held it to 16 bits; 0: nodeNumber's own
};

extern DoorReportRecord DoorReport;

// The node number as given: a drop file's 99999 is reported as 99999, not
// as the 32767 that nodeNumber holds.
inline int32_t DoorNodeAsGiven() { return DoorReport.givenNode ? DoorReport.givenNode : DoorContext.nodeNumber; }

// A number for a message as it was written: in decimal, or "too large"
// for one that the text conversion held at its largest value.
const char* DoorNumberShown(int32_t value, char* buffer12);

// How a failure line names the run: "node 3 (NODE3.CFG)", or "NODE3.CFG"
// before the drop file has given the node. Cut to size bytes, NUL included.
void DoorReportWho(char* out, int size);

// A caller on a serial line; a local logon has baud rate 0.
inline bool CallerConnected() { return DoorContext.baudRate != 0; }

#endif
