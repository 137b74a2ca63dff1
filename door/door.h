// Door start-up: the caller's state for the whole run, and what builds it
// from the command line, the first five configuration lines and the drop
// file (or a local logon at the console).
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

// Every layer of the door kit, platform/ included, back at its load values:
// what a program built on the kit calls from its ProgramReset.
void KitReset();

#endif
