// Lines 6 to 8 of the door configuration file, read the doorway's way: the
// file is read again from its first line in byte mode, lines 1 to 5 (the
// door kit's) are only counted.
#include "doorway/config.h"

#include "doorway/entry.h"
#include "door/door.h"
#include "door/startup.h"
#include "hostdata/hoststart.h"
#include "terminal/output.h"

DoorwayConfigRecord DoorwayConfig;

static const char kLineMissing[] = "I was expecting %s, and the line was missing.\n";
// What the log says of a run that a configuration problem sent back.
static const char kReturnedToBbs[] = "returned to the BBS";

static bool IsTrailingSpace(char c) {
    return c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

bool ReadConfigLine(Stream* stream, int size, char* buffer, const char* label) {
    char piece[DW_PATH_SIZE];
    if (size > (int)sizeof piece) size = sizeof piece;
    // Read into a scratch buffer first: at end of file a labelled caller
    // keeps whatever its buffer held.
    if (StreamReadLine(piece, size, stream) == 0) {
        if (label)
            ReportConfigProblem(kLineMissing, label);
        else
            buffer[0] = '\0';
        return false;
    }
    int length = (int)strlen(piece);
    while (length > 0 && IsTrailingSpace(piece[length - 1])) length--;
    piece[length] = '\0';
    memcpy(buffer, piece, length + 1);
    return true;
}

Stream* OpenShared(const char* fileName, int mode, uint16_t sharing) {
    return StreamOpen(fileName, mode == OPEN_APPEND ? "a" : "rb", sharing);
}

void ReportConfigProblem(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DoorReportV(kReturnedToBbs, format, args);
    va_end(args);
    DoorSetColor(4, 15);
    DoorPuts("\nProblems with the configuration of this door, notify sysop!\n");
    DoorSetColor(3, 0);
    DoorwayState = DW_QUIT;
}

void ReportHey(const char* format, ...) {
    char text[DW_HEY_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DoorwayState = DW_QUIT;
    DoorSetColor(4, 0);
    DoorPutsOutside(text);
    DoorLogLine(kReturnedToBbs, text);
}

// An empty path would put every host file in the root of the current drive.
// The length is the path's as written (trailing blanks and tabs not
// counted), up to the 511 characters that the field takes.
static void CheckNodeOnePath() {
    int length = (int)strlen(DoorwayConfig.nodeOnePath);
    if (length == 0)
        ReportHey("HEY!  The node one path is empty!\n\n");
    else if (length > MAIN_DIRECTORY_MAX)
        ReportHey("HEY!  The node one path is %s%d characters long, must be at most %d!\n\n",
                  length < DW_PATH_SIZE - 1 ? "" : "at least ", length, MAIN_DIRECTORY_MAX);
}

// A missing value line has already been reported; its range test (and the
// node test that depends on line 7) is skipped rather than run on a guess.
static void ReadNodeLines(Stream* file) {
    char line[DW_LINE_SIZE];
    bool haveMax = ReadConfigLine(file, sizeof line, line, "Maximum nodes");
    if (haveMax) {
        DoorwayConfig.maxNodes = DoorTextToInt(line);
        if (DoorwayConfig.maxNodes < 1 || DoorwayConfig.maxNodes > DW_MAX_NODES)
            ReportHey("HEY!  Maximum nodes must be between 1 and %d!\n\n", DW_MAX_NODES);
    }
    // The numbers are shown as written, not as their 16-bit fields hold them.
    char shown[12];
    DoorwayConfig.ownNode = DoorContext.nodeNumber;
    if (haveMax && (DoorwayConfig.ownNode < 1 || DoorwayConfig.ownNode > DoorwayConfig.maxNodes))
        ReportHey("HEY!  The node number (%s) is invalid, must be 1 to %d (%d).\n\n",
                  DoorNumberShown(DoorNodeAsGiven(), shown), DoorwayConfig.maxNodes, DW_MAX_NODES);

    line[0] = '\0';
    if (ReadConfigLine(file, sizeof line, line, "Nodes In Use for Full")) {
        DoorwayConfig.nodesInUseForFull = DoorTextToInt(line);
        if (haveMax && (DoorwayConfig.nodesInUseForFull < 1 ||
                        DoorwayConfig.nodesInUseForFull > DoorwayConfig.maxNodes))
            ReportHey("HEY!  The number of nodes if full (%s) is invalid, must be 1 to %d.\n\n",
                      DoorNumberShown(DoorTextToLong(line), shown), DoorwayConfig.maxNodes);
    }
}

static void TakeCheckTime() {
    DosGetDate(&DoorwayConfig.checkTime.date);
    DosGetTime(&DoorwayConfig.checkTime.time);
}

void LoadDoorwayConfig(const char* fileName) {
    DoorwayState = DW_STARTING;
    DoorwayConfig.nodesInUse = 0;
    DoorwayConfig.nodesInUseForFull = 0;

    Stream* file = OpenShared(fileName, OPEN_READ, SHARE_DENY_NONE);
    if (!file) {
        ReportHey("HEY!  Can't find my configuration file (%s)!\n\n", fileName);
        TakeCheckTime();
        return;
    }
    static const char* const kKitLabels[5] = {
        "BBS Type", "Path to door file", "BBS Name", "Sysop Name", "Locked baud rate"};
    char skipped[DW_LINE_SIZE];
    for (int i = 0; i < 5; i++) ReadConfigLine(file, sizeof skipped, skipped, kKitLabels[i]);

    if (ReadConfigLine(file, DW_PATH_SIZE, DoorwayConfig.nodeOnePath, "Node one path"))
        CheckNodeOnePath();
    ReadNodeLines(file);
    StreamClose(file);
    TakeCheckTime();
}
