#include "hostdata/share.h"

#include "platform/platform.h"

int16_t ShareLoaded;
int16_t HoldRecordLock;

static bool lastLockRefused;

void ShareReset() {
    ResetToZero(&ShareLoaded, sizeof ShareLoaded);
    ResetToZero(&HoldRecordLock, sizeof HoldRecordLock);
    ResetToZero(&lastLockRefused, sizeof lastLockRefused);
}

void DetectShare() {
    CpuRegs regs;
    CpuRegsClear(&regs);
    regs.eax = 0x1000;
    CpuInterrupt(0x2F, &regs);
    ShareLoaded = RegLow(regs.eax) == 0xFF ? 1 : 0;
}

static bool IsMissing(int dosError) {
    return dosError == DOSERR_FILE_NOT_FOUND || dosError == DOSERR_PATH_NOT_FOUND;
}

Stream* SharedOpen(const char* path, const char* mode, uint16_t sharing) {
    for (int attempt = 0; attempt < SHARE_RETRIES; attempt++) {
        Stream* s = StreamOpen(path, mode, sharing);
        if (s) return s;
        if (IsMissing(StreamLastError())) return 0;
        DelaySeconds(1);
    }
    return 0;
}

// The range a transfer covers, and whether it is to be locked at all.
struct LockRange {
    uint16_t handle;
    uint32_t offset;
    uint32_t length;
    bool locking;
};

static LockRange RangeAtPosition(uint16_t size, uint16_t count, Stream* s) {
    LockRange r;
    r.handle = StreamHandle(s);
    r.offset = (uint32_t)StreamTell(s);
    r.length = (uint32_t)size * count;
    r.locking = ShareLoaded && r.length;
    return r;
}

// Up to 60 requests, one second apart; false when every one was refused.
static bool TakeLock(const LockRange& r) {
    for (int request = 1;; request++) {
        if (DosLockRegion(r.handle, r.offset, r.length) == 0) return true;
        if (request == SHARE_RETRIES) return false;
        DelaySeconds(1);
    }
}

static void GiveLock(const LockRange& r) {
    DosUnlockRegion(r.handle, r.offset, r.length);  // a refused unlock changes nothing
}

uint16_t LockedRead(void* buffer, uint16_t size, uint16_t count, Stream* s) {
    LockRange r = RangeAtPosition(size, count, s);
    lastLockRefused = false;
    if (r.locking && !TakeLock(r)) {
        lastLockRefused = true;
        return 0;
    }
    uint16_t got = StreamRead(buffer, size, count, s);
    // A short read leaves nothing to write back, so no lock is kept for it.
    bool keep = HoldRecordLock && got == count;
    if (r.locking && !keep) GiveLock(r);
    if (!keep) HoldRecordLock = 0;
    return got;
}

uint16_t LockedWrite(const void* buffer, uint16_t size, uint16_t count, Stream* s) {
    LockRange r = RangeAtPosition(size, count, s);
    lastLockRefused = false;
    if (r.locking && !HoldRecordLock && !TakeLock(r)) {
        lastLockRefused = true;
        return 0;
    }
    HoldRecordLock = 0;
    uint16_t put = StreamWrite(buffer, size, count, s);
    // The other nodes must see the bytes once the range is free.
    if (StreamCommit(s) != 0) put = 0;
    if (r.locking) GiveLock(r);
    return put;
}

void LockedRelease(uint16_t size, uint16_t count, Stream* s) {
    LockRange r = RangeAtPosition(size, count, s);
    if (r.locking && HoldRecordLock) GiveLock(r);
    HoldRecordLock = 0;
}

bool LastTransferLockRefused() { return lastLockRefused; }

char* JoinPath(char* destination, size_t size, const char* directory, const char* name) {
    size_t dirLength = strlen(directory);
    bool needSlash = dirLength == 0 || directory[dirLength - 1] != '\\';
    size_t total = dirLength + (needSlash ? 1 : 0) + strlen(name);
    if (size == 0) return 0;
    if (total >= size) {
        destination[0] = '\0';
        return 0;
    }
    memcpy(destination, directory, dirLength);
    if (needSlash) destination[dirLength++] = '\\';
    strcpy(destination + dirLength, name);
    return destination;
}
