// KEYFEED.EXE: fills a large BIOS keyboard buffer for the sysop-chat figures
// of make bench, so that a program takes typed keys as fast as it can read
// them. The BIOS keeps its buffer between the offsets at 0040:0080h and
// 0040:0082h; this tool gives it a block of its own, low enough to be
// reached from segment 0040h, fills it and stays resident so that the block
// is kept. Each key is the text's ASCII code with scan code 1Eh.
//   KEYFEED /C n   F10, n characters of text, Esc (a chat, typed by the sysop)
//   KEYFEED /F     F10 alone (a chat that the caller types into)
//   KEYFEED /T n   n characters of text, Esc (the key-to-UART reference)
// The text starts with 'Q' and ends with 'Z', letters found nowhere else in
// it, so the caller's side can time from the first to the last. Prints
// "keyfeed-keys N", or "keyfeed-error ..." when the block is out of reach.
#include "platform/libc.h"
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"

extern "C" char __mem_paras[];   // from the linker script: PSP to stack top

namespace {

const uint16_t kBios = 0x40;
const uint16_t kMaxKeys = 16000;
const char kWords[] = "the door keeps up with the sysop typing in chat ";

uint16_t DosCall(uint32_t ax, uint32_t bx, CpuRegs* r) {
    CpuRegsClear(r);
    r->eax = ax;
    r->ebx = bx;
    CpuInterrupt(0x21, r);
    return (uint16_t)r->eax;
}

void Print(const char* text) {
    ConPuts(text);
}

char TextAt(uint16_t i, uint16_t n) {
    if (i == 0) return 'Q';
    if (i == n - 1) return 'Z';
    return kWords[i % (sizeof kWords - 1)];
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    if (argc < 2 || argv[1][0] != '/') {
        Print("usage: KEYFEED /C n | /F | /T n\r\n");
        return 1;
    }
    char mode = (char)toupper((unsigned char)argv[1][1]);
    long text = argc > 2 ? atol(argv[2]) : 0;
    if (text < 2) text = mode == 'F' ? 0 : 2;
    long keys = text + (mode == 'T' ? 1 : mode == 'C' ? 2 : 1);
    if (keys > kMaxKeys) {
        Print("keyfeed-error too many keys\r\n");
        return 1;
    }
    CpuRegs r;
    uint16_t paras = (uint16_t)((keys + 16) * 2 / 16 + 1);   // never less than the BIOS's own 16 slots
    DosCall(0x4800, paras, &r);
    if (r.flags & CPU_CARRY) {
        Print("keyfeed-error no memory\r\n");
        return 1;
    }
    uint32_t linear = (uint32_t)(uint16_t)r.eax * 16;
    if (linear < 0x400 || linear + paras * 16u > 0x10400u) {
        Print("keyfeed-error block out of reach of segment 0040h\r\n");
        return 1;
    }
    uint16_t seg = (uint16_t)r.eax, start = (uint16_t)(linear - 0x400), at = 0;
    auto put = [&](uint8_t ascii, uint8_t scan) {
        FarWrite16(seg, at, (uint16_t)(ascii | (scan << 8)));
        at += 2;
    };
    if (mode != 'T') put(0, 0x44);   // F10
    for (uint16_t i = 0; i < (uint16_t)text; ++i) put((uint8_t)TextAt(i, (uint16_t)text), 0x1E);
    if (mode != 'F') put(27, 0x01);  // Esc
    CpuDisableInterrupts();
    FarWrite16(kBios, 0x80, start);
    FarWrite16(kBios, 0x82, (uint16_t)(start + paras * 16));
    FarWrite16(kBios, 0x1A, start);
    FarWrite16(kBios, 0x1C, (uint16_t)(start + at));
    CpuEnableInterrupts();
    char line[40];
    snprintf(line, sizeof line, "keyfeed-keys %ld\r\n", keys);
    Print(line);
    // Terminate and stay resident: the block with the keys stays allocated.
    CpuRegsClear(&r);
    r.eax = 0x3100;
    r.edx = (uint16_t)(uintptr_t)__mem_paras;
    CpuInterrupt(0x21, &r);
    return 1;
}
