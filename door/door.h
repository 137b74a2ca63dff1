// Door start-up: the caller's state for the whole run, and what builds it
// from the command line, the first five configuration lines and the drop
// file (or a local logon at the console).
#ifndef DOOR_DOOR_H
#define DOOR_DOOR_H

#include "platform/libc.h"

enum { DOOR_TEXT_SIZE = 81 };   // 80 characters and the NUL

// The door's state for this call. One instance, DoorContext, read by every
// layer. Text fields always hold a NUL within their 81 bytes: longer input
// is cut to 80 characters.
struct DoorContextRecord {
    char callerName[DOOR_TEXT_SIZE];
    char programTitle[DOOR_TEXT_SIZE];
    int16_t colorEnabled;     // 0: no colour sequences at all
    int16_t securityLevel;
    int16_t timeLimit;        // minutes from the start time
    int16_t nodeNumber;
    int32_t baudRate;         // caller's speed; 0 = local caller, no port output
    int32_t lockedBaudRate;   // not 0: the port runs at this speed instead
    int16_t comPort;          // 1 to 4 open a port; a FOSSIL driver may serve more
    char dropFileDir[DOOR_TEXT_SIZE];  // upper case, ends in a backslash
    int16_t startHour;        // DOS time of day when start-up finished
    int16_t startMinute;
    int16_t startSecond;
};

extern DoorContextRecord DoorContext;

// Brings up the door: multitasker, local screen, configuration and drop
// file (or local logon), serial port, exit routine, start time, cleared
// screen and status line. Returns only on success; every failure prints one
// line on standard output and exits with code 1. Upper-cases argv[1] and
// argv[2] in place.
void DoorStart(int argc, char** argv);

// Configuration lines 1 to 5, then the drop file or the local logon.
void ReadKitConfig();

// The next line of the stream being read, without its line end, in a
// buffer valid until the next call: 255 characters at most, the rest of a
// longer line skipped; a Ctrl-Z ends the file. A missing line prints the
// read error for the file being read and exits with code 1.
char* ReadDropLine();

bool FileExists(const char* path);

// True after a local logon ("LOCAL" after the configuration file name).
bool DoorIsLocalLogon();

// Reads the DOS time of day into startHour, startMinute and startSecond.
void DoorMarkStartTime();

// The usual text-to-integer conversion: leading blanks, an optional sign,
// digits up to the first non-digit; no digits give 0. A number beyond the
// field's range gives the field's largest (or smallest) value.
int32_t DoorTextToLong(const char* text);
int16_t DoorTextToInt(const char* text);
int16_t DoorClamp16(int32_t value);

// A caller on a serial line; a local logon has baud rate 0.
inline bool CallerConnected() { return DoorContext.baudRate != 0; }

// Copies text into a DOOR_TEXT_SIZE field, cut to 80 characters.
void DoorCopyText(char* field, const char* text);

// Puts DoorContext and the start-up's working storage back to their load
// values (the state before DoorStart).
void DoorContextReset();

// Every layer of the door kit, platform/ included, back at its load values:
// what a program built on the kit calls from its ProgramReset.
void KitReset();

#endif
