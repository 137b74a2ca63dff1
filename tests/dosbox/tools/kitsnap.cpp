// KITSNAP.EXE: the local screen as it last was while a door's status line
// showed. Without an argument it stays resident and, on every timer tick
// (int 1Ch) while rows 24 and 25 begin in the status line's colour,
// copies text page 0 and the cursor into its own memory. It leaves the
// address of that copy in the spare vector 60h. KITSNAP.EXE FILE, run once
// the door has ended (and its exit routine has blanked the screen), writes
// the last copy to FILE as KITDUMP.EXE writes a screen, and prints how many
// ticks saw the status line.
#include "door/door.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "tests/dosbox/tools/resident.h"


namespace {

enum { STATUS_ATTR = 0x70, SNAP_VECTOR = 0x60, SNAP_BYTES = 4002 };

struct Snapshot {
    uint8_t screen[SNAP_BYTES];   // page 0, then the cursor row and column
    uint32_t ticks;               // ticks that saw the status line
};

Snapshot snap;

bool StatusLineShown() {
    return FarRead8(0xB800, 23 * 160 + 1) == STATUS_ATTR && FarRead8(0xB800, 24 * 160 + 1) == STATUS_ATTR;
}

void Tick() {
    if (!StatusLineShown()) return;
    FarReadBlock(0xB800, 0, snap.screen, 4000);
    snap.screen[4000] = FarRead8(0x40, 0x51);
    snap.screen[4001] = FarRead8(0x40, 0x50);
    ++snap.ticks;
}

uint16_t DataSegment() {
    uint16_t ds;
    asm volatile("movw %%ds, %0" : "=r"(ds));
    return ds;
}

void StayResident() {
    VectorSet(SNAP_VECTOR, ((uint32_t)DataSegment() << 16) | (uint16_t)(uintptr_t)&snap);
    IrqSetBody(Tick);
    VectorSet(0x1C, IrqEntryAddress());
    StayResidentWhole();
}

int WriteSnapshot(const char* path) {
    uint32_t at = VectorGet(SNAP_VECTOR);
    if (!at) return 2;
    Snapshot copy;
    FarReadBlock((uint16_t)(at >> 16), (uint16_t)at, &copy, sizeof copy);
    ConPrintf("ticks %lu\n", (unsigned long)copy.ticks);
    Stream* out = StreamOpen(path, "wb", SHARE_DENY_NONE);
    if (!out) return 3;
    StreamWrite(copy.screen, 1, SNAP_BYTES, out);
    return StreamClose(out) == 0 ? 0 : 3;
}

}  // namespace

void ProgramReset() { KitReset(); }

int ProgramMain(int argc, char** argv) {
    if (argc > 1) return WriteSnapshot(argv[1]);
    StayResident();
    return 1;
}
