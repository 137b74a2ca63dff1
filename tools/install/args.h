// What vrlainst is asked for: the plan of a sample installation (its nodes,
// callers and drop-file kinds) and the parsing and checking of its
// command-line values.
#ifndef TOOLS_INSTALL_ARGS_H
#define TOOLS_INSTALL_ARGS_H

#include "hostdata/whoson.h"

#include <string>
#include <vector>

// One node of the sample: who is on it and what the node is doing.
struct InstallNode {
    int node = 0;
    std::string name;
    int status = NS_AVAILABLE;
    int chatNode = 0;
};

struct InstallSpec {
    int nodes = 4;                 // records in the node status file, configuration line 7
    int full = 0;                  // configuration line 8; 0: the number of nodes
    int ownNode = 1;               // the door's node: drop file, NODEn directory
    std::string user = "Demo User";
    int level = 10;
    int minutes = 60;
    int comPort = 1;               // 0: a local caller in the drop file
    long baud = 19200;             // 0: a local caller in the drop file
    long lockedBaud = 0;           // configuration line 5
    std::string bbsName = "Vorla Demo BBS";
    std::string sysopName = "The Sysop";
    std::vector<InstallNode> callers;  // other nodes; one for ownNode replaces the default
    std::vector<std::string> drops;    // drop-file kinds; empty: TRIBBS; "LOCAL": none
    bool exampleRules = false;
};

// The drop-file kinds, as configuration line 1 names them: the keywords of
// the door's table, in its order.
const std::vector<std::string>& InstallDropKinds();
// The kinds as one text, `between` between two of them.
std::string InstallDropKindList(const char* between);

std::string InstallUpper(std::string s);

// A status as a number 0 to 7 or a name (AVAILABLE, NOT_AVAILABLE, TRANSFER,
// MESSAGE, IN_DOOR, GROUP_CHAT, WAITING, CHATTING; any letter case, "-" for
// "_"); -1 when it is neither.
int InstallParseStatus(const std::string& text);

// Whole decimal number in [low, high], else false.
bool InstallParseNumber(const std::string& text, long low, long high, long* value);

// "NODE:NAME:STATUS[:CHATNODE]". The name may be empty (nobody on the
// node) but holds no colon. An empty error means it parsed.
std::string InstallParseCaller(const std::string& text, int nodes, InstallNode* out);

std::string InstallCheckSpec(const InstallSpec& s);

#endif
