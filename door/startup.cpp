// The start-up's working storage and what every drop-file reader shares:
// the drop file's opening and line reading, and the failures that end a
// start (and a run) with one line on the console and in the log.
#include "door/startup.h"

#include "door/door.h"
#include "platform/dosserv.h"
#include "platform/platform.h"
#include "platform/stream.h"

DoorStartupState DoorStartup;

static const char kMsgReadError[] = "\376 Error reading file: %s!\n\a\a";
static const char kMsgNotFound[] = "\376 ERROR: %s not found!\a\a\n";
static const char kMsgOpenError[] = "\376 ERROR opening file: %s!\a\a\n";

void DoorSaveArguments(int argc, char** argv) {
    DoorStartup.argc = argc;
    DoorStartup.argv = argv;
    DoorReport.programPath = argc > 0 ? argv[0] : 0;
    DoorReport.configName = argc > 1 ? argv[1] : 0;
}

int16_t DoorNumberFromFourth(const char* line) {
    return strlen(line) < 4 ? 0 : DoorTextToInt(line + 3);
}

// A rate is a number (a 0 written as such), or the word "Local" that some
// BBSes write for a local logon (an explicit local caller, as 0 is).
int32_t DoorTakeRate(const char* text) {
    int32_t rate = DoorTextToLong(text);
    while (isspace((unsigned char)*text)) text++;
    int i = 0;
    while (i < 5 && toupper((unsigned char)text[i]) == "LOCAL"[i]) i++;
    DoorStartup.rateWithoutNumber = rate == 0 && *text != '0' && i < 5;
    return rate;
}

void DoorRefuseRateWithoutNumber(const char* fileName) {
    if (!DoorStartup.rateWithoutNumber || DoorContext.comPort == 0) return;
    DoorFailStart("\376 ERROR: The rate for port %d in %s%s is not a number!\a\a\n", DoorContext.comPort,
                  DoorContext.dropFileDir, fileName);
}

void DoorFailOnFile(const char* format) { DoorFailStart(format, DoorStartup.fileName); }

enum { FAIL_TEXT_SIZE = 512 };   // a drop file's full name and the message

// The console's line without its square, bells and line end.
static void WriteFailureText(Stream* log, const char* text) {
    if ((uint8_t)text[0] == 0xFE && text[1] == ' ') text += 2;
    for (; *text; text++)
        if (*text != '\a' && *text != '\r' && *text != '\n') StreamWrite(text, 1, 1, log);
}

void DoorLogLine(const char* what, const char* text) {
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

void DoorReportV(const char* what, const char* format, va_list ap) {
    char text[FAIL_TEXT_SIZE];
    vsnprintf(text, sizeof text, format, ap);
    ConPuts(text);
    DoorLogLine(what, text);
}

void DoorFailV(const char* what, const char* format, va_list ap) {
    DoorReportV(what, format, ap);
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
    if (!DosFileExists(DoorStartup.fileName)) DoorFailOnFile(kMsgNotFound);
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
