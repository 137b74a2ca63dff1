// WAIT.EXE: half a second's pause in a batch file, so that DOSBox has
// accepted the caller's nullmodem connection before the door starts.
#include "platform/multitask.h"
#include "platform/stream.h"
#include "platform/platform.h"

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int, char**) {
    DelayMs(500);
    return 0;
}
