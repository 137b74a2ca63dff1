// DoorContext, its load values, and the small helpers every drop-file
// reader shares: line reading, file opening, number and text conversion.
#include "door/door.h"

#include "door/start.h"
#include "platform/platform.h"
#include "platform/stream.h"

DoorContextRecord DoorContext;
DoorStartupState DoorStartup;

static const char kMsgReadError[] = "\376 Error reading file: %s!\n\a\a";
static const char kMsgNotFound[] = "\376 ERROR: %s not found!\a\a\n";
static const char kMsgOpenError[] = "\376 ERROR opening file: %s!\a\a\n";

void DoorContextReset() {
    memset(&DoorContext, 0, sizeof DoorContext);
    DoorContext.colorEnabled = 1;
    DoorContext.timeLimit = 60;
    DoorContext.nodeNumber = 1;
    memset(&DoorStartup, 0, sizeof DoorStartup);
}

// Static initialisation gives zeroes; the three non-zero load values are
// set before anything of the door runs.
static struct DoorContextLoader {
    DoorContextLoader() { DoorContextReset(); }
} doorContextLoader;

void DoorSaveArguments(int argc, char** argv) {
    DoorStartup.argc = argc;
    DoorStartup.argv = argv;
}

int32_t DoorTextToLong(const char* text) {
    while (isspace((unsigned char)*text)) text++;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = (*text++ == '-');
    // Unsigned arithmetic so that overlong digit strings wrap instead of
    // overflowing.
    uint32_t value = 0;
    while (isdigit((unsigned char)*text)) value = value * 10u + (uint32_t)(*text++ - '0');
    return (int32_t)(negative ? 0u - value : value);
}

int16_t DoorTextToInt(const char* text) {
    return (int16_t)(uint16_t)DoorTextToLong(text);
}

int16_t DoorNumberFromFourth(const char* line) {
    return strlen(line) < 4 ? 0 : DoorTextToInt(line + 3);
}

void DoorCopyText(char* field, const char* text) {
    size_t n = strlen(text);
    if (n > DOOR_TEXT_SIZE - 1) n = DOOR_TEXT_SIZE - 1;
    memcpy(field, text, n);
    field[n] = 0;
}

bool FileExists(const char* path) { return DosFileExists(path); }

void DoorMarkStartTime() {
    DosTime now;
    DosGetTime(&now);
    DoorContext.startHour = now.hour;
    DoorContext.startMinute = now.minute;
    DoorContext.startSecond = now.second;
}

void DoorFailOnFile(const char* format) {
    ConPrintf(format, DoorStartup.fileName);
    PlatExit(1);
}

static void SetFileName(const char* dir, const char* name) {
    DoorStartup.fileName[0] = 0;
    strncat(DoorStartup.fileName, dir, DOOR_NAME_SIZE - 1);
    strncat(DoorStartup.fileName, name, DOOR_NAME_SIZE - 1 - strlen(DoorStartup.fileName));
}

Stream* DoorOpenDropFile(const char* name, const char* mode) {
    SetFileName(DoorContext.dropFileDir, name);
    if (!FileExists(DoorStartup.fileName)) DoorFailOnFile(kMsgNotFound);
    DoorStartup.stream = StreamOpen(DoorStartup.fileName, mode, SHARE_DENY_NONE);
    if (!DoorStartup.stream) DoorFailOnFile(kMsgOpenError);
    return DoorStartup.stream;
}

void DoorCloseDropFile() {
    if (DoorStartup.stream) StreamClose(DoorStartup.stream);
    DoorStartup.stream = 0;
}

char* ReadDropLine() {
    Stream* s = DoorStartup.stream;
    char* line = DoorStartup.line;
    // A read DOS refused part-way leaves a line cut short, whose rest would
    // come back as the next line: that is a failed read too.
    if (!s || StreamEof(s) || !StreamGets(line, DOOR_LINE_SIZE, s) || StreamError(s))
        DoorFailOnFile(kMsgReadError);
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
    return line;
}
