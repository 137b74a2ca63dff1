// The local screen: video memory written through the seam's far memory
// operations, cursor and keyboard through the BIOS.
#include "screen/screen.h"
#include "platform/multitask.h"
#include "platform/platform.h"

VideoStateRecord VideoState;
HeldCursorRecord HeldCursor;

void ScreenReset() {
    VideoState.videoSegment = 0xB800;
    VideoState.snowSafe = 1;
    VideoState.pageOffset = 0;
    VideoState.cursorStartLine = -1;
    VideoState.cursorEndLine = -1;
    CursorHoldReset();
}

namespace {

const uint16_t kCgaStatusPort = 0x3DA;
const uint16_t kCgaModePort = 0x3D8;
const uint8_t kStatusInRetrace = 0x01;     // display disabled: horizontal or vertical retrace
const uint8_t kStatusVerticalRetrace = 0x08;
const uint8_t kCgaModeBlanked = 0x25;      // 80x25 text with the video signal off
const uint16_t kBiosDataSegment = 0x40;
const uint16_t kBiosCgaModeByte = 0x65;
// A status port that never shows the bit (no CGA behind it after all) must
// not hang the door: give up after far longer than one frame takes.
const int kRetracePollLimit = 0xFFFF;

void WaitForStatus(uint8_t bit, bool set) {
    for (int polls = 0; polls < kRetracePollLimit; ++polls)
        if (((PortIn(kCgaStatusPort) & bit) != 0) == set) return;
}

uint16_t CellOffset(int row, int col) {
    return (uint16_t)(VideoState.pageOffset + (row - 1) * SCREEN_ROW_BYTES + (col - 1) * 2);
}

bool CellOnScreen(int row, int col) {
    return row >= 1 && row <= SCREEN_ROWS && col >= 1 && col <= SCREEN_COLS;
}

// A CGA shows snow when video memory is touched outside retrace: a block
// copy blanks the display for its duration instead.
void BeginBlock() {
    if (VideoState.snowSafe) return;
    WaitForStatus(kStatusVerticalRetrace, true);
    PortOut(kCgaModePort, kCgaModeBlanked);
}

void EndBlock() {
    if (VideoState.snowSafe) return;
    PortOut(kCgaModePort, FarRead8(kBiosDataSegment, kBiosCgaModeByte));
}

// On a CGA one cell is written at the start of a horizontal retrace.
void BeginCell() {
    if (VideoState.snowSafe) return;
    CpuDisableInterrupts();
    WaitForStatus(kStatusInRetrace, false);
    WaitForStatus(kStatusInRetrace, true);
}

void EndCell() {
    if (!VideoState.snowSafe) CpuEnableInterrupts();
}

// One BIOS call with AX, BX, CX and DX in; the registers out in *r. Kept
// out of line: each of its callers would otherwise carry the setting up of
// the whole register record.
__attribute__((noinline)) void BiosCall(uint8_t number, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, CpuRegs* r) {
    CpuRegsClear(r);
    r->eax = ax;
    r->ebx = bx;
    r->ecx = cx;
    r->edx = dx;
    CpuInterrupt(number, r);
}

void VideoCall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, CpuRegs* r) {
    BiosCall(0x10, ax, bx, cx, dx, r);
}

void CaptureCursorShape() {
    if (VideoState.cursorStartLine != -1 || VideoState.cursorEndLine != -1) return;
    CpuRegs r;
    VideoCall(0x0300, 0, 0, 0, &r);
    VideoState.cursorStartLine = RegHigh(r.ecx);
    VideoState.cursorEndLine = RegLow(r.ecx);
}

void SetCursorShape(uint8_t start, uint8_t end) {
    CpuRegs r;
    VideoCall(0x0100, 0, (uint16_t)RegMake(start, end), 0, &r);
}

bool IsAcceptedTextMode(uint8_t mode) { return mode == 2 || mode == 3 || mode == 7; }

}  // namespace

void ScreenInit() {
    CpuRegs r;
    VideoCall(0x0F00, 0, 0, 0, &r);
    uint8_t mode = RegLow(r.eax) & 0x7F;  // bit 7: the last mode set kept memory
    if (!IsAcceptedTextMode(mode)) {
        VideoCall(0x0003, 0, 0, 0, &r);
        mode = 3;
    }
    VideoCall(0x0500, 0, 0, 0, &r);
    VideoState.videoSegment = mode == 7 ? 0xB000 : 0xB800;
    VideoState.pageOffset = 0;

    VideoCall(0x1200, 0x0010, 0, 0, &r);
    bool noEga = RegLow(r.ebx) == 0x10;
    VideoState.snowSafe = (noEga && mode != 7) ? 0 : 1;
}

void ScreenFill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
    if (right > SCREEN_COLS) right = SCREEN_COLS;  // one screen row at most
    int width = right - left + 1;
    if (width <= 0 || width > SCREEN_COLS) return;
    BeginBlock();
    for (int r = top; r <= bottom; ++r)
        FarFill16(VideoState.videoSegment, CellOffset(r, left), (uint16_t)(ch | (attr << 8)), (uint16_t)width);
    EndBlock();
}

void ScreenPutCell(int row, int col, uint8_t ch, uint8_t attr) {
    if (!CellOnScreen(row, col)) return;
    BeginCell();
    FarWrite16(VideoState.videoSegment, CellOffset(row, col), (uint16_t)(ch | (attr << 8)));
    EndCell();
}

// One block write for the run (a CGA takes it cell by cell, in retrace).
void ScreenPutGlyphs(int row, int col, const uint8_t* glyphs, int count, uint8_t attr) {
    if (!VideoState.snowSafe) {
        for (int i = 0; i < count; ++i) ScreenPutCell(row, col + i, glyphs[i], attr);
        return;
    }
    if (!CellOnScreen(row, col) || count <= 0 || col + count - 1 > SCREEN_COLS) return;
    uint8_t cells[SCREEN_ROW_BYTES];
    for (int i = 0; i < count; ++i) {
        cells[i * 2] = glyphs[i];
        cells[i * 2 + 1] = attr;
    }
    FarWriteBlock(VideoState.videoSegment, CellOffset(row, col), cells, (uint16_t)(count * 2));
}

void ScreenPutText(int row, int col, const char* s) {
    for (; *s && col <= SCREEN_COLS; ++s, ++col) {
        if (!CellOnScreen(row, col)) continue;
        BeginCell();
        FarWrite8(VideoState.videoSegment, CellOffset(row, col), (uint8_t)*s);
        EndCell();
    }
}

// The rectangle's rows between video memory and buf, one way or the other:
// one copy of the loop for both (the code segment is tight).
__attribute__((noinline)) static void CopyRows(int top, int left, int bottom, int right, uint8_t* buf, bool save) {
    int rowBytes = (right - left + 1) * 2;
    if (rowBytes <= 0) return;
    BeginBlock();
    for (int r = top; r <= bottom; ++r, buf += rowBytes) {
        uint16_t at = CellOffset(r, left);
        if (save) FarReadBlock(VideoState.videoSegment, at, buf, (uint16_t)rowBytes);
        else FarWriteBlock(VideoState.videoSegment, at, buf, (uint16_t)rowBytes);
    }
    EndBlock();
}

void ScreenSave(int top, int left, int bottom, int right, uint8_t* buf) { CopyRows(top, left, bottom, right, buf, true); }

void ScreenRestore(int top, int left, int bottom, int right, const uint8_t* buf) {
    CopyRows(top, left, bottom, right, (uint8_t*)buf, false);
}

// Each row goes through a buffer, so a row overlapping itself is safe; rows
// are taken in the order that never overwrites a row not yet read.
void ScreenMove(int top, int left, int bottom, int right, int destTop, int destLeft) {
    uint8_t row[SCREEN_ROW_BYTES];
    int rows = bottom - top + 1;
    int rowBytes = (right - left + 1) * 2;
    if (rows <= 0 || rowBytes <= 0 || rowBytes > SCREEN_ROW_BYTES) return;
    bool forward = CellOffset(destTop, destLeft) <= CellOffset(top, left);
    BeginBlock();
    if (forward && left == 1 && destLeft == 1 && rowBytes == SCREEN_ROW_BYTES) {
        // Whole rows upwards, a scroll: one move inside video memory.
        FarMoveDown(VideoState.videoSegment, CellOffset(top, 1), CellOffset(destTop, 1), (uint16_t)(rows * rowBytes));
    } else {
        for (int i = 0; i < rows; ++i) {
            int k = forward ? i : rows - 1 - i;
            FarReadBlock(VideoState.videoSegment, CellOffset(top + k, left), row, (uint16_t)rowBytes);
            FarWriteBlock(VideoState.videoSegment, CellOffset(destTop + k, destLeft), row, (uint16_t)rowBytes);
        }
    }
    EndBlock();
}

namespace {
void BiosCursorSet(uint16_t position) {
    CpuRegs r;
    VideoCall(0x0200, 0, 0, position, &r);
}

// DH row, DL column, from 0, as the BIOS keeps them.
uint16_t BiosCursorPosition() {
    CpuRegs r;
    VideoCall(0x0300, 0, 0, 0, &r);
    return (uint16_t)r.edx;
}

// The held position in the BIOS's form, so that a held cursor answers as
// the BIOS would have (a position is kept as two bytes there too).
uint16_t HeldPosition() {
    return (uint16_t)RegMake((uint8_t)(HeldCursor.row - 1), (uint8_t)(HeldCursor.col - 1));
}

void Hold(uint16_t position) {
    HeldCursor.row = (int16_t)(RegHigh(position) + 1);
    HeldCursor.col = (int16_t)(RegLow(position) + 1);
}

uint16_t CursorPosition() { return HeldCursor.holds ? HeldPosition() : BiosCursorPosition(); }
}  // namespace

int ScreenPutGlyphAtCursor(uint8_t ch, uint8_t attr, int lastRow) {
    int row = HeldCursor.row, col = HeldCursor.col;
    if (!HeldCursor.holds || !VideoState.snowSafe || row < 1 || row > lastRow || col < 1 || col >= SCREEN_COLS)
        return 0;
    FarWrite16(VideoState.videoSegment, CellOffset(row, col), (uint16_t)(ch | (attr << 8)));
    HeldCursor.col = (int16_t)(col + 1);
    HeldCursor.moved = 1;
    return 1;
}

void CursorHold() {
    if (HeldCursor.holds++) return;
    Hold(BiosCursorPosition());
    HeldCursor.moved = 0;
}

void CursorFlush() {
    if (!HeldCursor.holds || !HeldCursor.moved) return;
    BiosCursorSet(HeldPosition());
    HeldCursor.moved = 0;
}

void CursorRelease() {
    if (!HeldCursor.holds) return;
    if (HeldCursor.holds == 1) CursorFlush();
    --HeldCursor.holds;
}

void CursorReleaseAll() {
    CursorFlush();
    HeldCursor.holds = 0;
}

void CursorHoldReset() {
    HeldCursor.holds = 0;
    HeldCursor.moved = 0;
    HeldCursor.row = 1;
    HeldCursor.col = 1;
}

void CursorReload() {
    if (!HeldCursor.holds) return;
    Hold(BiosCursorPosition());
    HeldCursor.moved = 0;
}

void CursorMove(int row, int col) {
    uint16_t position = (uint16_t)RegMake((uint8_t)(row - 1), (uint8_t)(col - 1));
    if (!HeldCursor.holds) {
        BiosCursorSet(position);
        return;
    }
    Hold(position);
    HeldCursor.moved = 1;
}

int CursorRow() { return RegHigh(CursorPosition()) + 1; }

int CursorCol() { return RegLow(CursorPosition()) + 1; }

void CursorGet(int* row, int* col) {
    if (HeldCursor.holds) {
        *row = HeldCursor.row;
        *col = HeldCursor.col;
        return;
    }
    uint16_t position = BiosCursorPosition();
    *row = RegHigh(position) + 1;
    *col = RegLow(position) + 1;
}

void CursorHide() {
    CaptureCursorShape();
    SetCursorShape(0x20, 0x00);
}

void CursorShow() {
    CaptureCursorShape();
    SetCursorShape((uint8_t)VideoState.cursorStartLine, (uint8_t)VideoState.cursorEndLine);
}

// The BIOS keeps its key buffer in its data area: the head and tail words
// (001Ah, 001Ch) next to each other, so that one read takes both, and the
// buffer's start and end (0080h, 0082h) likewise. A key waits while head
// and tail differ.
enum { BDA_SEGMENT = 0x40, BDA_KEY_HEAD = 0x1A, BDA_KEY_BUFFER_BOUNDS = 0x80 };

static uint32_t KeyHeadAndTail() { return FarRead32(BDA_SEGMENT, BDA_KEY_HEAD); }

static bool KeyBufferedAt(uint32_t headTail) { return (uint16_t)headTail != (uint16_t)(headTail >> 16); }

int LocalKeyBuffered() { return KeyBufferedAt(KeyHeadAndTail()); }

// A key in the BIOS buffer is seen there without a BIOS call (one for
// every key typed in chat otherwise); the call looks only when the buffer
// is empty, for keys a resident program hands out itself. E0h, the code an
// enhanced keyboard's grey keys leave in the buffer, is no ASCII code.
int LocalKeyWaiting() {
    uint16_t key;
    uint32_t headTail = KeyHeadAndTail();
    if (KeyBufferedAt(headTail)) {
        key = FarRead16(BDA_SEGMENT, (uint16_t)headTail);
    } else {
        CpuRegs r;
        BiosCall(0x16, 0x0100, 0, 0, 0, &r);
        if (r.flags & CPU_ZERO) return 0;
        key = (uint16_t)r.eax;
    }
    uint8_t ascii = RegLow(key);
    return ascii && ascii != 0xE0 ? ascii : 256;
}

int LocalKeyPeek() { return LocalKeyWaiting() != 0; }

// A key with an ASCII code at the buffer's head is taken from there as the
// BIOS's read takes it, the head moved on past it (back to the start after
// the end): a BIOS call for every key typed in chat was most of a key's
// cost on a slow PC. The int 9 handler moves only the tail, and the one
// word written cannot be seen half done. Other keys (E0h and F0h mark those
// whose codes the read changes), an empty buffer, for which the BIOS waits,
// and a multitasker's machine go through the BIOS.
int LocalGetKey() {
    uint32_t headTail = KeyHeadAndTail();
    uint16_t head = (uint16_t)headTail;
    uint8_t ascii = KeyBufferedAt(headTail) && MultitaskIdleByHalt() ? RegLow(FarRead16(BDA_SEGMENT, head)) : 0;
    uint32_t bounds = FarRead32(BDA_SEGMENT, BDA_KEY_BUFFER_BOUNDS);
    uint16_t start = (uint16_t)bounds, end = (uint16_t)(bounds >> 16);
    // A BIOS older than the buffer's bounds words leaves them 0: its keys
    // go through the BIOS, as do those of a buffer the words do not hold.
    if (ascii && ascii != 0xE0 && ascii != 0xF0 && start < end && head >= start && head < end) {
        head = (uint16_t)(head + 2);
        if (head >= end) head = start;
        FarWrite16(BDA_SEGMENT, BDA_KEY_HEAD, head);
        return ascii;
    }
    CpuRegs r;
    BiosCall(0x16, 0x0000, 0, 0, 0, &r);
    ascii = RegLow(r.eax);
    return ascii ? ascii : 256 + RegHigh(r.eax);
}
