// HALTIDLE.EXE SECONDS: the least a program can cost its host while it
// waits, for the idle figures of make bench: STI; HLT until the next
// interrupt, over and over, for SECONDS (10 when none is given). The
// emulator skips the cycles of a halted CPU, so what the host spends on it
// is the emulator's own floor.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    uint32_t seconds = argc > 1 ? (uint32_t)atol(argv[1]) : 10;
    uint32_t ticks = seconds * 182 / 10;
    uint32_t start = BiosTicks();
    while (BiosTicks() - start < ticks) CpuHalt();
    return 0;
}
