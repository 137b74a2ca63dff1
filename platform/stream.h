// Buffered file streams over DOS handles (int 21h), written once for both
// builds. Modes follow the C library's: "r", "w", "a", with "+" and "b" in
// any order after the first letter ("r+b", "rb+", "w+b", "at"). Without "b" a
// stream is in text mode: "\n" is written as CR LF and CR is dropped on
// reading (line reads take it as a line end); a Ctrl-Z ends a text file.
// The sharing argument is a DOS sharing code (40h deny none) and is ORed
// into the open mode.
#ifndef PLATFORM_STREAM_H
#define PLATFORM_STREAM_H

#include "platform/doserror.h"
#include "platform/libc.h"

struct Stream;

enum {
    SHARE_COMPAT = 0x00,
    SHARE_DENY_ALL = 0x10,
    SHARE_DENY_WRITE = 0x20,
    SHARE_DENY_READ = 0x30,
    SHARE_DENY_NONE = 0x40
};


enum { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// Returns the open stream, or 0 with the DOS error in StreamLastError().
Stream* StreamOpen(const char* path, const char* mode, uint16_t sharing);
int StreamClose(Stream* s);              // 0, or -1 when DOS refused
// The load values: no stream open, standard output idle. Open streams are
// forgotten, not closed.
void StreamReset();
void StreamCloseAll();                   // every open stream but the standard ones
void StreamFlushAll();                   // run by the program exit
int StreamLastError();                   // DOS error of the last failed call

// Item transfers as fread/fwrite: the number of whole items moved.
uint16_t StreamRead(void* buffer, uint16_t size, uint16_t count, Stream* s);
uint16_t StreamWrite(const void* buffer, uint16_t size, uint16_t count, Stream* s);
// Reads one line of a text file, in either mode: its bytes up to the line
// end, which is used up and not stored. A line ends in LF, CR LF or a CR
// alone; CRs doubled before a LF are one line end with it. A line longer
// than size-1 bytes keeps its first size-1 and the rest of it is skipped:
// it never comes back as another line. A Ctrl-Z ends the file for line
// reads in byte mode too. Returns buffer, or 0 at end of file (or error)
// with nothing read.
char* StreamReadLine(char* buffer, int size, Stream* s);
int StreamPuts(const char* text, Stream* s);
int StreamPrintf(Stream* s, const char* format, ...);
int StreamFlush(Stream* s);             // hands buffered bytes to DOS
// Makes what was written visible to every other handle and process: hands
// buffered bytes to DOS, seeks the handle to where it is (DOSBox gives a
// handle's writes to the host file only at a seek or a close) and commits
// it (real DOS and network redirectors write their buffers out then). 0,
// or -1 when the flush or the seek failed; a refused commit is no failure
// (DOS before 3.3 has none, and the seek has done DOSBox's part).
int StreamCommit(Stream* s);
int StreamSeek(Stream* s, int32_t offset, int whence);  // 0 or -1
int32_t StreamTell(Stream* s);
int StreamEof(Stream* s);               // nonzero once a read met the end
int StreamError(Stream* s);
uint16_t StreamHandle(Stream* s);       // the DOS handle, for lock requests

// DOS byte-range locks on a handle (int 21h 5C00h / 5C01h): 0, or the DOS
// error code.
int DosLockRegion(uint16_t handle, uint32_t offset, uint32_t length);
int DosUnlockRegion(uint16_t handle, uint32_t offset, uint32_t length);

// Existence of a file (int 21h 4300h, get attributes).
bool DosFileExists(const char* path);
// Directories (int 21h 39h, 3Ah, 4300h): 0, or the DOS error code. A
// create of a directory that exists fails (error 5), also when another
// process made it a moment ago: only one of several creators succeeds.
int DosMakeDir(const char* path);
int DosRemoveDir(const char* path);
bool DosDirExists(const char* path);
// Renames a file or a directory within its directory (int 21h 56h): 0, or
// the DOS error code (5 when the new name exists). One step on the disk:
// of several processes renaming one name, only one succeeds.
int DosRename(const char* from, const char* to);
// Deletes a file (int 21h 41h): 0, or the DOS error code.
int DosDeleteFile(const char* path);

// The sysop's console: standard output, text mode.
Stream* StreamStdout();
int ConPrintf(const char* format, ...);
int ConPuts(const char* text);           // no newline added

// Clock and calendar from DOS (int 21h 2Ch, 2Ah).
struct DosTime { uint8_t hour, minute, second, hundredths; };
struct DosDate { uint16_t year; uint8_t month, day, weekday; };
void DosGetTime(DosTime* t);
void DosGetDate(DosDate* d);

// Current drive (0 = A) and directory (without drive and leading "\").
uint8_t DosGetDrive();
void DosSetDrive(uint8_t drive);
bool DosGetDir(char* buffer64);          // current directory of the current drive
bool DosSetDir(const char* path);

#endif
