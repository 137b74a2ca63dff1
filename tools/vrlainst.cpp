// vrlainst: makes a sample installation of the door on a host BBS, and
// shows a node status file as a table.
//   vrlainst make DIR [options]
//   vrlainst show DIR
#include "tools/installation.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

void Usage(FILE* to) {
    fprintf(to,
            "usage: vrlainst make DIR [options]   make a sample installation in DIR\n"
            "       vrlainst show DIR             show DIR's node status file\n"
            "options of make:\n"
            "  --nodes N                    nodes of the system, 1 to 30 (4)\n"
            "  --node N                     the door's node (1)\n"
            "  --full N                     nodes in use from which the system is busy (all)\n"
            "  --user NAME                  the caller in the drop file (Demo User)\n"
            "  --level N, --minutes N       the caller's security level (10) and time (60)\n"
            "  --com N, --baud N            the caller's port (1) and speed (19200); 0: local\n"
            "  --locked N                   locked port speed, configuration line 5 (0)\n"
            "  --caller NODE:NAME:STATUS[:CHATNODE]\n"
            "                               someone on another node; STATUS 0 to 7 or one of\n"
            "                               available not_available transfer message in_door\n"
            "                               group_chat waiting chatting (repeatable)\n"
            "  --drop KIND                  %s, or LOCAL for no\n"
            "                               drop file (repeatable; TRIBBS when none)\n"
            "  --example-rules              example lines in VRLAUSER.DAT (else empty)\n",
            InstallDropKindList(" ").c_str());
}

// *out is written only on success, so a refused value leaves what was there before. The message is
// already printed when false comes back, and callers only have to stop. The range limits also keep
// the cast from long to int from losing anything.
bool Number(const char* option, const char* text, long low, long high, int* out) {
    long v = 0;
    if (!InstallParseNumber(text, low, high, &v)) {
        fprintf(stderr, "vrlainst: %s wants a number from %ld to %ld, not \"%s\"\n", option, low, high, text);
        return false;
    }
    *out = (int)v;
    return true;
}

// Fills the plan from the options and only then calls InstallMake, so a mistake on the command
// line ends with 2 before any installing starts; a failure of InstallMake itself gives 1. A
// repeated single-value option keeps its last value, while --caller and --drop add to their lists.
int Make(int argc, char** argv) {
    InstallSpec plan;
    // Kept as text until the option loop is over: with "--caller 6:Ann:waiting --nodes 8" the
    // entry is parsed against 8 nodes, not the default 4.
    std::vector<std::string> callerTexts;
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Tested before the check for a value because it takes none: it may be the last word, and
        // the word after it is read as the next option.
        if (a == "--example-rules") {
            plan.exampleRules = true;
            continue;
        }
        if (!value) {
            fprintf(stderr, "vrlainst: %s wants a value\n", a.c_str());
            return 2;
        }
        // Steps over the value; the loop's own i++ then reaches the next option. With --nodes at
        // index 3 and its value at 4, the next option is read at 5.
        ++i;
        int n = 0;
        bool ok = true;
        if (a == "--nodes")
            ok = Number("--nodes", value, 1, 30, &plan.nodes);
        else if (a == "--node")
            ok = Number("--node", value, 1, 30, &plan.ownNode);
        else if (a == "--full")
            ok = Number("--full", value, 1, 30, &plan.full);
        else if (a == "--level")
            ok = Number("--level", value, 0, 255, &plan.level);
        else if (a == "--minutes")
            ok = Number("--minutes", value, 0, 546, &plan.minutes);
        else if (a == "--com")
            ok = Number("--com", value, 0, 4, &plan.comPort);
        else if (a == "--baud") {
            // Number writes an int, so the speed goes through n. A refused value stores 0 here,
            // but Make returns before the plan is used.
            ok = Number("--baud", value, 0, 115200, &n);
            plan.baud = n;
        } else if (a == "--locked") {
            ok = Number("--locked", value, 0, 115200, &n);
            plan.lockedBaud = n;
        } else if (a == "--user")
            plan.user = value;
        else if (a == "--caller")
            callerTexts.push_back(value);
        else if (a == "--drop")
            plan.drops.push_back(value);
        else {
            fprintf(stderr, "vrlainst: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
        if (!ok) return 2;
    }
    // Callers are checked against the final --nodes, wherever it stands.
    for (const std::string& text : callerTexts) {
        InstallNode node;
        // An empty string means success; anything else is the message to print.
        std::string error = InstallParseCaller(text, plan.nodes, &node);
        if (!error.empty()) {
            fprintf(stderr, "vrlainst: %s\n", error.c_str());
            return 2;
        }
        plan.callers.push_back(node);
    }
    std::string error, notes;
    if (!InstallMake(argv[2], plan, &error, &notes)) {
        fprintf(stderr, "vrlainst: %s\n", error.c_str());
        return 1;
    }
    // Notes go to stderr, which leaves only the summary line on stdout.
    fputs(notes.c_str(), stderr);
    printf("vrlainst: %d nodes installed in %s, the door on node %d\n", plan.nodes, argv[2],
           plan.ownNode);
    return 0;
}

int Show(const char* dir) {
    std::string table, error;
    if (!InstallShow(dir, &table, &error)) {
        fprintf(stderr, "vrlainst: %s\n", error.c_str());
        return 1;
    }
    fputs(table.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        return 0;
    }
    // The argument count is tested first, so argv[2] exists when Make or Show uses it. make takes
    // options after DIR, but show takes nothing more: "show DIR extra" falls through to the usage
    // text and exit code 2.
    if (argc >= 3 && std::string(argv[1]) == "make") return Make(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "show") return Show(argv[2]);
    Usage(stderr);
    return 2;
}
