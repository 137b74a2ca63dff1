// Access rules, the chat policy, and the refusal with its log line.
#include "doorway/rules.h"

#include "doorway/config.h"
#include "doorway/entry.h"
#include "door/door.h"
#include "hostdata/share.h"
#include "platform/dosserv.h"
#include "platform/platform.h"
#include "terminal/output.h"

const char kRulesFileName[] = "VRLAUSER.DAT";
const char kRefusalLogName[] = "VRLAERR.LOG";

ChatWindowRecord ChatWindow;

static Stream* rulesStream;

// The rule line being applied: the line as read (for reports) and a work
// copy ending in an end mark, consumed field by field.
static const char kEndMark[] = "\x01";
static struct {
    const char* line;
    char copy[DW_LINE_SIZE + 1];
    char* at;
} scan;

void RulesReset() {
    ResetToZero(&rulesStream, sizeof rulesStream);
    ResetToZero(&scan, sizeof scan);
    ChatWindow.start = 0;
    ChatWindow.end = 23;
}

Stream* AccessRulesStream() { return rulesStream; }

void CloseAccessRules() {
    if (rulesStream) StreamClose(rulesStream);
    rulesStream = 0;
}

void OpenAccessRules() {
    // Append mode creates the file without ever emptying one that another
    // node created in the meantime; while other nodes starting at the same
    // moment keep it busy, it is tried again as every shared open is.
    if (!DosFileExists(kRulesFileName)) {
        Stream* created = SharedOpen(kRulesFileName, "ab", SHARE_DENY_NONE);
        if (!created) {
            ReportConfigProblem("Cannot create user file.\n");
            return;
        }
        StreamClose(created);
    }
    rulesStream = SharedOpen(kRulesFileName, "rb+", SHARE_DENY_NONE);
    if (!rulesStream) ReportConfigProblem("Cannot open user data file %s.\n", kRulesFileName);
}

// The next field: skips separator characters at the current place, runs up
// to the next separator (used up) or the end of the copy. 0 when only
// separators are left.
static char* NextField(const char* separators) {
    while (*scan.at && strchr(separators, *scan.at)) scan.at++;
    if (!*scan.at) return 0;
    char* field = scan.at;
    while (*scan.at && !strchr(separators, *scan.at)) scan.at++;
    if (*scan.at) *scan.at++ = '\0';
    return field;
}

static bool RestHolds(char c) { return strchr(scan.at, c) != 0; }

static void ReportLine(const char* format) { ReportConfigProblem(format, scan.line); }

static bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The length of text without the blanks and tabs at its end.
static size_t TrimmedLength(const char* text) {
    size_t n = strlen(text);
    while (n > 0 && IsBlankOrTab(text[n - 1])) n--;
    return n;
}

static const char* SkipBlanks(const char* text) {
    while (IsBlankOrTab(*text)) text++;
    return text;
}

// Blanks and tabs around either name do not count: "CAROL WHITE =3-3" is
// Carol White's rule, and so is it for a drop file that writes her name
// with a blank after it. A key of blanks alone names nobody.
static bool SameNameIgnoringCase(const char* a, const char* b) {
    a = SkipBlanks(a);
    b = SkipBlanks(b);
    size_t n = TrimmedLength(a);
    if (n == 0 || n != TrimmedLength(b)) return false;
    for (size_t i = 0; i < n; i++)
        if (toupper((uint8_t)a[i]) != toupper((uint8_t)b[i])) return false;
    return true;
}

static bool IsLevelKey(const char* key) {
    static const char kLevel[] = "LEVEL";
    for (int i = 0; i < 5; i++)
        if (toupper((uint8_t)key[i]) != kLevel[i]) return false;
    return true;
}

// Blanks, a hyphen, then a digit: the start hour is a negative number. The
// hyphen is used up so that the start field holds its digits.
static bool StartsNegative() {
    char* at = scan.at;
    while (*at == ' ' || *at == '\t') at++;
    if (at[0] != '-' || !isdigit((unsigned char)at[1])) return false;
    scan.at = at + 1;
    return true;
}

void ParseHourRange() {
    if (!RestHolds('-')) {
        ReportLine("Hyphen missing in line: \"%s\".\n");
        return;
    }
    // The hyphen between the hours is a separator, but one written before
    // the start hour's digits is its sign: "-1-5" starts at hour -1.
    bool negativeStart = StartsNegative();
    char* start = NextField("-");
    char* end = NextField(kEndMark);
    if (!start || !end) {
        ReportLine("Terminator missing in line: \"%s\".\n");
        return;
    }
    int16_t startHour = DoorTextToInt(start);
    if (negativeStart) startHour = (int16_t)-startHour;
    int16_t endHour = DoorTextToInt(end);
    if (startHour < 0 || startHour > 23 || endHour < 0 || endHour > 23) {
        ReportLine("Invalid hours in line: \"%s\".\n");
        return;
    }
    ChatWindow.start = startHour;
    ChatWindow.end = endHour;
}

void ApplyAccessRule(const char* line) {
    scan.line = line;
    // The end mark must survive: a line longer than the copy is cut before it.
    size_t length = strlen(line);
    if (length > sizeof scan.copy - 2) length = sizeof scan.copy - 2;
    memcpy(scan.copy, line, length);
    scan.copy[length] = kEndMark[0];
    scan.copy[length + 1] = '\0';
    scan.at = scan.copy;
    if (!strchr(line, '=')) {
        ReportLine("Equal sign missing in line: \"%s\".\n");
        return;
    }
    char* key = NextField("=");
    if (!key) return;   // nothing but equal signs: no rule, nobody's line
    if (IsLevelKey(SkipBlanks(key))) {
        if (!RestHolds(',')) {
            ReportLine("Comma missing in security-level line: \"%s\".\n");
            return;
        }
        char* level = NextField(",");
        if (level && DoorTextToInt(level) == DoorContext.securityLevel) ParseHourRange();
        return;
    }
    if (SameNameIgnoringCase(key, DoorContext.callerName)) ParseHourRange();
}

void ParseAccessRules() {
    ChatWindow.start = 0;
    ChatWindow.end = 23;
    if (!rulesStream) return;
    char line[DW_LINE_SIZE];
    for (;;) {
        ReadConfigLine(rulesStream, sizeof line, line, 0);
        // Rules that cannot be read are not "no rules": whoever they keep
        // from chatting would be let in.
        if (StreamError(rulesStream)) {
            ReportConfigProblem("Cannot read user data file %s.\n", kRulesFileName);
            return;
        }
        if (!line[0]) return;
        ApplyAccessRule(line);
    }
}

void DecideChatPolicy() {
    bool allowed = true;
    if (DoorwayConfig.nodesInUse >= DoorwayConfig.nodesInUseForFull) {
        int h = DoorwayConfig.checkTime.time.hour;
        if (ChatWindow.start < ChatWindow.end)
            allowed = ChatWindow.start <= h && h <= ChatWindow.end;
        else if (ChatWindow.start == ChatWindow.end)
            allowed = false;
        else
            allowed = h >= ChatWindow.start || h <= ChatWindow.end;
    }
    DoorwayState = allowed ? DW_MAY_CHAT : DW_REFUSED;
}

static int TwelveHour(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }
static const char* HourSuffix(int hour) { return hour >= 12 ? "PM" : "AM"; }

void RefusalHoursOf(int16_t start, int16_t end, RefusalHours* out) {
    bool overMidnight = start > end;
    out->firstWord = overMidnight ? "after" : "between";
    out->startHour = TwelveHour(start);
    out->startSuffix = HourSuffix(start);
    out->secondWord = overMidnight ? " before" : "";
    out->endHour = TwelveHour(end);
    out->endSuffix = HourSuffix(end);
}

void ShowRefusal() {
    DoorSetColor(4, 8);
    DoorPuts("\nI am sorry, but you are not allowed to chat at this time.\nYou may ");
    if (ChatWindow.start == ChatWindow.end) {
        DoorSetColor(0, 4);
        DoorPuts("NEVER");
        DoorSetColor(4, 8);
        DoorPuts(" chat at your current security level.\n");
        LogRefusal("%s could not chat: NEVER; %d in use, %d if full.\n", DoorContext.callerName,
                   DoorwayConfig.nodesInUse, DoorwayConfig.nodesInUseForFull);
        return;
    }
    RefusalHours h;
    RefusalHoursOf(ChatWindow.start, ChatWindow.end, &h);
    DoorPrintf("chat %s %d%s and%s %d%s.\n", h.firstWord, h.startHour, h.startSuffix,
               h.secondWord, h.endHour, h.endSuffix);
    LogRefusal("%s could not chat: hours %s %d%s and%s %d%s; %d in use, %d if full.\n",
               DoorContext.callerName, h.firstWord, h.startHour, h.startSuffix, h.secondWord,
               h.endHour, h.endSuffix, DoorwayConfig.nodesInUse, DoorwayConfig.nodesInUseForFull);
}

void LogRefusal(const char* format, ...) {
    Stream* log = OpenShared(kRefusalLogName, OPEN_APPEND, SHARE_DENY_NONE);
    if (!log) return;
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    StreamPuts(line, log);
    StreamClose(log);
}
