// The program's entry, called by the start-up code of either build, and the
// doorway's run state that decides the exit code.
#ifndef DOORWAY_ENTRY_H
#define DOORWAY_ENTRY_H

#include "platform/libc.h"

extern const char kProgramTitle[];

// The doorway's run state. It only moves forward within a run: from
// DW_STARTING to one of the others, and from DW_MAY_CHAT to DW_CHAT_CHOSEN
// or DW_QUIT.
enum {
    DW_STARTING = 0,     // configuration being read; also the own node found chatting
    DW_MAY_CHAT = 1,     // the roster loop runs while this holds
    DW_CHAT_CHOSEN = 2,  // a node or group chat was chosen and paged
    DW_REFUSED = 3,
    DW_QUIT = 4          // a configuration problem, or an empty line at the prompt
};
extern uint8_t DoorwayState;

// Exit codes the BBS's batch file tests.
enum { DW_EXIT_CHAT = 0, DW_EXIT_FAILED = 1, DW_EXIT_TO_BBS = 2 };

// The whole run for one caller; returns the exit code.
int DoorwayMain(int argc, char** argv);

#endif
