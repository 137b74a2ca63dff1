// KITSCRN.EXE: the door's local-screen operations and multitasker support
// on a real (emulated) PC. Draws the scene of kitscene.h, detects the
// multitasker, releases three time slices in the way of the kind found and
// prints "kind N released". The screen is left for KITDUMP.EXE to read.
#include "door/door.h"
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "tests/dosbox/tools/kitscene.h"

void ProgramReset() { KitReset(); }

int ProgramMain(int, char**) {
    int kind = DetectMultitasker();
    KitScreenScene();
    for (int i = 0; i < 3; ++i) ReleaseTimeSlice();
    ConPrintf("kind %d %d released\n", kind, (int)MultitaskerKind);
    return 0;
}
