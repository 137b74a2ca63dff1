// The door kit's calls for a program built on it: start-up, which fills
// DoorContext (door/context.h) from the command line, the first five
// configuration lines and the drop file (or a local logon at the console);
// the conversions it shares; the failure report of a run past start-up;
// and the kit's reset.
#ifndef DOOR_DOOR_H
#define DOOR_DOOR_H

#include "door/context.h"
#include "platform/libc.h"

// Brings up the door: multitasker, local screen, configuration and drop
// file (or local logon), serial port, exit routine, start time, cleared
// screen and status line. Returns only on success; every failure prints one
// line on standard output and exits with code 1. Upper-cases argv[1] and
// argv[2] in place.
void DoorStart(int argc, char** argv);

// Reads the DOS time of day into startHour, startMinute and startSecond.
void DoorMarkStartTime();

// The usual text-to-integer conversion: leading blanks, an optional sign,
// digits up to the first non-digit; no digits give 0. A number beyond the
// field's range gives the field's largest (or smallest) value.
int32_t DoorTextToLong(const char* text);
int16_t DoorTextToInt(const char* text);
int16_t DoorClamp16(int32_t value);

// nodeNumber from a drop file's or the command line's text, and the
// number as written for the reports (DoorNodeAsGiven).
void DoorTakeNode(const char* text);

// Copies text into a DOOR_TEXT_SIZE field, cut to 80 characters.
void DoorCopyText(char* field, const char* text);

// Puts DoorContext and the start-up's working storage back to their load
// values (the state before DoorStart).
void DoorContextReset();

// A failure after start-up: reported as start-up's failures are (its line on
// standard output, the same line in DoorReport.failureLog with the date,
// time, configuration file and node; exit code 1), with what was going on
// in place of "could not start" ("stopped while paging").
[[noreturn]] void DoorFailV(const char* what, const char* format, va_list ap);
// The same line on standard output and in the log, and the run goes on.
void DoorReportV(const char* what, const char* format, va_list ap);

// Appends a failure's line to DoorReport.failureLog (when set) without
// ending the run: the date and time, who (DoorReportWho), what, and the
// text without its square, bells and line ends.
void DoorLogLine(const char* what, const char* text);

// Every layer of the door kit, platform/ included, back at its load values:
// what a program built on the kit calls from its ProgramReset.
void KitReset();

#endif
