// The door's exit routine. It leaves the line connected: the BBS gets the
// caller back when the batch file resumes.
#include "console/shutdown.h"

#include "comm/com.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "terminal/output.h"

void DoorExitHandler() {
    DoorSetColor(7, 0);
    DelaySeconds(1);
    ComClose();
    ScreenFill(1, 1, SCREEN_ROWS, SCREEN_COLS, ' ', 0x07);
    CursorReleaseAll();   // the program may end in the middle of output
    CursorMove(1, 1);
}
