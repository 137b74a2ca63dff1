// The doorway's run sequence: one caller, one run, one exit code.
#include "doorway/entry.h"

#include "platform/platform.h"
#include "platform/stream.h"

const char kProgramTitle[] = "Vorla Doorway 10.3";

static void PrintUsage() {
    ConPrintf("%s\n", kProgramTitle);
    ConPrintf("Copyright (c) the Vorla Doorway developers. Free for sysops to use.\n\n");
    ConPrintf("Written for multi-node systems; thanks to every sysop who tested it.\n");
    ConPrintf("You must supply a configuration file name.\n");
}

int DoorwayMain(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage();
        return 1;
    }
    // The rest of the run sequence builds on door start-up.
    return 1;
}
