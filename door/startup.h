// Working storage shared by door start-up and the drop-file readers: the
// saved command line, the name of the file being read (for messages), and
// the stream that ReadDropLine reads.
#ifndef DOOR_STARTUP_H
#define DOOR_STARTUP_H

#include "platform/libc.h"

struct Stream;

enum { DOOR_NAME_SIZE = 256, DOOR_LINE_SIZE = 256 };

struct DoorStartupState {
    int argc;
    char** argv;
    char fileName[DOOR_NAME_SIZE];   // full name of the file being read
    char line[DOOR_LINE_SIZE];       // the last line ReadDropLine returned
    Stream* stream;                  // the file ReadDropLine reads
    const char* portFileName;        // the drop file that gave comPort, in dropFileDir
    uint8_t localLogon;              // "LOCAL" after the file name: no drop file
    uint8_t rateWithoutNumber;       // the drop file's rate field held no digits
};

extern DoorStartupState DoorStartup;

void DoorSaveArguments(int argc, char** argv);

// Prints one start-up failure on standard output, with the name of the file
// being read in place of its %s, and exits with code 1.
[[noreturn]] void DoorFailOnFile(const char* format);

// Every start-up failure ends here: its line on standard output as always,
// the same line appended to DoorReport.failureLog (when set) with the
// date, time, configuration file and, once known, the node, because the BBS
// repaints the local screen at once; then exit code 1.
[[noreturn]] void DoorFailStart(const char* format, ...);
[[noreturn]] void DoorFailStartV(const char* format, va_list ap);

// DoorStartup.fileName = dropFileDir + name. Ends the run when the file does
// not exist or does not open; otherwise it becomes the stream being read.
Stream* DoorOpenDropFile(const char* name, const char* mode);
void DoorCloseDropFile();

// The next line of the stream being read, without its line end, in a
// buffer valid until the next call: 255 characters at most, the rest of a
// longer line skipped; a Ctrl-Z ends the file. A missing line prints the
// read error for the file being read and exits with code 1.
char* ReadDropLine();

// The caller's rate from a drop file's field, converted the usual way. A
// field that gives 0 without a 0 written after its blanks (no digits
// there: an empty, blank or garbled line), and is not the word "Local" in
// any letter case, is noted: a port named with it is a call that cannot
// be told from a local one, so DoorRefuseRateWithoutNumber refuses it once
// the whole file is read (some layouts give the port after the rate). An
// explicit 0 stays the local caller it always was.
int32_t DoorTakeRate(const char* text);
// Ends the start with its line ("The rate for port N in FILE is not a
// number") when the drop file named a port and its rate field held none.
void DoorRefuseRateWithoutNumber(const char* fileName);

// The number starting at the 4th character, as in "COM2"; 0 for a line too
// short to hold one.
int16_t DoorNumberFromFourth(const char* line);

#endif
