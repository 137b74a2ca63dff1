// The DOS services besides the streams: each one int 21h call.
#include "platform/dosserv.h"

#include "platform/platform.h"

// Wraps int 21h calls for locks, paths, the clock and the current drive and directory. Each
// function clears a register record, loads it and issues the interrupt. Calls that can fail go
// through DosCall, which turns the carry flag into false and keeps AX in dosLastError. A later
// success does not clear that value, so it means something only right after a failure.
int dosLastError;

bool DosCall(CpuRegs* r) {
    CpuInterrupt(0x21, r);
    if (r->flags & CPU_CARRY) {
        dosLastError = (int)(r->eax & 0xFFFF);
        return false;
    }
    return true;
}

// ---- locks -----------------------------------------------------------------

static int DosLockCall(uint8_t function, uint16_t handle, uint32_t offset, uint32_t length) {
    CpuRegs r;
    CpuRegsClear(&r);
    // AL chooses between lock (0) and unlock (1). Offset and length are split into words, high
    // word first: offset 12345h gives CX = 1 and DX = 2345h.
    r.eax = RegMake(0x5C, function);
    r.ebx = handle;
    r.ecx = offset >> 16;
    r.edx = offset & 0xFFFF;
    r.esi = length >> 16;
    r.edi = length & 0xFFFF;
    return DosCall(&r) ? 0 : dosLastError;
}

int DosLockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
    return DosLockCall(0x00, handle, offset, length);
}

int DosUnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
    return DosLockCall(0x01, handle, offset, length);
}

// ---- files and directories -------------------------------------------------

bool DosFileExists(const char* path) {
    if (!path) return false;
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4300;
    r.nearDx = (void*)path;
    // Any DOS error counts as not there, not just a missing file.
    if (!DosCall(&r)) return false;
    return (r.ecx & 0x18) == 0;  // neither a directory nor a volume label
}

static int DosPathCall(uint8_t function, const char* path) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = RegMake(function, 0);
    r.nearDx = (void*)path;
    return DosCall(&r) ? 0 : dosLastError;
}

int DosMakeDir(const char* path) { return DosPathCall(0x39, path); }
int DosRemoveDir(const char* path) { return DosPathCall(0x3A, path); }
int DosDeleteFile(const char* path) { return DosPathCall(0x41, path); }

int DosRename(const char* from, const char* to) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x5600;
    r.nearDx = (void*)from;
    // DOS takes the new name in ES:DI, hence nearDi beside nearDx.
    r.nearDi = (void*)to;
    return DosCall(&r) ? 0 : dosLastError;
}

// Find first (a pattern given) or next (none), into found.
static int DosFind(const char* pattern, uint16_t attributes, DosFound* found) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x1A00;
    r.nearDx = found;
    DosCall(&r);
    CpuRegsClear(&r);
    r.eax = pattern ? 0x4E00 : 0x4F00;
    r.ecx = attributes;
    r.nearDx = (void*)pattern;
    return DosCall(&r) ? 0 : dosLastError;
}

int DosFindFirst(const char* pattern, uint16_t attributes, DosFound* found) {
    return DosFind(pattern, attributes, found);
}

int DosFindNext(DosFound* found) { return DosFind(0, 0, found); }

bool DosDirExists(const char* path) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4300;
    r.nearDx = (void*)path;
    return DosCall(&r) && (r.ecx & 0x10);
}

// ---- clock, drive, directory -----------------------------------------------

void DosGetTime(DosTime* t) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x2C00;
    CpuInterrupt(0x21, &r);
    // CX holds hour and minute, DX second and hundredths: CX = 0E1Eh is 14:30.
    t->hour = RegHigh(r.ecx);
    t->minute = RegLow(r.ecx);
    t->second = RegHigh(r.edx);
    t->hundredths = RegLow(r.edx);
}

void DosGetDate(DosDate* d) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x2A00;
    CpuInterrupt(0x21, &r);
    // The year fills all of CX; the weekday comes back in AL, 0 for Sunday.
    d->year = (uint16_t)r.ecx;
    d->month = RegHigh(r.edx);
    d->day = RegLow(r.edx);
    d->weekday = RegLow(r.eax);
}

uint8_t DosGetDrive() {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x1900;
    CpuInterrupt(0x21, &r);
    return RegLow(r.eax);
}

void DosSetDrive(uint8_t drive) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x0E00;
    // DOS gives no error for a drive that does not exist; DosGetDrive afterwards shows whether the
    // change took.
    r.edx = drive;
    CpuInterrupt(0x21, &r);
}

bool DosGetDir(char* buffer64) {
    if (!buffer64) return false;
    // Leaves an empty string if the call fails. DL stays 0 from the clearing, which means the
    // current drive, and DOS may fill up to 64 bytes.
    buffer64[0] = 0;
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4700;
    r.nearSi = buffer64;
    return DosCall(&r);
}

bool DosSetDir(const char* path) {
    if (!path) return false;
    CpuRegs r;
    CpuRegsClear(&r);
    // A drive letter in path changes that drive's directory but not the current drive; DosSetDrive
    // does that.
    r.eax = 0x3B00;
    r.nearDx = (void*)path;
    return DosCall(&r);
}
