// The status line and the sysop keys.
#include "console/status.h"

#include "comm/com.h"
#include "console/chat.h"
#include "console/shell.h"
#include "door/context.h"
#include "platform/platform.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/input.h"

ConsoleStateRecord ConsoleState;


// A field centred on a column; a text too long to centre starts at column 1
// rather than off the screen.
static int CentredColumn(int centre, const char* text) {
    int col = centre - (int)strlen(text) / 2;
    return col < 1 ? 1 : col;
}

static void PutStatusText(int row, int col, const char* text) {
    ScreenPutText(row, col, text);
}

static void DrawHelpPage() {
    PutStatusText(STATUS_FIRST_ROW, 2, "[F6] Take 5 Minutes");
    PutStatusText(STATUS_FIRST_ROW, 30, "[ALT]+[D] Drop To DOS");
    PutStatusText(STATUS_FIRST_ROW, 65, "[F9] Quit Door");
    PutStatusText(STATUS_LAST_ROW, 2, "[F7] Give 5 Minutes");
    PutStatusText(STATUS_LAST_ROW, 30, "[F10] Chat Mode");
}

static void FormatRate() {
    if (!CallerConnected()) {
        strcpy(ConsoleState.statusText, "(LOCAL)");
        return;
    }
    snprintf(ConsoleState.statusText, STATUS_TEXT_SIZE, "(%ld%s)", (long)DoorContext.baudRate,
             ComPortState.fossil ? "F" : "");
}

static void DrawNormalPage(int16_t timeOn) {
    char* text = ConsoleState.statusText;
    PutStatusText(STATUS_FIRST_ROW, 2, DoorContext.callerName);
    PutStatusText(STATUS_FIRST_ROW, CentredColumn(40, DoorContext.programTitle), DoorContext.programTitle);
    snprintf(text, STATUS_TEXT_SIZE, "Time On  : %3d", timeOn);
    PutStatusText(STATUS_FIRST_ROW, 66, text);
    snprintf(text, STATUS_TEXT_SIZE, "Security Level: %d", DoorContext.securityLevel);
    PutStatusText(STATUS_LAST_ROW, 2, text);
    PutStatusText(STATUS_LAST_ROW, 33, "[HOME] For Help");
    FormatRate();
    PutStatusText(STATUS_LAST_ROW, CentredColumn(55, text), text);
    snprintf(text, STATUS_TEXT_SIZE, "Time Left: %3d", DoorContext.timeLimit - timeOn);
    PutStatusText(STATUS_LAST_ROW, 66, text);
}

static void DrawStatusLineAt(int16_t timeOn) {
    CursorHide();
    int col = CursorCol(), row = CursorRow();
    ScreenFill(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, ' ', STATUS_ATTR);
    if (ConsoleState.helpPage) DrawHelpPage();
    else DrawNormalPage(timeOn);
    CursorMove(row, col);
    CursorShow();
    ConsoleState.drawn = 1;
    ConsoleState.drawnPage = ConsoleState.helpPage;
    ConsoleState.drawnTimeOn = timeOn;
    ConsoleState.drawnLimit = DoorContext.timeLimit;
    ConsoleState.lookedAtTick = (uint16_t)BiosTicks();
    ConsoleState.drawnSecurity = DoorContext.securityLevel;
    ConsoleState.drawnFossil = ComPortState.fossil;
    ConsoleState.drawnRate = DoorContext.baudRate;
    memcpy(ConsoleState.drawnName, DoorContext.callerName, DOOR_TEXT_SIZE);
    memcpy(ConsoleState.drawnTitle, DoorContext.programTitle, DOOR_TEXT_SIZE);
    if (VideoState.snowSafe)
        ScreenSave(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, (uint8_t*)ConsoleState.drawnCells);
}

void DrawStatusLine() { DrawStatusLineAt(DoorTimeOn()); }

// Everything a drawing at timeOn would take, as the last drawing took it.
static bool ShowsAsDrawn(int16_t timeOn) {
    const ConsoleStateRecord& s = ConsoleState;
    return s.drawn && s.drawnPage == s.helpPage && s.drawnTimeOn == timeOn && s.drawnLimit == DoorContext.timeLimit &&
           s.drawnSecurity == DoorContext.securityLevel && s.drawnFossil == ComPortState.fossil &&
           s.drawnRate == DoorContext.baudRate && !strcmp(s.drawnName, DoorContext.callerName) &&
           !strcmp(s.drawnTitle, DoorContext.programTitle);
}

// Anything may have written to the rows since (a program run from the
// shell, the BIOS): the cells themselves are looked at. A CGA's memory is
// not read (it would blank the display for the read): it is drawn again.
static bool CellsAsDrawn() {
    if (!VideoState.snowSafe) return false;
    enum { WORDS = sizeof ConsoleState.drawnCells / 4 };
    uint32_t cells[WORDS];
    ScreenSave(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, (uint8_t*)cells);
    for (int i = 0; i < WORDS; i++)   // four bytes a step: memcmp takes one
        if (cells[i] != ConsoleState.drawnCells[i]) return false;
    return true;
}

void DrawStatusLineUnlessShown() {
    int16_t timeOn = DoorTimeOn();
    if (ShowsAsDrawn(timeOn) && CellsAsDrawn()) {
        ConsoleState.lookedAtTick = (uint16_t)BiosTicks();
        return;
    }
    DrawStatusLineAt(timeOn);
}

// The help page shows no time, but a page switched back shows it afresh.
void RefreshStatusLine() {
    bool same = ConsoleState.drawn && ConsoleState.drawnPage == ConsoleState.helpPage &&
                ConsoleState.drawnLimit == DoorContext.timeLimit;
    uint16_t tick = (uint16_t)BiosTicks();
    if (same && tick == ConsoleState.lookedAtTick) return;
    ConsoleState.lookedAtTick = tick;
    int16_t timeOn = DoorTimeOn();
    if (same && ConsoleState.drawnTimeOn == timeOn) return;
    DrawStatusLineAt(timeOn);
}

// The limit saturates instead of wrapping round to the other sign.
static void ChangeTimeLimit(int minutes) {
    int limit = DoorContext.timeLimit + minutes;
    if (limit > 32767) limit = 32767;
    if (limit < -32768) limit = -32768;
    DoorContext.timeLimit = (int16_t)limit;
    DrawStatusLine();
}

int16_t LocalKeyDispatch() {
    int16_t key = (int16_t)LocalGetKey();
    switch (key) {
    case SYSKEY_F6: ChangeTimeLimit(-SYSKEY_TIME_STEP); return 0;
    case SYSKEY_F7: ChangeTimeLimit(SYSKEY_TIME_STEP); return 0;
    case SYSKEY_F9:
        if (ConsoleState.startingUp) return 0;
        PlatExit(0);
    case SYSKEY_HOME:
        ConsoleState.helpPage = !ConsoleState.helpPage;
        DrawStatusLine();
        return 0;
    case SYSKEY_F10:
        if (!ConsoleState.chatActive && !ConsoleState.startingUp) SysopChat();
        return 0;
    case SYSKEY_ALT_D: return ConsoleState.startingUp ? 0 : SysopDosShell();
    default: return key;
    }
}
