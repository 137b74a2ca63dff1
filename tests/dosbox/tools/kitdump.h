// The local screen to a file: text page 0 at B800h (4000 bytes), then the
// BIOS cursor row and column of page 0 (0-based, one byte each).
#ifndef TESTS_DOSBOX_TOOLS_KITDUMP_H
#define TESTS_DOSBOX_TOOLS_KITDUMP_H

#include "platform/platform.h"
#include "platform/stream.h"

inline bool KitDumpScreen(const char* path) {
    Stream* out = StreamOpen(path, "wb", SHARE_DENY_NONE);
    if (!out) return false;
    uint8_t row[160];
    for (uint16_t offset = 0; offset < 4000; offset += sizeof row) {
        FarReadBlock(0xB800, offset, row, sizeof row);
        StreamWrite(row, 1, sizeof row, out);
    }
    uint8_t cursor[2] = {FarRead8(0x40, 0x51), FarRead8(0x40, 0x50)};
    StreamWrite(cursor, 1, 2, out);
    return StreamClose(out) == 0;
}

#endif
