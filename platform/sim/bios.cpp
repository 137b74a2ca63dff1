// The simulated PC's BIOS side: video (int 10h and the adapters' status
// ports), keyboard (int 16h), and DESQview's answers: its release calls
// (int 15h) and its set-date test (Windows answers in windows.cpp). Video
// state lives where the real BIOS keeps it, in the BIOS data area, so the
// door and a test read the same bytes.
#include "platform/sim/bios.h"
#include "platform/sim/devices.h"
#include "platform/sim/sim.h"

#include <string.h>

#include <deque>

namespace {

// BIOS data area offsets (segment 0040h).
const uint32_t kBda = 0x400;
const uint32_t kBdaShiftFlags = kBda + 0x17;
const uint32_t kBdaMode = kBda + 0x49;
const uint32_t kBdaColumns = kBda + 0x4A;
const uint32_t kBdaPageSize = kBda + 0x4C;
const uint32_t kBdaPageStart = kBda + 0x4E;
const uint32_t kBdaCursorPos = kBda + 0x50;    // col, row for each of 8 pages
const uint32_t kBdaCursorEnd = kBda + 0x60;
const uint32_t kBdaCursorStart = kBda + 0x61;
const uint32_t kBdaPage = kBda + 0x62;
const uint32_t kBdaCrtcPort = kBda + 0x63;
const uint32_t kBdaCgaMode = kBda + 0x65;
const uint32_t kBdaRows = kBda + 0x84;

// CGA/EGA/VGA status timing: a 59.9 Hz frame of 262 lines of 64 us.
const uint64_t kLineUs = 64;
// With 64 us lines a frame lasts 16768 us, so StatusNow sees vertical retrace once the time within
// the frame reaches 15744 us.
const uint64_t kFrameUs = 262 * kLineUs;
const uint64_t kVerticalRetraceUs = 16 * kLineUs;  // at the end of each frame
const uint64_t kHorizontalBlankUs = 13;            // at the end of each line

// The BIOS area holds a ring of 16 key words, but head equal to tail means empty, so at most 15
// can be shown as waiting.
const size_t kBiosKeyBuffer = 15;  // what int 16h AH=05h can stuff

struct Bios {
    SimAdapter adapter;
    uint32_t modeSets;
    uint8_t cgaModePort;
    uint32_t cgaModeWrites;
    std::deque<uint16_t> keys;
    uint32_t keyReads;
    uint8_t desqviewAnswer;
    SimReleaseCounts releases;
};

Bios bios;

uint8_t* Mem() { return SimMemory(); }

// Stores the low byte first, as the PC does, so a program reading the word at that address gets v
// whatever the host's byte order.
void Put16(uint32_t a, uint16_t v) {
    Mem()[a] = (uint8_t)v;
    Mem()[a + 1] = (uint8_t)(v >> 8);
}

bool IsTextMode(uint8_t mode) { return mode <= 3 || mode == 7; }

uint8_t ColumnsOf(uint8_t mode) {
    return (mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode == 0x0D || mode == 0x13) ? 40 : 80;
}

// The value the BIOS writes to the CGA mode-select port for each mode.
uint8_t CgaModeSelectOf(uint8_t mode) {
    static const uint8_t table[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};
    return mode < 8 ? table[mode] : 0x29;
}

uint16_t SegmentOf(uint8_t mode) { return mode == 7 ? 0xB000 : 0xB800; }

// Updates the mode's BIOS variables but leaves the cursor and video memory alone. SetMode adds
// those steps, while SimVideoSetCurrentMode relies on their absence to mimic a mode that was
// already set.
void RecordMode(uint8_t mode) {
    Mem()[kBdaMode] = mode;
    Put16(kBdaColumns, ColumnsOf(mode));
    // A 25-row text page takes 2000 bytes at 40 columns and 4000 at 80; the page sizes round these
    // up to 2048 and 4096.
    Put16(kBdaPageSize, ColumnsOf(mode) == 40 ? 0x0800 : 0x1000);
    Put16(kBdaPageStart, 0);
    Put16(kBdaCrtcPort, mode == 7 ? 0x3B4 : 0x3D4);
    Mem()[kBdaCgaMode] = CgaModeSelectOf(mode);
    Mem()[kBdaRows] = 24;
    Mem()[kBdaPage] = 0;
}

void SetMode(uint8_t al) {
    // Bit 7 of AL is a request to keep the picture and not part of the mode number: 83h sets mode
    // 3 without clearing.
    uint8_t mode = al & 0x7F;
    RecordMode(mode);
    // Sends the cursors of all 8 pages home, two bytes each.
    memset(Mem() + kBdaCursorPos, 0, 16);
    bool mono = mode == 7;
    Mem()[kBdaCursorStart] = mono ? 0x0B : 0x06;
    Mem()[kBdaCursorEnd] = mono ? 0x0C : 0x07;
    // Set directly and not through ColourPortOut, so a mode set does not add to the count of the
    // program's own port writes.
    bios.cgaModePort = CgaModeSelectOf(mode);
    if (al & 0x80) return;  // keep video memory
    uint8_t* video = Mem() + SimLinear(SegmentOf(mode), 0);
    if (IsTextMode(mode)) {
        // Clears 16 KB as character and attribute pairs: a blank in light grey on black. Graphics
        // modes take zero bytes instead, since a blank's code would show as dots.
        for (int i = 0; i < 0x4000; i += 2) {
            video[i] = ' ';
            video[i + 1] = 0x07;
        }
    } else {
        memset(video, 0, 0x4000);
    }
}

// Writes a character as the BIOS teletype does: control characters act,
// the whole screen scrolls at the bottom.
void Teletype(uint8_t ch) {
    // Points at the active page's column and row pair, which is updated in place at the end.
    uint8_t* pos = Mem() + kBdaCursorPos + Mem()[kBdaPage] * 2;
    int col = pos[0], row = pos[1];
    int cols = ColumnsOf(Mem()[kBdaMode]);
    uint8_t* video = Mem() + SimLinear(SegmentOf(Mem()[kBdaMode]), 0);
    switch (ch) {
    // The bell neither draws nor moves the cursor; without this case the default branch would
    // print it as a character.
    case 7: break;
    case 8: if (col > 0) --col; break;
    case 10: ++row; break;
    case 13: col = 0; break;
    default:
        // Writes the character byte alone, so the cell keeps the colour it already had.
        video[(row * cols + col) * 2] = ch;
        // Writing in the last column wraps at once: at 80 columns, column 79 becomes column 0 of
        // the next row.
        if (++col >= cols) {
            col = 0;
            ++row;
        }
    }
    if (row > 24) {
        // Moves rows 1 to 24 up by one, 3840 bytes at 80 columns. Source and target overlap, so
        // memcpy would not do. The bottom row then gets blanks but keeps its attributes.
        memmove(video, video + cols * 2, (size_t)cols * 2 * 24);
        for (int c = 0; c < cols; ++c) video[(24 * cols + c) * 2] = ' ';
        row = 24;
    }
    pos[0] = (uint8_t)col;
    pos[1] = (uint8_t)row;
}

bool HasEgaBios() { return bios.adapter == SIM_ADAPTER_VGA || bios.adapter == SIM_ADAPTER_EGA; }

// Replaces the low 16 bits only; the upper half of the 32-bit register belongs to the caller and
// stays. The setters below follow the same rule.
void SetAx(CpuRegs* r, uint16_t ax) { r->eax = (r->eax & 0xFFFF0000u) | ax; }
void SetBx(CpuRegs* r, uint16_t bx) { r->ebx = (r->ebx & 0xFFFF0000u) | bx; }
void SetCx(CpuRegs* r, uint16_t cx) { r->ecx = (r->ecx & 0xFFFF0000u) | cx; }
void SetDx(CpuRegs* r, uint16_t dx) { r->edx = (r->edx & 0xFFFF0000u) | dx; }
void SetAl(CpuRegs* r, uint8_t al) { r->eax = (r->eax & 0xFFFFFF00u) | al; }

bool Int10(CpuRegs* r) {
    // BH is cut to 0 to 7, so the cursor offsets computed from it stay inside the 16-byte table.
    uint8_t page = RegHigh(r->ebx) & 7;
    switch (RegHigh(r->eax)) {
    case 0x00:
        // Counted here and not in SetMode, so choosing an adapter at reset does not look like a
        // mode set by the program.
        ++bios.modeSets;
        SetMode(RegLow(r->eax));
        return true;
    case 0x01:
        Mem()[kBdaCursorStart] = RegHigh(r->ecx);
        Mem()[kBdaCursorEnd] = RegLow(r->ecx);
        return true;
    case 0x02:
        Mem()[kBdaCursorPos + page * 2] = RegLow(r->edx);
        Mem()[kBdaCursorPos + page * 2 + 1] = RegHigh(r->edx);
        return true;
    case 0x03:
        SetDx(r, (uint16_t)RegMake(Mem()[kBdaCursorPos + page * 2 + 1], Mem()[kBdaCursorPos + page * 2]));
        SetCx(r, (uint16_t)RegMake(Mem()[kBdaCursorStart], Mem()[kBdaCursorEnd]));
        return true;
    case 0x05:
        Mem()[kBdaPage] = RegLow(r->eax) & 7;
        // Page start is page number times page size: page 2 in an 80-column mode starts at 2 *
        // 1000h = 2000h.
        Put16(kBdaPageStart, (uint16_t)(Mem()[kBdaPage] * (Mem()[kBda + 0x4C] | (Mem()[kBda + 0x4D] << 8))));
        return true;
    case 0x0E:
        Teletype(RegLow(r->eax));
        return true;
    case 0x0F:
        SetAx(r, (uint16_t)RegMake((uint8_t)ColumnsOf(Mem()[kBdaMode]), Mem()[kBdaMode]));
        r->ebx = (r->ebx & 0xFFFF00FFu) | ((uint32_t)Mem()[kBdaPage] << 8);
        return true;
    case 0x12:
        // Without an EGA BIOS the registers come back as they were, though the call counts as
        // served. A program finds the adapter by seeing whether BL is still 10h.
        if (RegLow(r->ebx) == 0x10 && HasEgaBios()) {
            SetBx(r, (uint16_t)RegMake(Mem()[kBdaMode] == 7 ? 1 : 0, 3));  // 256 KB
            SetCx(r, 0x0009);
        }
        return true;
    default:
        return false;
    }
}


// The BIOS data area's view of the key queue: the buffer's start and end
// words (0080h, 0082h), head (001Ah) and tail (001Ch) over the 16 words at
// 001Eh, so that head and tail differ exactly while a key is waiting.
void SyncKeyBuffer() {
    // The keys are laid out from the start of the ring each time, so the head stays at 1Eh. Three
    // waiting keys put the tail at 24h, and a full 15 put it at 3Ch, still below the end.
    const uint16_t start = 0x1E, end = 0x3E;
    size_t n = bios.keys.size() < kBiosKeyBuffer ? bios.keys.size() : kBiosKeyBuffer;
    Put16(kBda + 0x80, start);
    Put16(kBda + 0x82, end);
    Put16(kBda + 0x1A, start);
    Put16(kBda + 0x1C, (uint16_t)(start + 2 * n));
    for (size_t i = 0; i < n; ++i) Put16(kBda + start + 2 * (uint32_t)i, bios.keys[i]);
}

// A program may take a key from the buffer itself, as the BIOS's own read
// does: the head has moved on past the keys it took. They leave the queue
// here, before anything else looks at it. A buffer that a test laid out
// elsewhere is its own, and left as it is.
uint16_t Get16(uint32_t a) { return (uint16_t)(Mem()[a] | (Mem()[a + 1] << 8)); }

void TakeKeysTakenFromBuffer() {
    const uint16_t start = 0x1E, end = 0x3E;
    if (Get16(kBda + 0x80) != start || Get16(kBda + 0x82) != end) return;
    uint16_t head = Get16(kBda + 0x1A);
    if (head <= start) return;
    size_t taken = (size_t)(head - start) / 2;
    for (; taken && !bios.keys.empty(); --taken) {
        bios.keys.pop_front();
        ++bios.keyReads;
    }
    SyncKeyBuffer();
}

bool KeyWaiting() {
    TakeKeysTakenFromBuffer();
    return !bios.keys.empty();
}

// Function 00h gives the old keyboard's codes: the E0h and F0h marks of the
// extended keys become 00h.
uint16_t OldKeyboardCode(uint16_t key) {
    uint8_t ascii = (uint8_t)key;
    // An arrow key stored as 48E0h becomes 4800h. A zero scan code means the E0h is a real
    // character, as in 00E0h, and it is kept.
    if ((ascii == 0xE0 || ascii == 0xF0) && (key >> 8)) return key & 0xFF00;
    return key;
}

bool Int16(CpuRegs* r) {
    uint8_t ah = RegHigh(r->eax);
    TakeKeysTakenFromBuffer();
    // The keyboard service enables interrupts at its entry and returns with
    // them enabled (RETF 2, keeping the flags it answers in), whatever the
    // caller had.
    if ((ah & 0xEF) <= 0x01) CpuEnableInterrupts();
    switch (ah) {
    case 0x00:
    case 0x10: {
        while (!KeyWaiting()) SimWaitForInterrupt();
        uint16_t key = bios.keys.front();
        bios.keys.pop_front();
        SyncKeyBuffer();
        ++bios.keyReads;
        SimNoteActivity();
        SetAx(r, ah == 0x00 ? OldKeyboardCode(key) : key);
        return true;
    }
    case 0x01:
    case 0x11:
        if (KeyWaiting()) {
            uint16_t key = bios.keys.front();
            SetAx(r, ah == 0x01 ? OldKeyboardCode(key) : key);
            r->flags &= (uint16_t)~CPU_ZERO;
            SimNoteActivity();
        } else {
            r->flags |= CPU_ZERO;
            SimIdlePoll();
        }
        return true;
    case 0x02:
    case 0x12:
        SetAl(r, Mem()[kBdaShiftFlags]);
        return true;
    case 0x05:
        if (bios.keys.size() >= kBiosKeyBuffer) {
            SetAl(r, 1);
        } else {
            bios.keys.push_back((uint16_t)r->ecx);
            SyncKeyBuffer();
            SetAl(r, 0);
        }
        return true;
    default:
        return false;
    }
}

bool Int15(CpuRegs* r) {
    switch (r->eax & 0xFFFF) {
    case 0x101A: ++bios.releases.dvBegin; return true;
    case 0x1000: ++bios.releases.dvPause; return true;
    case 0x1025: ++bios.releases.dvEnd; return true;
    default: return false;
    }
}

// Bit 0: display disabled (horizontal or vertical retrace); bit 3: vertical
// retrace. On the MDA at 3BAh bit 0 is the horizontal retrace.
uint8_t StatusNow() {
    uint64_t now = SimNowUs();
    uint64_t inFrame = now % kFrameUs;
    // Derived from the clock alone, so polling the port does not move the phase; time has to pass.
    // At 0 us the result is F0h, at 51 us F1h (end of a line), and at 15744 us F9h (vertical
    // retrace).
    bool vertical = inFrame >= kFrameUs - kVerticalRetraceUs;
    bool horizontal = now % kLineUs >= kLineUs - kHorizontalBlankUs;
    return (uint8_t)(0xF0 | (vertical ? 0x08 : 0) | ((vertical || horizontal) ? 0x01 : 0));
}

bool ColourAdapter() { return bios.adapter != SIM_ADAPTER_MDA; }

uint8_t ColourPortIn(uint16_t port) {
    if (!ColourAdapter()) return 0xFF;
    if (port == 0x3DA) return StatusNow();
    return 0xFF;
}

void ColourPortOut(uint16_t port, uint8_t value) {
    if (!ColourAdapter()) return;
    if (port == 0x3D8) {
        bios.cgaModePort = value;
        ++bios.cgaModeWrites;
    }
}

uint8_t MonoPortIn(uint16_t port) {
    if (ColourAdapter() || port != 0x3BA) return 0xFF;
    return StatusNow();
}

// The key word travels in the pointer value itself, so a scheduled key needs no storage and
// nothing has to be freed.
void PushKeyEvent(void* ctx) { SimKeyPush((uint16_t)(uintptr_t)ctx); }

}  // namespace

bool SimBiosVideo(CpuRegs* r) { return Int10(r); }
bool SimBiosSystem(CpuRegs* r) { return Int15(r); }
bool SimBiosKeyboard(CpuRegs* r) { return Int16(r); }

bool SimDesqviewDateTest(CpuRegs* r) {
    // CX and DX hold the letters DESQ, which is no valid date. Any other value returns false with
    // the registers untouched.
    if ((r->ecx & 0xFFFF) != 0x4445 || (r->edx & 0xFFFF) != 0x5351) return false;
    SetAl(r, bios.desqviewAnswer);
    return true;
}

uint8_t SimVideoPortIn(uint16_t port) { return port == 0x3BA ? MonoPortIn(port) : ColourPortIn(port); }
void SimVideoPortOut(uint16_t port, uint8_t value) { ColourPortOut(port, value); }

void SimBiosReset() {
    bios = Bios();
    bios.desqviewAnswer = 0xFF;
    SyncKeyBuffer();
    SimVideoSetAdapter(SIM_ADAPTER_VGA);
}

namespace {

// Scan codes of the US keyboard for the printable ASCII characters from 20h.
const uint8_t kScanOfAscii[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29};

}  // namespace

// ---- video --------------------------------------------------------------

void SimVideoSetAdapter(SimAdapter adapter) {
    bios.adapter = adapter;
    SetMode(adapter == SIM_ADAPTER_MDA ? 7 : 3);
}

void SimVideoSetCurrentMode(uint8_t mode) {
    RecordMode(mode);
    bios.cgaModePort = CgaModeSelectOf(mode);
}

uint8_t SimVideoMode() { return Mem()[kBdaMode]; }
uint32_t SimVideoModeSets() { return bios.modeSets; }
int SimVideoPage() { return Mem()[kBdaPage]; }
uint16_t SimVideoSegment() { return SegmentOf(SimVideoMode()); }

void SimVideoCursor(int* row, int* col) {
    *col = Mem()[kBdaCursorPos] + 1;
    *row = Mem()[kBdaCursorPos + 1] + 1;
}

void SimVideoCursorShape(uint8_t* start, uint8_t* end) {
    *start = Mem()[kBdaCursorStart];
    *end = Mem()[kBdaCursorEnd];
}

void SimVideoSetCursorShape(uint8_t start, uint8_t end) {
    Mem()[kBdaCursorStart] = start;
    Mem()[kBdaCursorEnd] = end;
}

void SimVideoTeletype(uint8_t ch) { Teletype(ch); }

uint8_t SimCgaModePort() { return bios.cgaModePort; }
uint32_t SimCgaModePortWrites() { return bios.cgaModeWrites; }

// Rows are taken as 160 bytes, that is 80 columns: row 2, column 3 lies at 160 + 4 = 164. Nothing
// is range-checked, so rows must be 1 to 25 and columns 1 to 80.
static const uint8_t* CellAt(int row, int col) {
    return Mem() + SimLinear(SimVideoSegment(), 0) + (row - 1) * 160 + (col - 1) * 2;
}

uint8_t SimScreenChar(int row, int col) { return CellAt(row, col)[0]; }
uint8_t SimScreenAttr(int row, int col) { return CellAt(row, col)[1]; }

std::string SimScreenRow(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += (char)SimScreenChar(row, c);
    return s;
}

std::string SimScreenAttrRow(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += (char)SimScreenAttr(row, c);
    return s;
}

std::string SimScreenText() {
    std::string all;
    for (int r = 1; r <= 25; ++r) {
        std::string row = SimScreenRow(r);
        // A blank row gives npos and contributes an empty line, so the text has 24 newlines
        // whatever the screen holds.
        size_t end = row.find_last_not_of(' ');
        all += end == std::string::npos ? std::string() : row.substr(0, end + 1);
        if (r < 25) all += '\n';
    }
    return all;
}

// ---- keyboard -----------------------------------------------------------

uint16_t SimAltKey(char letter) {
    // The three letter rows are joined, and scan codes run on within each. D is index 12, in the
    // row that starts at 10 with scan 1Eh, so its code is 1Eh + 2 = 20h and the result 2000h.
    static const char* const rows = "QWERTYUIOP" "ASDFGHJKL" "ZXCVBNM";
    static const uint8_t firstScan[3] = {0x10, 0x1E, 0x2C};
    static const int rowStart[4] = {0, 10, 19, 26};
    char up = (char)(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
    for (int row = 0; row < 3; ++row)
        for (int i = rowStart[row]; i < rowStart[row + 1]; ++i)
            if (rows[i] == up) return (uint16_t)((firstScan[row] + i - rowStart[row]) << 8);
    return 0;
}

uint16_t SimAsciiKey(uint8_t ch) {
    switch (ch) {
    case 27: return SIMKEY_ESC;
    case 13: return SIMKEY_ENTER;
    case 10: return 0x1C0A;  // Ctrl-Enter
    case 8: return SIMKEY_BACKSPACE;
    case 9: return SIMKEY_TAB;
    case 127: return 0x0E7F;
    default: break;
    }
    if (ch >= 0x20 && ch < 0x7F) return (uint16_t)((kScanOfAscii[ch - 0x20] << 8) | ch);
    // Ctrl-letters take the letter's scan code with the control code below it: 3 maps to C, giving
    // 2E03h. Codes 8, 9, 10 and 13 were handled in the switch as their own keys.
    if (ch >= 1 && ch <= 26) return (uint16_t)((SimAltKey((char)('A' + ch - 1)) & 0xFF00) | ch);
    return ch;  // typed on the numeric pad with Alt
}

void SimKeyPush(uint16_t biosKey) {
    TakeKeysTakenFromBuffer();
    bios.keys.push_back(biosKey);
    SyncKeyBuffer();
    SimNoteActivity();
    SimNoteBiosInterrupt();   // the keyboard's IRQ 1
}

void SimKeyPushText(const char* text) {
    // The cast keeps characters above 7Fh from turning into negative numbers.
    for (; *text; ++text) SimKeyPush(SimAsciiKey((uint8_t)*text));
}

void SimKeyPushAt(uint64_t atUs, uint16_t biosKey) {
    SimSchedule(atUs, PushKeyEvent, (void*)(uintptr_t)biosKey);
}

int SimKeysQueued() {
    TakeKeysTakenFromBuffer();
    return (int)bios.keys.size();
}
void SimKeyClear() {
    bios.keys.clear();
    SyncKeyBuffer();
}
uint32_t SimKeyReads() { return bios.keyReads; }

// ---- multitaskers ------------------------------------------

void SimSetDesqviewAnswer(uint8_t al) { bios.desqviewAnswer = al; }
SimReleaseCounts SimReleases() {
    SimReleaseCounts counts = bios.releases;
    counts.windowsIdle = SimWindowsReleases();
    return counts;
}
