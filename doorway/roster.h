// The node roster from the host's node status file, the caller's choice,
// and the paging of the chosen node or of every available node.
#ifndef DOORWAY_ROSTER_H
#define DOORWAY_ROSTER_H

#include "platform/libc.h"

enum { ROSTER_NAME_SIZE = 31 };

struct RosterEntry {
    char name[ROSTER_NAME_SIZE];   // first 31 characters of userName, control bytes as '?';
                                   // not terminated when full
    int16_t status;                // NodeStatus as read, -1 when nobody is logged on
};
extern RosterEntry NodeRoster[30];

// The roster's state back to its load values (nothing to put back).
void RosterReset();

// Clears a chat mark (group chat, waiting, chatting) left on the caller's
// own node: status becomes "in another door". True when one was found.
bool CheckOwnNodeStatus();

// For a local logon: when the caller's node record names someone other than
// typedName, says so, sets DW_QUIT and returns true; nothing is written.
bool RefuseLocalLogonOnUsedNode(const char* typedName);

// Fills NodeRoster for nodes 1 to maxNodes and counts nodesInUse. After a
// local logon on a free node, that node's slot holds the name typed (and
// counts as in use).
void LoadNodeRoster();

// Shows the roster and reads choices while DoorwayState is DW_MAY_CHAT;
// leaves DW_CHAT_CHOSEN (and pages) or DW_QUIT.
void ShowRosterAndSelect();

// Marks the caller's node as chatting with target (0: group chat) and drops
// a notice into the ring of every node to be told that is available. After
// a local logon, a free node's record gets the name typed for the rest of
// the run, and an exit routine puts the record's name, status and chat
// node back as they were (the notices stay); a node record that has come
// to name another caller is left alone instead: DW_QUIT, nothing written.
void PageNodes(int16_t target);

// The node number typed at the prompt: leading blanks, an optional sign,
// digits up to the first non-digit, no digits give 0. Saturates instead of
// wrapping, so no long input turns into a valid node.
int RosterChoiceNumber(const char* text);

// The roster name of node n as a terminated text of at most 31 characters.
void RosterNameOf(int node, char* buffer32);

// The display text of a node status; a code outside 0 to 7 gets a text that
// names it, in the caller's buffer.
const char* RosterStatusText(int16_t status, char* buffer24);

#endif
