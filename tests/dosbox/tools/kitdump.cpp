// KITDUMP.EXE FILE: writes text page 0 at B800h (4000 bytes) and then the
// BIOS cursor row and column of page 0 (0-based, one byte each) to FILE.
#include "doorway/entry.h"
#include "platform/platform.h"
#include "platform/stream.h"

int DoorwayMain(int argc, char** argv) {
    if (argc < 2) return 2;
    Stream* out = StreamOpen(argv[1], "wb", SHARE_DENY_NONE);
    if (!out) return 3;
    uint8_t row[160];
    for (uint16_t offset = 0; offset < 4000; offset += sizeof row) {
        FarReadBlock(0xB800, offset, row, sizeof row);
        StreamWrite(row, 1, sizeof row, out);
    }
    uint8_t cursor[2] = {FarRead8(0x40, 0x51), FarRead8(0x40, 0x50)};
    StreamWrite(cursor, 1, 2, out);
    return StreamClose(out) == 0 ? 0 : 4;
}
