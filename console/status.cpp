// The status line and the sysop keys.
#include "console/status.h"

#include "comm/com.h"
#include "console/chat.h"
#include "console/shell.h"
#include "door/context.h"
#include "platform/platform.h"
#include "platform/scancodes.h"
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

// ---- the sysop keys ----------------------------------------------------------

// The limit saturates instead of wrapping round to the other sign. Not
// inlined: both time keys call it, and each copy would cost more than a call.
__attribute__((noinline)) static int16_t ChangeTimeLimit(int minutes) {
    int limit = DoorContext.timeLimit + minutes;
    if (limit > 32767) limit = 32767;
    if (limit < -32768) limit = -32768;
    DoorContext.timeLimit = (int16_t)limit;
    DrawStatusLine();
    return 0;
}

static int16_t TakeTime() { return ChangeTimeLimit(-SYSKEY_TIME_STEP); }
static int16_t GiveTime() { return ChangeTimeLimit(SYSKEY_TIME_STEP); }

static int16_t QuitDoor() {
    if (!ConsoleState.startingUp) PlatExit(0);
    return 0;
}

static int16_t SwitchPage() {
    ConsoleState.helpPage = !ConsoleState.helpPage;
    DrawStatusLine();
    return 0;
}

static int16_t OpenChat() {
    if (!ConsoleState.chatActive && !ConsoleState.startingUp) SysopChat();
    return 0;
}

static int16_t DropToDos() { return ConsoleState.startingUp ? 0 : SysopDosShell(); }

enum { LAST_ROW = 0x80 };   // in a key's help column: on the second row

// Packed: ten bytes a row, not twelve.
struct __attribute__((packed)) SysopKey {
    uint8_t scan;
    uint8_t helpAt;             // the help page's column for the key, LAST_ROW for the second row
    const char* help;           // 0: not on the help page
    int16_t (*act)();           // 0 once acted on, or a key for the caller
};

// Every sysop key, in the help page's order.
static const SysopKey kSysopKeys[] = {
    {SCAN_F6, 2, "[F6] Take 5 Minutes", TakeTime},
    {SCAN_D, 30, "[ALT]+[D] Drop To DOS", DropToDos},
    {SCAN_F9, 65, "[F9] Quit Door", QuitDoor},
    {SCAN_F7, LAST_ROW | 2, "[F7] Give 5 Minutes", GiveTime},
    {SCAN_F10, LAST_ROW | 30, "[F10] Chat Mode", OpenChat},
    {SCAN_HOME, 0, 0, SwitchPage},
};

int16_t LocalKeyDispatch() {
    int16_t key = (int16_t)LocalGetKey();
    for (const SysopKey& k : kSysopKeys)
        if (key == SCAN_KEY(k.scan)) return k.act();
    return key;
}

static void DrawHelpPage() {
    for (const SysopKey& k : kSysopKeys)
        if (k.help)
            PutStatusText(k.helpAt & LAST_ROW ? STATUS_LAST_ROW : STATUS_FIRST_ROW, k.helpAt & ~LAST_ROW, k.help);
}

// ---- the normal page ---------------------------------------------------------

enum StatusShows {   // what a field of the normal page shows
    SHOWS_NAME,
    SHOWS_TITLE,
    SHOWS_TIME_ON,
    SHOWS_SECURITY,
    SHOWS_HELP_KEY,
    SHOWS_RATE,
    SHOWS_TIME_LEFT
};

enum { FIELD_TEXT_SIZE = 32 };   // the longest number field with room to spare

// A field's text, from the drawing's StatusShown only; numbers are
// formatted into text.
static const char* FieldText(uint8_t shows, const StatusShown& s, char* text) {
    const char* format = "Time On  : %3d";
    int value = s.timeOn;
    if (shows == SHOWS_NAME) return s.name;
    if (shows == SHOWS_TITLE) return s.title;
    if (shows == SHOWS_HELP_KEY) return "[HOME] For Help";
    if (shows == SHOWS_RATE) {
        if (!s.rate) return "(LOCAL)";
        snprintf(text, FIELD_TEXT_SIZE, "(%ld%s)", (long)s.rate, s.fossil ? "F" : "");
        return text;
    }
    if (shows == SHOWS_SECURITY) format = "Security Level: %d", value = s.security;
    if (shows == SHOWS_TIME_LEFT) format = "Time Left: %3d", value = s.limit - s.timeOn;
    snprintf(text, FIELD_TEXT_SIZE, format, value);
    return text;
}

enum { CENTRED = 0x80 };   // in a field's column: the column is the field's centre

struct StatusField {
    uint8_t row;
    uint8_t column;     // the first column, or with CENTRED the centre
    uint8_t shows;
};

static const StatusField kNormalPage[] = {
    {STATUS_FIRST_ROW, 2, SHOWS_NAME},
    {STATUS_FIRST_ROW, CENTRED | 40, SHOWS_TITLE},
    {STATUS_FIRST_ROW, 66, SHOWS_TIME_ON},
    {STATUS_LAST_ROW, 2, SHOWS_SECURITY},
    {STATUS_LAST_ROW, 33, SHOWS_HELP_KEY},
    {STATUS_LAST_ROW, CENTRED | 55, SHOWS_RATE},
    {STATUS_LAST_ROW, 66, SHOWS_TIME_LEFT},
};

static void DrawNormalPage(const StatusShown& s) {
    char text[FIELD_TEXT_SIZE];
    for (const StatusField& f : kNormalPage) {
        const char* shown = FieldText(f.shows, s, text);
        int column = f.column & ~CENTRED;
        PutStatusText(f.row, f.column & CENTRED ? CentredColumn(column, shown) : column, shown);
    }
}

// ---- drawing and its cache --------------------------------------------------


static void TakeShown(StatusShown* s, int16_t timeOn) {
    const DoorContextRecord& c = DoorContext;
    s->rate = c.baudRate;
    s->page = ConsoleState.helpPage;
    s->timeOn = timeOn;
    s->limit = c.timeLimit;
    s->security = c.securityLevel;
    s->fossil = ComPortState.fossil;
    strncpy(s->name, c.callerName, DOOR_TEXT_SIZE);
    strncpy(s->title, c.programTitle, DOOR_TEXT_SIZE);
}

// Draws what ConsoleState.shown holds.
static void DrawShown() {
    CursorHide();
    int col = CursorCol(), row = CursorRow();
    ScreenFill(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, ' ', STATUS_ATTR);
    if (ConsoleState.shown.page) DrawHelpPage();
    else DrawNormalPage(ConsoleState.shown);
    CursorMove(row, col);
    CursorShow();
    ConsoleState.drawn = 1;
    ConsoleState.lookedAtTick = (uint16_t)BiosTicks();
    if (VideoState.snowSafe)
        ScreenSave(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, (uint8_t*)ConsoleState.drawnCells);
}

void DrawStatusLine() {
    TakeShown(&ConsoleState.shown, DoorTimeOn());
    DrawShown();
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

// Draws what a drawing at timeOn would show unless the last drawing
// showed it and, with lookAtCells, its cells are still on the screen.
// Compared where they stand, each text up to its end: a copy of both
// padded texts and a compare of the whole record would cost, on every key,
// several times what the rest of the key's path does.
static bool ShownIsCurrent(int16_t timeOn) {
    const DoorContextRecord& c = DoorContext;
    const StatusShown& s = ConsoleState.shown;
    return s.timeOn == timeOn && s.rate == c.baudRate && s.page == ConsoleState.helpPage && s.limit == c.timeLimit &&
           s.security == c.securityLevel && s.fossil == ComPortState.fossil &&
           !strncmp(s.name, c.callerName, DOOR_TEXT_SIZE) && !strncmp(s.title, c.programTitle, DOOR_TEXT_SIZE);
}

static void DrawUnlessShown(int16_t timeOn, bool lookAtCells) {
    if (ConsoleState.drawn && ShownIsCurrent(timeOn) && (!lookAtCells || CellsAsDrawn())) return;
    TakeShown(&ConsoleState.shown, timeOn);
    DrawShown();
}

void DrawStatusLineUnlessShown() {
    DrawUnlessShown(DoorTimeOn(), true);
    ConsoleState.lookedAtTick = (uint16_t)BiosTicks();
}

// Chat keeps the rows to itself: only what they show is looked at, once a
// tick (the clock's minutes cannot move within one, and a sysop key that
// changes the line draws it itself): a key typed in the same tick as the
// last look costs one read of the tick count.
void RefreshStatusLine() {
    uint16_t tick = (uint16_t)BiosTicks();
    if (ConsoleState.drawn && tick == ConsoleState.lookedAtTick) return;
    ConsoleState.lookedAtTick = tick;
    DrawUnlessShown(DoorTimeOn(), false);
}
