// DoorContext, its load values, and the small helpers every drop-file
// reader shares: line reading, file opening, number and text conversion.
#include "door/door.h"

#include "door/start.h"
#include "platform/platform.h"
#include "platform/stream.h"

DoorStartupState DoorStartup;

static const char kMsgReadError[] = "\376 Error reading file: %s!\n\a\a";
static const char kMsgNotFound[] = "\376 ERROR: %s not found!\a\a\n";
static const char kMsgOpenError[] = "\376 ERROR opening file: %s!\a\a\n";

void DoorContextReset() {
    ResetToZero(&DoorContext, sizeof DoorContext);
    ResetToZero(&DoorStartup, sizeof DoorStartup);
    ResetToZero(&DoorReport, sizeof DoorReport);
    DoorContext.colorEnabled = 1;
    DoorContext.timeLimit = 60;
    DoorContext.nodeNumber = 1;
}

void DoorSaveArguments(int argc, char** argv) {
    DoorStartup.argc = argc;
    DoorStartup.argv = argv;
    DoorReport.programPath = argc > 0 ? argv[0] : 0;
    DoorReport.configName = argc > 1 ? argv[1] : 0;
}

int32_t DoorTextToLong(const char* text) {
    while (isspace((unsigned char)*text)) text++;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = (*text++ == '-');
    // Digits past the field's range hold it at its largest value: a wrapped
    // number would be some other, plausible value of the opposite sign.
    uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    uint32_t value = 0;
    while (isdigit((unsigned char)*text)) {
        uint32_t digit = (uint32_t)(*text++ - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10u + digit;
    }
    return (int32_t)(negative ? 0u - value : value);
}

int16_t DoorClamp16(int32_t value) {
    return (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

int16_t DoorTextToInt(const char* text) { return DoorClamp16(DoorTextToLong(text)); }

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

void DoorFailOnFile(const char* format) { DoorFailStart(format, DoorStartup.fileName); }

enum { FAIL_TEXT_SIZE = 512 };   // a drop file's full name and the message

// The console's line without its square, bells and line end.
static void WriteFailureText(Stream* log, const char* text) {
    if ((uint8_t)text[0] == 0xFE && text[1] == ' ') text += 2;
    for (; *text; text++)
        if (*text != '\a' && *text != '\r' && *text != '\n') StreamWrite(text, 1, 1, log);
}

static void LogFailure(const char* what, const char* text) {
    if (!DoorReport.failureLog) return;
    Stream* log = StreamOpen(DoorReport.failureLog, "a", SHARE_DENY_NONE);
    if (!log) return;   // nowhere to write: the console line is all there is
    DosDate date;
    DosTime time;
    DosGetDate(&date);
    DosGetTime(&time);
    StreamPrintf(log, "%02d-%02d-%04d %02d:%02d:%02d ", date.month, date.day, date.year, time.hour, time.minute,
                 time.second);
    // "node 3 (NODE3.CFG) could not start: ", or "NODE3.CFG could not
    // start: " before the drop file has given the node.
    char who[DOOR_TEXT_SIZE];
    DoorReportWho(who, sizeof who);
    StreamPuts(who, log);
    StreamPrintf(log, " %s: ", what);
    WriteFailureText(log, text);
    StreamPuts("\n", log);
    StreamClose(log);
}

void DoorFailV(const char* what, const char* format, va_list ap) {
    char text[FAIL_TEXT_SIZE];
    vsnprintf(text, sizeof text, format, ap);
    ConPuts(text);
    LogFailure(what, text);
    PlatExit(1);
}

void DoorFailStartV(const char* format, va_list ap) { DoorFailV("could not start", format, ap); }

void DoorFailStart(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    DoorFailStartV(format, ap);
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
    // A read DOS refused part-way leaves a line cut short: that is a failed
    // read too.
    if (!s || StreamEof(s) || !StreamReadLine(line, DOOR_LINE_SIZE, s) || StreamError(s))
        DoorFailOnFile(kMsgReadError);
    return line;
}
