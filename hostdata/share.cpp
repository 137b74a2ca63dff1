#include "hostdata/share.h"

#include "platform/dosserv.h"
#include "platform/platform.h"

int16_t ShareLoaded;
int16_t HoldRecordLock;

ShareLogHook ShareLog;

// Why the last transfer that returned 0 did: a lock violation 60 times, or
// another error 60 times.
enum { LOCK_TAKEN, LOCK_REFUSED, LOCK_FAILED };
static uint8_t lastLockOutcome;

static bool dirLockHeld;
static bool dirLockUnusable;   // 60 creates failed once: not tried again

void ShareReset() {
    ResetToZero(&ShareLoaded, sizeof ShareLoaded);
    ResetToZero(&HoldRecordLock, sizeof HoldRecordLock);
    ResetToZero(&lastLockOutcome, sizeof lastLockOutcome);
    ResetToZero(&ShareLog, sizeof ShareLog);
    ResetToZero(&dirLockHeld, sizeof dirLockHeld);
    ResetToZero(&dirLockUnusable, sizeof dirLockUnusable);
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

// Up to 60 requests, one second apart. A drive that cannot lock (error 1)
// ends locking for the run and the transfer goes on without it.
static uint8_t TakeLock(LockRange& r) {
    for (int request = 1;; request++) {
        int error = DosLockRegion(r.handle, r.offset, r.length);
        if (error == 0) return LOCK_TAKEN;
        if (error == DOSERR_INVALID_FUNCTION) {
            ShareLoaded = 0;
            r.locking = false;
            return LOCK_TAKEN;
        }
        if (request == SHARE_RETRIES) return error == DOSERR_LOCK_VIOLATION ? LOCK_REFUSED : LOCK_FAILED;
        DelaySeconds(1);
    }
}

static void GiveLock(const LockRange& r) {
    DosUnlockRegion(r.handle, r.offset, r.length);  // a refused unlock changes nothing
}

uint16_t LockedRead(void* buffer, uint16_t size, uint16_t count, Stream* s) {
    LockRange r = RangeAtPosition(size, count, s);
    lastLockOutcome = r.locking ? TakeLock(r) : (uint8_t)LOCK_TAKEN;
    if (lastLockOutcome != LOCK_TAKEN) return 0;
    uint16_t got = StreamRead(buffer, size, count, s);
    // A short read leaves nothing to write back, so no lock is kept for it.
    bool keep = HoldRecordLock && got == count;
    if (r.locking && !keep) GiveLock(r);
    if (!keep) HoldRecordLock = 0;
    return got;
}

uint16_t LockedWrite(const void* buffer, uint16_t size, uint16_t count, Stream* s) {
    LockRange r = RangeAtPosition(size, count, s);
    lastLockOutcome = r.locking && !HoldRecordLock ? TakeLock(r) : (uint8_t)LOCK_TAKEN;
    if (lastLockOutcome != LOCK_TAKEN) return 0;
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

bool LastTransferLockRefused() { return lastLockOutcome == LOCK_REFUSED; }
bool LastTransferLockFailed() { return lastLockOutcome == LOCK_FAILED; }

// ---- the directory lock ------------------------------------------------------

static void Log(const char* format, const char* path) {
    if (ShareLog) ShareLog(format, path);
}

bool DirLockTake(const char* path) {
    if (dirLockHeld) return true;
    if (dirLockUnusable) return false;
    int foundThere = 0;
    for (int attempt = 1;; attempt++) {
        if (DosMakeDir(path) == 0) {
            dirLockHeld = true;
            return true;
        }
        if (DosDirExists(path) && ++foundThere == DIRLOCK_STALE_TRIES) {
            Log("Lock %s broken after 30 s.\n", path);
            DosRemoveDir(path);
            continue;
        }
        if (attempt >= SHARE_RETRIES) break;
        DelaySeconds(1);
    }
    dirLockUnusable = true;
    Log("Lock %s not made: going on without it.\n", path);
    return false;
}

void DirLockGive(const char* path) {
    if (!dirLockHeld) return;
    dirLockHeld = false;
    for (int attempt = 1;; attempt++) {
        if (DosRemoveDir(path) == 0 || !DosDirExists(path)) return;
        if (attempt == 3) break;
        DelaySeconds(1);
    }
    Log("Lock %s not removed.\n", path);
}

bool DirLockHeld() { return dirLockHeld; }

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
