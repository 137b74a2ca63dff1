// KITDUMP.EXE FILE: the local screen as a program left it, to FILE.
#include "door/door.h"
#include "tests/dosbox/tools/kitdump.h"

void ProgramReset() { KitReset(); }

int ProgramMain(int argc, char** argv) {
    if (argc < 2) return 2;
    return KitDumpScreen(argv[1]) ? 0 : 3;
}
