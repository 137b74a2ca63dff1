// The drop-file readers. The text layouts are described by tables of
// (line, conversion) and read by one loop; the PCB layout is binary.
#include "door/dropfile.h"

#include "door/door.h"
#include "door/startup.h"
#include "platform/stream.h"

namespace {

// Fills DoorContext from the drop file that a BBS leaves for the caller. ReadDropFileOfType picks
// a reader by keyword. A text reader hands its table to ReadTextLayout, which pulls lines in
// sequence and passes the wanted ones to Convert, while the PCB reader picks bytes at fixed
// offsets out of two blocks. They share the single stream and file name in DoorStartup, so one
// file must be closed before the next is opened. No reader reports failure to its caller: a file
// that can't be read ends the run.
enum DropConversion {
    DC_PORT_FROM_FOURTH,   // comPort from "COMn"
    DC_PORT,
    DC_BAUD,
    DC_BAUD_IF_PORT,       // baudRate, but 0 when comPort is 0
    DC_WC_SPEED_CODE,
    DC_NODE,
    DC_NAME,
    DC_FIRST_NAME,
    DC_LAST_NAME,          // appended after a blank, when there is one
    DC_SECURITY,
    DC_MINUTES,
    DC_SECONDS,            // timeLimit from seconds (32-bit: 12 hours is 43200)
    DC_COLOR_FLAG          // colorEnabled = the line equals the flag text
};

// flagText is read by DC_COLOR_FLAG alone; the other rows leave it 0.
struct DropLine {
    uint8_t line;
    uint8_t conversion;
    const char* flagText;
};

// Packed: the padding of six layouts is a dozen bytes of the data segment.
struct __attribute__((packed)) DropLayout {
    const char* fileName;
    const DropLine* lines;     // in line order
    uint8_t lastLine;          // every line up to this one must be there
    uint8_t count;
};

const DropLine kGapLines[] = {
    {1, DC_PORT_FROM_FOURTH, 0}, {2, DC_BAUD_IF_PORT, 0}, {4, DC_NODE, 0},
    {10, DC_NAME, 0}, {15, DC_SECURITY, 0}, {19, DC_MINUTES, 0},
    {20, DC_COLOR_FLAG, "GR"}};
const DropLine kRbbsLines[] = {
    {4, DC_PORT_FROM_FOURTH, 0}, {5, DC_BAUD, 0}, {7, DC_FIRST_NAME, 0},
    {8, DC_LAST_NAME, 0}, {10, DC_COLOR_FLAG, "1"}, {11, DC_SECURITY, 0},
    {12, DC_MINUTES, 0}};
const DropLine kWcLines[] = {
    {1, DC_NAME, 0}, {2, DC_WC_SPEED_CODE, 0}, {4, DC_SECURITY, 0},
    {5, DC_MINUTES, 0}, {6, DC_COLOR_FLAG, "COLOR"}, {29, DC_PORT_FROM_FOURTH, 0},
    {35, DC_NODE, 0}};
const DropLine kSfLines[] = {
    {2, DC_NAME, 0}, {5, DC_BAUD, 0}, {6, DC_PORT, 0}, {7, DC_MINUTES, 0},
    {10, DC_COLOR_FLAG, "TRUE"}, {11, DC_SECURITY, 0}, {24, DC_NODE, 0}};
const DropLine kWwivLines[] = {
    {3, DC_NAME, 0}, {11, DC_SECURITY, 0}, {14, DC_COLOR_FLAG, "1"},
    {16, DC_SECONDS, 0}, {20, DC_BAUD, 0}, {21, DC_PORT, 0}};
const DropLine kTribbsLines[] = {
    {2, DC_NAME, 0}, {4, DC_SECURITY, 0}, {6, DC_COLOR_FLAG, "Y"},
    {7, DC_MINUTES, 0}, {11, DC_NODE, 0}, {12, DC_PORT, 0}, {13, DC_BAUD, 0}};

// The file and its line count come from the layout's row of kDropLayouts.
#define LAYOUT(id, table) \
    {kDropLayouts[id].file, table, kDropLayouts[id].lines, sizeof table / sizeof table[0]}
const DropLayout kGap = LAYOUT(DROP_GAP, kGapLines);
const DropLayout kRbbs = LAYOUT(DROP_RBBS, kRbbsLines);
const DropLayout kWc = LAYOUT(DROP_WC, kWcLines);
const DropLayout kSf = LAYOUT(DROP_SF, kSfLines);
const DropLayout kWwiv = LAYOUT(DROP_WWIV, kWwivLines);
const DropLayout kTribbs = LAYOUT(DROP_TRIBBS, kTribbsLines);

const int32_t kWcSpeeds[] = {2400, 300, 1200, 9600, 19200, 0};

void AppendName(const char* text) {
    char* name = DoorContext.callerName;
    // strncat writes its NUL beyond the count, hence the extra 1 taken off. A full field gives a
    // count of 0 and stays unchanged.
    strncat(name, text, DOOR_TEXT_SIZE - 1 - strlen(name));
}

void Convert(const DropLine& rule, const char* text) {
    DoorContextRecord& c = DoorContext;
    switch (rule.conversion) {
    case DC_PORT_FROM_FOURTH: c.comPort = DoorNumberFromFourth(text); break;
    case DC_PORT: c.comPort = DoorTextToInt(text); break;
    case DC_BAUD: c.baudRate = DoorTakeRate(text); break;
    case DC_BAUD_IF_PORT: c.baudRate = c.comPort == 0 ? 0 : DoorTakeRate(text); break;
    case DC_WC_SPEED_CODE: {
        int16_t code = DoorClamp16(DoorTakeRate(text));
        if (code >= 0 && code < (int16_t)(sizeof kWcSpeeds / sizeof kWcSpeeds[0]))
            c.baudRate = kWcSpeeds[code];
        break;
    }
    case DC_NODE: DoorTakeNode(text); break;
    case DC_NAME:
    case DC_FIRST_NAME: DoorCopyText(c.callerName, text); break;
    case DC_LAST_NAME:
        if (*text) {
            AppendName(" ");
            AppendName(text);
        }
        break;
    case DC_SECURITY: c.securityLevel = DoorTextToInt(text); break;
    case DC_MINUTES: c.timeLimit = DoorTextToInt(text); break;
    case DC_SECONDS: c.timeLimit = DoorClamp16(DoorTextToLong(text) / 60); break;
    case DC_COLOR_FLAG: c.colorEnabled = strcmp(text, rule.flagText) == 0; break;
    }
}

void ReadTextLayout(const DropLayout& layout) {
    DoorOpenDropFile(layout.fileName, "r");
    int next = 0;
    for (int lineNo = 1; lineNo <= layout.lastLine; lineNo++) {
        const char* text = ReadDropLine();
        while (next < layout.count && layout.lines[next].line == lineNo)
            Convert(layout.lines[next++], text);
    }
    DoorCloseDropFile();
    DoorStartup.portFileName = layout.fileName;
    DoorRefuseRateWithoutNumber(layout.fileName);
}

const char kMsgReadError[] = "\376 Error reading file: %s!\n\a\a";

enum { PCB_SYS_SIZE = 128, PCB_USER_SIZE = 400, PCB_USER_NUMBER_AT = 23 };

// Low byte first: 0x2C, 0x01 gives 300.
uint16_t Little16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// Reads size bytes at offset of the named file in dropFileDir, or ends the
// run when the file is missing, does not open or is too short.
void ReadPcbBlock(const char* name, int32_t offset, uint8_t* buffer, uint16_t size) {
    Stream* s = DoorOpenDropFile(name, "rb");
    // A record number of 0 makes the offset -400, which is refused here before any seek.
    if (offset < 0 || StreamSeek(s, offset, STREAM_SEEK_SET) != 0 ||
        StreamRead(buffer, 1, size, s) != size)
        DoorFailOnFile(kMsgReadError);
    DoorCloseDropFile();
}

}  // namespace

void TrimSpaces(char* out, int outSize, const uint8_t* field, int fieldSize) {
    int n = 0;
    for (int i = 0; i < fieldSize && n < outSize - 1; i++) {
        // NULs are skipped wherever they stand, not taken as the end: blank, 'A', NUL, 'B', blank
        // gives "AB".
        if (field[i] == 0 || (field[i] == ' ' && n == 0)) continue;
        out[n++] = (char)field[i];
    }
    while (n > 1 && out[n - 1] == ' ') n--;
    out[n] = 0;
}

void ReadGapDropFile() { ReadTextLayout(kGap); }
void ReadRbbsDropFile() { ReadTextLayout(kRbbs); }
void ReadWcDropFile() { ReadTextLayout(kWc); }
void ReadSfDropFile() { ReadTextLayout(kSf); }
void ReadWwivDropFile() { ReadTextLayout(kWwiv); }
void ReadTribbsDropFile() { ReadTextLayout(kTribbs); }

// The first record of USERS is the sysop's; the caller's record number is
// in PCBOARD.SYS.
void ReadPcbDropFile() {
    uint8_t sys[PCB_SYS_SIZE];
    uint8_t user[PCB_USER_SIZE];
    ReadPcbBlock(kDropLayouts[DROP_PCB].file, 0, sys, PCB_SYS_SIZE);
    DoorContext.comPort = (int16_t)(sys[125] - '0');
    DoorStartup.portFileName = kDropLayouts[DROP_PCB].file;
    int32_t record = Little16(sys + PCB_USER_NUMBER_AT);
    ReadPcbBlock(kDropLayouts[DROP_PCB].secondFile, (record - 1) * PCB_USER_SIZE, user, PCB_USER_SIZE);

    DoorContextRecord& c = DoorContext;
    char text[DOOR_TEXT_SIZE];
    c.colorEnabled = sys[11] == 'Y';
    TrimSpaces(text, sizeof text, sys + 18, 5);
    c.baudRate = DoorTakeRate(text);
    DoorRefuseRateWithoutNumber("PCBOARD.SYS");
    TrimSpaces(c.callerName, DOOR_TEXT_SIZE, sys + 84, 25);
    c.timeLimit = (int16_t)Little16(sys + 109);
    c.nodeNumber = (int8_t)sys[111];
    c.securityLevel = user[107];
}

bool ReadDropFileOfType(const char* bbsType) {
    // Two of the table's columns, not the table itself: the door needs
    // neither the file names nor the line counts here. The keywords are one
    // text, each ending in its NUL.
#define KEYWORD(keyword, name, file, second, lines) #keyword "\0"
#define READER(keyword, name, file, second, lines) Read##name##DropFile,
    static const char kTypes[] = DOOR_DROP_LAYOUTS(KEYWORD);
    static void (*const kReaders[DROP_LAYOUT_COUNT])() = {DOOR_DROP_LAYOUTS(READER)};
#undef KEYWORD
#undef READER
    const char* type = kTypes;
    for (unsigned i = 0; i < DROP_LAYOUT_COUNT; i++, type += strlen(type) + 1)
        if (strcmp(bbsType, type) == 0) {
            kReaders[i]();
            return true;
        }
    return false;
}
