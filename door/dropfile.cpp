// The drop-file readers. The six text layouts are described by tables of
// (line, conversion) and read by one loop; the PCB layout is binary.
#include "door/dropfile.h"

#include "door/door.h"
#include "door/startup.h"
#include "platform/stream.h"

namespace {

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

struct DropLine {
    uint8_t line;
    uint8_t conversion;
    const char* flagText;
};

struct DropLayout {
    const char* fileName;
    uint8_t lastLine;          // every line up to this one must be there
    uint8_t count;
    const DropLine* lines;     // in line order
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

#define LAYOUT(name, last, table) {name, last, sizeof table / sizeof table[0], table}
const DropLayout kGap = LAYOUT("DOOR.SYS", 36, kGapLines);
const DropLayout kRbbs = LAYOUT("DORINFO1.DEF", 12, kRbbsLines);
const DropLayout kWc = LAYOUT("CALLINFO.BBS", 35, kWcLines);
const DropLayout kSf = LAYOUT("SFDOORS.DAT", 24, kSfLines);
const DropLayout kWwiv = LAYOUT("CHAIN.TXT", 21, kWwivLines);
const DropLayout kTribbs = LAYOUT("TRIBBS.SYS", 19, kTribbsLines);

const int32_t kWcSpeeds[] = {2400, 300, 1200, 9600, 19200, 0};

void AppendName(const char* text) {
    char* name = DoorContext.callerName;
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

uint16_t Little16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// Reads size bytes at offset of the named file in dropFileDir, or ends the
// run when the file is missing, does not open or is too short.
void ReadPcbBlock(const char* name, int32_t offset, uint8_t* buffer, uint16_t size) {
    Stream* s = DoorOpenDropFile(name, "rb");
    if (offset < 0 || StreamSeek(s, offset, STREAM_SEEK_SET) != 0 ||
        StreamRead(buffer, 1, size, s) != size)
        DoorFailOnFile(kMsgReadError);
    DoorCloseDropFile();
}

}  // namespace

void TrimSpaces(char* out, int outSize, const uint8_t* field, int fieldSize) {
    int n = 0;
    for (int i = 0; i < fieldSize && n < outSize - 1; i++) {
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
    ReadPcbBlock("PCBOARD.SYS", 0, sys, PCB_SYS_SIZE);
    DoorContext.comPort = (int16_t)(sys[125] - '0');
    DoorStartup.portFileName = "PCBOARD.SYS";
    int32_t record = Little16(sys + PCB_USER_NUMBER_AT);
    ReadPcbBlock("USERS", (record - 1) * PCB_USER_SIZE, user, PCB_USER_SIZE);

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
    static const char* const kTypes[] = {"GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS", "WWIV"};
    static void (*const kReaders[])() = {ReadGapDropFile, ReadPcbDropFile, ReadSfDropFile,
                                         ReadRbbsDropFile, ReadWcDropFile, ReadTribbsDropFile,
                                         ReadWwivDropFile};
    for (unsigned i = 0; i < sizeof kTypes / sizeof kTypes[0]; i++)
        if (strcmp(bbsType, kTypes[i]) == 0) {
            kReaders[i]();
            return true;
        }
    return false;
}
