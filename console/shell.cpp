// Drop to DOS. While the shell runs the door watches neither carrier nor
// time: the port stays open and its receive handler keeps the caller's
// bytes, and the caller's clock keeps running.
#include "console/shell.h"
#include "console/swap.h"

#include "comm/com.h"
#include "console/replay.h"
#include "door/context.h"
#include "platform/dosserv.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/output.h"

ShellStateRecord ShellState;

static const char kShellName[] = "COMMAND.COM";

// dir (length characters, not NUL-terminated) joined with the shell's name;
// false when it does not fit, since a cut path would name another file.
static bool JoinShellPath(char* path, int size, const char* dir, int length) {
    if (length + 1 + (int)sizeof kShellName > size) return false;
    memcpy(path, dir, length);
    char last = dir[length - 1];
    if (last != '\\' && last != '/' && last != ':') path[length++] = '\\';
    strcpy(path + length, kShellName);
    return true;
}

int16_t ShellFindCommand(char* path, int size) {
    if (size < (int)sizeof kShellName) return 0;
    path[0] = 0;
    if (DosFileExists(kShellName)) {
        strcpy(path, kShellName);
        return 1;
    }
    for (const char* entry = PlatGetEnv("PATH"); entry && *entry;) {
        const char* end = strchr(entry, ';');
        int length = end ? (int)(end - entry) : (int)strlen(entry);
        if (length > 0 && JoinShellPath(path, size, entry, length) && DosFileExists(path)) return 1;
        if (!end) break;
        entry = end + 1;
    }
    path[0] = 0;
    return 0;
}

// Its exit status, and a failure to start it, do not matter to the door.
// The door swaps itself out for it when it can. Returns how many of the
// caller's bytes were dropped meanwhile, by the receive ring or by the
// interrupt entry's own while the door was out.
static uint32_t RunCommandShell() {
    char path[SHELL_PATH_SIZE];
    if (!ShellFindCommand(path, sizeof path)) return 0;
    uint16_t lostBefore = ComPortState.receiveLost;
    int dosError = 0;
    SwapRunProgram(path, "", &dosError);
    return (uint32_t)SwapState.lost + (uint16_t)(ComPortState.receiveLost - lostBefore);
}

int16_t SysopDosShell() {
    int16_t fg = DoorGetForeground(), bg = DoorGetBackground();
    int col = CursorCol(), row = CursorRow();
    ScreenSave(1, 1, SCREEN_ROWS, SCREEN_COLS, ShellState.screenCopy);
    DoorSetColor(14, 0);
    DoorPuts("\nYour sysop has dropped to DOS.....\n");

    uint8_t drive = DosGetDrive();
    char dir[SHELL_DIR_SIZE];
    dir[0] = '\\';
    bool haveDir = DosGetDir(dir + 1);   // room for DOS's 64 bytes

    ScreenFill(1, 1, SCREEN_ROWS, SCREEN_COLS, ' ', WINDOW_BLANK_ATTR);
    CursorMove(1, 1);
    ConPuts("Type EXIT to return to the door.....\n");
    StreamFlush(StreamStdout());   // before the shell writes its own prompt
    uint32_t lost = RunCommandShell();

    DosSetDrive(drive);
    if (haveDir) DosSetDir(dir);
    ScreenRestore(1, 1, SCREEN_ROWS, SCREEN_COLS, ShellState.screenCopy);
    CursorMove(row, col);
    DoorClearScreen();
    // A plain terminal cannot be told where its cursor goes: the repaint
    // stops at the cursor, as at the end of line chat.
    if (DoorContext.colorEnabled) {
        ReplayScreen(ShellState.screenCopy, 1);
        ReplayLastRowTail(ShellState.screenCopy);
        DoorSetColor(fg, bg);
    } else {
        ReplayScreenUpTo(ShellState.screenCopy, row, col);
        DoorPuts(" \b");
    }
    DoorGotoXY((int16_t)col, (int16_t)row);
    // Both sides see it where the caller types next.
    if (lost) DoorPrintf("\n(%u characters you typed while your sysop was in DOS were lost.)\n", (unsigned)lost);
    return 0;
}
