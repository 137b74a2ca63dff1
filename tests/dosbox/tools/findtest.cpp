// FINDTEST.EXE path: find first and next on path, each name, attributes,
// time and date printed.
#include "platform/dosserv.h"
#include "platform/multitask.h"
#include "platform/stream.h"
#include "platform/platform.h"

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    if (argc < 2) return 2;
    DosFound f;
    char line[80];
    int e = DosFindFirst(argv[1], 0x10, &f);
    snprintf(line, sizeof line, "first %s: %d\r\n", argv[1], e);
    StreamPuts(line, StreamStdout());
    for (; e == 0; e = DosFindNext(&f)) {
        snprintf(line, sizeof line, "%s %02x %04x %04x\r\n", f.name, f.attributes, f.time, f.date);
        StreamPuts(line, StreamStdout());
    }
    return 0;
}
