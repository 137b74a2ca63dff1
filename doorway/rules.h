// Access rules ("VRLAUSER.DAT"), the chat policy and the refusal with its
// log ("VRLAERR.LOG"), both in the door's current directory.
#ifndef DOORWAY_RULES_H
#define DOORWAY_RULES_H

#include "platform/libc.h"
#include "platform/stream.h"

extern const char kRulesFileName[];    // "VRLAUSER.DAT"
extern const char kRefusalLogName[];   // "VRLAERR.LOG"

// Whole hours, both ends inside: 9 to 17 allows 9:00 to 17:59. Start above
// end runs over midnight; start equal to end never allows.
struct ChatWindowRecord {
    int16_t start;
    int16_t end;
};
extern ChatWindowRecord ChatWindow;

// The load values: the window 0 to 23, no rules file open (an open one is
// forgotten, not closed), nothing being parsed.
void RulesReset();

// Creates a missing rules file empty, then opens it deny-none. Problems are
// reported as configuration problems (DW_QUIT).
void OpenAccessRules();
Stream* AccessRulesStream();   // 0 when not open
void CloseAccessRules();

// Reads rule lines up to the end of file or the first empty line and sets
// ChatWindow from the last line that applies to the caller.
void ParseAccessRules();
// One rule line, as ParseAccessRules reads it: applies it to ChatWindow when
// it is the caller's, reports it when it is malformed.
void ApplyAccessRule(const char* line);
// The hour part of the line being applied (after its "=" or ",").
void ParseHourRange();

// DW_MAY_CHAT or DW_REFUSED from nodesInUse, nodesInUseForFull, the check
// time's hour and ChatWindow.
void DecideChatPolicy();

// The six values of the refusal's hour text: "chat %s %d%s and%s %d%s."
struct RefusalHours {
    const char* firstWord;    // "between" or "after"
    int startHour;            // 1 to 12
    const char* startSuffix;  // "AM" or "PM"
    const char* secondWord;   // "" or " before"
    int endHour;
    const char* endSuffix;
};
void RefusalHoursOf(int16_t start, int16_t end, RefusalHours* out);

void ShowRefusal();
// Appends one line to the refusal log; a log that does not open loses the
// line silently.
void LogRefusal(const char* format, ...);

#endif
