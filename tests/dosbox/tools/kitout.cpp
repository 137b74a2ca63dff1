// KITOUT.EXE CONFIG: door start-up from CONFIG and its drop file, then a
// fixed piece of door output to the caller and the local screen; the local
// screen is written to SCREEN.DAT before the exit routine blanks it.
#include "door/door.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "tests/dosbox/tools/kitdump.h"

void ProgramReset() { KitReset(); }

int ProgramMain(int argc, char** argv) {
    DoorStart(argc, argv);
    DoorCopyText(DoorContext.programTitle, "Kit Output");
    DoorClearScreen();
    DoorSetColor(14, 1);
    DoorPuts("A\nB\r\n");
    DoorGotoXY(10, 5);
    DoorSetColor(15, 12);
    DoorPrintf("%s has %d minutes left%c", DoorContext.callerName, DoorTimeLeft(), '!');
    DoorPutChar(0xB0);
    DoorPutChar(0xFF);
    DoorSetColor(7, 0);
    DoorPuts("\n100% kept");
    return KitDumpScreen("SCREEN.DAT") ? 0 : 3;
}
