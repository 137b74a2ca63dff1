// Configuration lines 1 to 5, and the caller: from the drop file, or typed
// at the console in a local logon.
#include "door/kitconfig.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "door/startup.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "screen/screen.h"
#include "terminal/input.h"

static void UpperCase(char* text) {
    for (; *text; text++) *text = (char)toupper((unsigned char)*text);
}

static void CopyCut(char* dst, int size, const char* src) {
    dst[0] = 0;
    strncat(dst, src, (size_t)size - 1);
}

// The directory always ends in a backslash, so a line of 80 characters
// without one loses its last character to it.
static void EndWithBackslash(char* dir) {
    size_t n = strlen(dir);
    if (n > 0 && dir[n - 1] == '\\') return;
    if (n > DOOR_TEXT_SIZE - 2) n = DOOR_TEXT_SIZE - 2;
    dir[n] = '\\';
    dir[n + 1] = 0;
}

static void ReadConfigLines(char* bbsType) {
    DoorStartup.fileName[0] = 0;
    if (DoorStartup.argc > 1) {
        UpperCase(DoorStartup.argv[1]);
        CopyCut(DoorStartup.fileName, DOOR_NAME_SIZE, DoorStartup.argv[1]);
    }
    DoorStartup.stream = StreamOpen(DoorStartup.fileName, "r", SHARE_DENY_NONE);
    if (!DoorStartup.stream) DoorFailOnFile("\376 ERROR: Unable to open file: %s!\a\a\n");
    CopyCut(bbsType, DOOR_LINE_SIZE, ReadDropLine());
    DoorCopyText(DoorContext.dropFileDir, ReadDropLine());
    ReadDropLine();
    ReadDropLine();
    DoorContext.lockedBaudRate = DoorTextToLong(ReadDropLine());
    DoorCloseDropFile();
}

// The start time is taken early as well, so that the time limit of the
// line input counts from the logon and not from midnight.
static void LocalLogon() {
    DoorMarkStartTime();
    // After a batch file the DOS cursor is often on the bottom rows, where
    // the status line drawn by every wait for a key would cover the prompt.
    ScreenFill(1, 1, SCREEN_ROWS, SCREEN_COLS, ' ', 0x07);
    CursorMove(1, 1);
    ConPuts("\376 Local Logon\n");
    do {
        ConPuts("\376 Please enter your name: ");
        DoorInputLine(DoorContext.callerName, DOOR_TEXT_SIZE);
    } while (DoorContext.callerName[0] == 0);
}

static bool IsLocalLogon() {
    if (DoorStartup.argc < 3) return false;
    UpperCase(DoorStartup.argv[2]);
    return strcmp(DoorStartup.argv[2], "LOCAL") == 0;
}

// "LOCAL 3" acts for node 3. Without the word a local logon is node 1,
// the load value; the doorway checks the number as it checks a drop file's.
static void TakeLocalNode() {
    if (DoorStartup.argc > 3) DoorTakeNode(DoorStartup.argv[3]);
}

bool DoorIsLocalLogon() { return DoorStartup.localLogon != 0; }

void ReadKitConfig() {
    char bbsType[DOOR_LINE_SIZE];
    ReadConfigLines(bbsType);
    if (IsLocalLogon()) {
        DoorStartup.localLogon = 1;
        TakeLocalNode();
        LocalLogon();
        DoorReport.callerKnown = true;
        return;
    }
    EndWithBackslash(DoorContext.dropFileDir);
    UpperCase(DoorContext.dropFileDir);
    UpperCase(bbsType);
    if (!ReadDropFileOfType(bbsType)) DoorFailStart("\376 Invalid BBS type %s!\a\a\n", bbsType);
    DoorReport.callerKnown = true;
}
