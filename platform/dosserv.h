// The DOS services the door uses besides its file streams (stream.h), all
// through int 21h and written once for both builds: byte-range locks on a
// handle, whether a file or directory is there, directory create and
// remove, rename and delete, the clock and calendar, the current drive and
// directory.
#ifndef PLATFORM_DOSSERV_H
#define PLATFORM_DOSSERV_H

#include "platform/doserror.h"
#include "platform/platform.h"

// One int 21h call, for the services here and the streams: true when DOS
// served it, else false with the DOS error code in dosLastError.
bool DosCall(CpuRegs* r);
extern int dosLastError;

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
// The names a pattern ("DIR\\*.*") matches, one at a time (int 21h 4Eh,
// 4Fh, with the record below as the transfer area, set by 1Ah each time):
// directories too when attributes has 10h. 0, or the DOS error code (18
// when nothing more matches).
#pragma pack(push, 1)
struct DosFound {
    uint8_t search[21];   // DOS's own, for the next call
    uint8_t attributes;
    uint16_t time, date;  // time: hour << 11 | minute << 5 | second / 2
    uint32_t size;
    char name[13];
};
#pragma pack(pop)
int DosFindFirst(const char* pattern, uint16_t attributes, DosFound* found);
int DosFindNext(DosFound* found);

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
