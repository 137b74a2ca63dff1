// The doorway's run sequence: one caller, one run, one exit code.
#include "doorway/entry.h"

#include "doorway/config.h"
#include "doorway/roster.h"
#include "doorway/rules.h"
#include "door/door.h"
#include "door/kitconfig.h"
#include "door/startup.h"
#include "hostdata/datafile.h"
#include "hostdata/hoststart.h"
#include "hostdata/share.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "terminal/output.h"

const char kProgramTitle[] = "Vorla Doorway 10.3";

uint8_t DoorwayState;

// What the doorway is doing with the host files, for the log line of a
// failure there; 0 while they are being opened, which is still the start.
static const char* hostStep;

void ProgramReset() {
    KitReset();
    ResetToZero(&DoorwayState, sizeof DoorwayState);
    ResetToZero(&hostStep, sizeof hostStep);
    ResetToZero(&DoorwayConfig, sizeof DoorwayConfig);
    ResetToZero(NodeRoster, sizeof NodeRoster);
    RosterReset();
    RulesReset();
}

static void PrintUsage() {
    ConPrintf("%s\n", kProgramTitle);
    ConPuts("Copyright (c) the Vorla Doorway developers. Free for sysops to use.\n\n");
    ConPuts("Written for multi-node systems; thanks to every sysop who tested it.\n");
    ConPuts("You must supply a configuration file name.\n");
}

// The host's main directory comes from "Node one path", which the
// configuration check has already held to what MainDirectory can take.
static void OpenHost() {
    ShareLog = LogRefusal;   // the node lock's reports go to the door's log
    SetMainDirectory(DoorwayConfig.nodeOnePath);
    OpenHostData();
    LoadSystemRecord();
}

// Chat allowed or refused: the roster and the caller's choice, or the
// refusal. True when a chat was chosen.
static bool DecideAndServe() {
    hostStep = "reading the node roster";
    LoadNodeRoster();
    DecideChatPolicy();
    if (DoorwayState == DW_MAY_CHAT) {
        hostStep = "paging";
        ShowRosterAndSelect();
        return DoorwayState == DW_CHAT_CHOSEN;
    }
    ShowRefusal();
    return false;
}

static bool RunDoorway(const char* configName) {
    LoadDoorwayConfig(configName);
    if (DoorwayState == DW_QUIT) return false;
    OpenHost();
    hostStep = "checking the caller's node";
    if (DoorIsLocalLogon() && RefuseLocalLogonOnUsedNode(DoorContext.callerName)) return false;
    if (CheckOwnNodeStatus()) return false;
    OpenAccessRules();
    if (DoorwayState != DW_QUIT) ParseAccessRules();
    bool chosen = DoorwayState != DW_QUIT && DecideAndServe();
    CloseAccessRules();
    return chosen;
}

// Host files that cannot be used end the run as the kit's failures do,
// logged with them: as a failed start while they are being opened, later
// with the step of the call and the record being moved ("stopped while
// paging (record 4): Unable to lock: ...").
static void HostFileFailed(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    if (!hostStep) DoorFailStartV(format, ap);
    char what[64];
    int record = (int)DataFileFailedRecord();
    if (record)
        snprintf(what, sizeof what, "stopped while %s (record %d)", hostStep, record);
    else
        snprintf(what, sizeof what, "stopped while %s", hostStep);
    DoorFailV(what, format, ap);
}

int ProgramMain(int argc, char** argv) { return DoorwayMain(argc, argv); }

int DoorwayMain(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage();
        return DW_EXIT_FAILED;
    }
    DoorReport.failureLog = kRefusalLogName;
    DataFileError = HostFileFailed;
    DoorStart(argc, argv);
    DoorCopyText(DoorContext.programTitle, kProgramTitle);
    if (RunDoorway(argv[1])) {
        DoorSetColor(15, 0);
        DoorPuts("\nLoading the Vorla program.\n");
        return DW_EXIT_CHAT;
    }
    DoorSetColor(3, 0);
    DoorPuts("\nReturning you to the BBS.\n");
    DelaySeconds(1);
    return DW_EXIT_TO_BBS;
}
