// KEYREF.EXE: the least a program can do to send the sysop's keys to the
// caller, the reference of the sysop-chat figures of make bench. Takes each
// key from the BIOS (int 16h) and writes its ASCII code to COM1, polled at
// 115200 bit/s, until Esc or 60 seconds.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/uartregs.h"
#include "tests/dosbox/tools/polledcom.h"

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int, char**) {
    PolledComOpen(0xC1);
    DelayMs(1000);   // DOSBox takes the caller's connection at its next look
    PolledComSendText("KEYREF-READY");
    DelayMs(500);
    uint32_t start = BiosTicks();
    while (BiosTicks() - start < 1092) {
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = 0x0100;
        CpuInterrupt(0x16, &r);
        if (r.flags & CPU_ZERO) continue;
        CpuRegsClear(&r);
        CpuInterrupt(0x16, &r);
        uint8_t c = RegLow(r.eax);
        if (c == 27) break;
        if (c) PolledComSend(c);
    }
    PolledComDrain();
    DelayMs(300);
    return 0;
}
