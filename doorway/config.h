// The doorway's side of the door configuration file (lines 6 to 8), and the
// small file and reporting helpers that the access rules share.
#ifndef DOORWAY_CONFIG_H
#define DOORWAY_CONFIG_H

#include "platform/libc.h"
#include "platform/dosserv.h"
#include "platform/stream.h"

enum {
    DW_MAX_NODES = 30,
    DW_PATH_SIZE = 512,       // line 6 is read up to 511 characters, so that a
                              // path too long is reported with its own length
    DW_LINE_SIZE = 80,        // every other line: at most 79 characters kept
    DW_HEY_SIZE = 200         // one "HEY!" line: a whole DOS command line's file name fits
};

struct DoorwayCheckTime {     // when the configuration was read; the policy uses hour
    DosDate date;
    DosTime time;
};

struct DoorwayConfigRecord {
    char nodeOnePath[DW_PATH_SIZE];   // line 6, trailing white space trimmed
    int16_t maxNodes;                 // line 7, 1 to 30
    int16_t ownNode;                  // the caller's node from the drop file
    int16_t nodesInUseForFull;        // line 8, 1 to maxNodes
    int16_t nodesInUse;               // counted by LoadNodeRoster
    DoorwayCheckTime checkTime;
};
extern DoorwayConfigRecord DoorwayConfig;

// Reads and checks lines 6 to 8, reporting every problem it finds (several
// "HEY!" lines can appear in one run). Leaves DoorwayState at DW_STARTING
// when all is well, else DW_QUIT. Takes the check time last, in every case.
void LoadDoorwayConfig(const char* fileName);

// Reads the next line as the doorway sees it: byte mode, a Ctrl-Z ends the
// file, at most size - 1 bytes kept (the rest of a longer line is skipped),
// trailing CR, LF, blanks and tabs removed. At end of file: with a label,
// reports the missing line and leaves buffer untouched; without, empties
// buffer. Returns false at end of file.
bool ReadConfigLine(Stream* stream, int size, char* buffer, const char* label);

enum { OPEN_READ = 0, OPEN_APPEND = 1 };
// OPEN_READ: an existing file, byte mode. OPEN_APPEND: created when missing,
// text mode (each new line goes out as CR LF), writes at the end.
Stream* OpenShared(const char* fileName, int mode, uint16_t sharing);

// The detail goes to the local console and the log; the caller is told to
// notify the sysop. Sets DW_QUIT. The format is always the doorway's own
// text.
void ReportConfigProblem(const char* format, ...);

// One "HEY!" line (given with its line end and a blank line) to the
// caller in red, the colour left so; DW_QUIT. The BBS repaints the screen
// at once, so the line also goes to the log with the date and the node.
// Names in it are outside text (DoorPutsOutside).
void ReportHey(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
