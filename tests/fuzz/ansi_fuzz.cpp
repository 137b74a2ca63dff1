// The local ANSI display over an arbitrary byte stream, one byte per call
// as door output hands it over: after every byte the cursor is inside the
// window, the status rows are as they were drawn, and the interpreter's
// state is one it can be in.
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz;

namespace {

void DrawStatusRowsForTest() {
    ScreenFill(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, ' ', STATUS_ATTR);
    ScreenPutText(STATUS_FIRST_ROW, 2, "status line one");
    ScreenPutText(STATUS_LAST_ROW, 2, "status line two");
}

void CheckDisplayState() {
    const LocalDisplayStateRecord& d = LocalDisplayState;
    FUZZ_CHECK(d.count <= ANSI_SEQUENCE_SIZE, "sequence count %u", d.count);
    FUZZ_CHECK(d.foreground >= 0 && d.foreground <= 15, "foreground %d", d.foreground);
    FUZZ_CHECK(d.background >= 0 && d.background <= 15, "background %d", d.background);
    FUZZ_CHECK(d.savedRow >= WINDOW_FIRST_ROW && d.savedRow <= WINDOW_LAST_ROW && d.savedCol >= 1 &&
                   d.savedCol <= SCREEN_COLS,
               "saved position %d,%d", d.savedRow, d.savedCol);
}

// The two status rows straight from video memory (page 0 at B800h).
const uint8_t* StatusCells() {
    return SimMemory() + SimLinear(0xB800, (STATUS_FIRST_ROW - 1) * SCREEN_ROW_BYTES);
}

void CheckCursorInWindow() {
    int row = 0, col = 0;
    SimVideoCursor(&row, &col);
    FUZZ_CHECK(row >= WINDOW_FIRST_ROW && row <= WINDOW_LAST_ROW && col >= 1 && col <= SCREEN_COLS,
               "cursor at %d,%d", row, col);
}

}  // namespace

// The machine is reset once; each input starts from a cleared window, the
// status rows drawn, the cursor home and the display in its load state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool machineReady = false;
    if (!machineReady) {
        ResetMachine();
        machineReady = true;
    }
    LocalDisplayReset();
    SimDosClearStdout();
    ScreenFill(1, 1, WINDOW_LAST_ROW, SCREEN_COLS, ' ', WINDOW_BLANK_ATTR);
    DrawStatusRowsForTest();
    CursorMove(1, 1);
    uint8_t status[2 * SCREEN_ROW_BYTES];
    memcpy(status, StatusCells(), sizeof status);
    bool exited = !RunUntilExit([&] {
        for (size_t i = 0; i < size; i++) {
            LocalAnsiPut(data[i]);
            CheckCursorInWindow();
            FUZZ_CHECK(memcmp(status, StatusCells(), sizeof status) == 0,
                       "status rows changed by byte %zu", i);
            CheckDisplayState();
        }
    });
    FUZZ_CHECK(!exited, "the display ended the program with %d", ExitCode());
    return 0;
}
