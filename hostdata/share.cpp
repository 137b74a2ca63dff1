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
static bool dirLockUnusable;   // given up once: not tried again in the run
static uint16_t lockOwner;      // this node's number, its names' digits
static uint8_t heldGeneration, nextGeneration;   // of the marker held, of the next one

void ShareReset() {
    ResetToZero(&ShareLoaded, sizeof ShareLoaded);
    ResetToZero(&HoldRecordLock, sizeof HoldRecordLock);
    ResetToZero(&lastLockOutcome, sizeof lastLockOutcome);
    ResetToZero(&ShareLog, sizeof ShareLog);
    ResetToZero(&dirLockHeld, sizeof dirLockHeld);
    ResetToZero(&dirLockUnusable, sizeof dirLockUnusable);
    ResetToZero(&lockOwner, sizeof lockOwner);
    ResetToZero(&heldGeneration, sizeof heldGeneration);
    ResetToZero(&nextGeneration, sizeof nextGeneration);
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
// The lock is a directory holding one marker, a directory named for the
// node that made it and a generation that alternates with each take of
// that node ("NODE003.0", "NODE003.1"). A node makes it under its own name
// first (the lock's name with the node's three digits for extension),
// marker inside, and renames that into place: a rename never replaces a
// lock, so the marker comes with the lock in one step and every lock a
// node holds is a directory that is not empty. The marker tells a lock that
// stands still (the same marker seen on every try) from locks that come
// and go, and tells the holder at the end that the lock is still its own.

enum { MARK_LENGTH = 10,                         // "\NODEnnn.g"
       LOCK_PATH_SIZE = DIRLOCK_PATH_MAX + MARK_LENGTH + 1,
       OWN_TRIES = 3 };                          // at once: a lone disk fault passes

typedef uint16_t Marker;                         // node * 2 + generation + 1; 0 = none

static void Log(const char* format, const char* path) {
    if (ShareLog) ShareLog(format, path);
}

static Marker MarkerOf(uint16_t node, uint8_t generation) { return (Marker)(node % 1000 * 2 + generation + 1); }
static uint16_t MarkerNode(Marker m) { return (uint16_t)((m - 1) / 2); }
static uint8_t MarkerGeneration(Marker m) { return (uint8_t)((m - 1) % 2); }

static void PutDigits(char* at, uint16_t n) {
    at[0] = (char)('0' + n / 100 % 10);
    at[1] = (char)('0' + n / 10 % 10);
    at[2] = (char)('0' + n % 10);
}

static char* MarkerPath(char* out, const char* dir, Marker m) {
    strcpy(out, dir);
    char* at = out + strlen(out);
    memcpy(at, "\\NODE", 5);
    PutDigits(at + 5, MarkerNode(m));
    at[8] = '.';
    at[9] = (char)('0' + MarkerGeneration(m));
    at[10] = '\0';
    return out;
}

// The lock's name with this node's digits for its extension.
static char* OwnPath(char* out, const char* lock) {
    strcpy(out, lock);
    PutDigits(out + strlen(out) - 3, lockOwner % 1000);
    return out;
}

static bool HasMarker(const char* dir, Marker m) {
    char path[LOCK_PATH_SIZE];
    return DosDirExists(MarkerPath(path, dir, m));
}

// The marker in dir, looked for among nodes 1 to DIRLOCK_OWNERS and this
// node; 0 when none is found.
static Marker FindMarker(const char* dir) {
    for (uint16_t node = 1; node <= DIRLOCK_OWNERS + 1; node++) {
        uint16_t n = node <= DIRLOCK_OWNERS ? node : lockOwner;
        for (uint8_t g = 0; g < 2; g++)
            if (HasMarker(dir, MarkerOf(n, g))) return MarkerOf(n, g);
    }
    return 0;
}

// Removes dir with the marker m in it, or with whichever marker is found.
static bool RemoveLockDir(const char* dir, Marker m) {
    char path[LOCK_PATH_SIZE];
    if (m) DosRemoveDir(MarkerPath(path, dir, m));
    if (DosRemoveDir(dir) == 0) return true;
    Marker found = FindMarker(dir);
    if (found) DosRemoveDir(MarkerPath(path, dir, found));
    return DosRemoveDir(dir) == 0;
}

// This node's lock, made under its own name with the marker of the next
// generation in it. What an earlier run of this node left under that name
// is its own, and is removed first.
static bool MakeOwnLock(const char* own) {
    char marker[LOCK_PATH_SIZE];
    MarkerPath(marker, own, MarkerOf(lockOwner, nextGeneration));
    for (int attempt = 0; attempt < OWN_TRIES; attempt++) {
        if (DosDirExists(own)) RemoveLockDir(own, 0);
        if (DosMakeDir(own) != 0) continue;
        if (DosMakeDir(marker) == 0) return true;
        DosRemoveDir(own);
    }
    return false;
}

// Whether this disk renames directories at all: the marker in this node's
// own directory, which no other node touches, becomes the other
// generation's.
static bool RenamesWork(const char* own) {
    char from[LOCK_PATH_SIZE], to[LOCK_PATH_SIZE];
    MarkerPath(from, own, MarkerOf(lockOwner, nextGeneration));
    MarkerPath(to, own, MarkerOf(lockOwner, nextGeneration ^ 1));
    if (DosRename(from, to) != 0) return false;
    nextGeneration ^= 1;
    return true;
}

static void DropOwnLock(const char* own) { RemoveLockDir(own, MarkerOf(lockOwner, nextGeneration)); }

// Breaks the lock that stood still with the marker watched. The claim is
// the rename of that very marker to "BROKEN" inside the lock: of several
// nodes breaking at once only one can move it, and a lock made since holds
// another marker, so a late breaker leaves it alone. A lock with no marker
// (an older door's, or a breaker's that died half-way, holding "BROKEN")
// goes with a remove, which fails on a live lock: a live lock is never
// empty. True when this node broke the lock.
static bool BreakStale(const char* lock, Marker watched) {
    char broken[LOCK_PATH_SIZE];
    strcpy(broken, lock);
    strcat(broken, "\\BROKEN");
    bool claimed = true;
    if (watched) {
        char marker[LOCK_PATH_SIZE];
        claimed = DosRename(MarkerPath(marker, lock, watched), broken) == 0;
    }
    bool broke = false;
    if (claimed) {
        DosRemoveDir(broken);
        broke = DosRemoveDir(lock) == 0;
    }
    // Nodes still watching this node's old lock must not take its next one
    // for it.
    if (watched && MarkerNode(watched) == lockOwner % 1000 && MarkerGeneration(watched) == nextGeneration)
        nextGeneration ^= 1;
    return broke;
}

static bool GoOnUnlocked(const char* path) {
    dirLockUnusable = true;
    Log("Lock %s not made: going on without it.\n", path);
    return false;
}

bool DirLockTake(const char* path, int16_t owner) {
    if (dirLockHeld) return true;
    if (dirLockUnusable) return false;
    size_t length = strlen(path);
    if (length > DIRLOCK_PATH_MAX || length < 4 || path[length - 4] != '.') return GoOnUnlocked(path);
    lockOwner = (uint16_t)owner;
    char own[LOCK_PATH_SIZE];
    OwnPath(own, path);
    if (!MakeOwnLock(own)) return GoOnUnlocked(path);
    bool fileDeleted = false;
    int refused = 0;      // renames refused in a row, the lock gone a moment later
    int seen = 0;         // tries in a row that found the lock with `watched`
    Marker watched = 0;
    for (int attempt = 1;;) {
        if (DosRename(own, path) == 0) {
            dirLockHeld = true;
            heldGeneration = nextGeneration;
            nextGeneration ^= 1;
            return true;
        }
        if (DosFileExists(path)) {
            // Not a lock of any node: in the way. Deleted once; gone by
            // itself, it was a lock seen in passing.
            int error = fileDeleted ? DOSERR_ACCESS_DENIED : DosDeleteFile(path);
            if (error == 0) {
                fileDeleted = true;
                Log("Lock %s was a file: deleted.\n", path);
            }
            if (error == 0 || IsMissing(error)) continue;
            break;
        }
        if (!DosDirExists(path)) {
            // Another node's lock came and went, or this disk renames no
            // directory: the marker in this node's own one tells.
            if (!RenamesWork(own)) break;
            seen = 0;
            if (++refused < OWN_TRIES) continue;
        } else {
            Marker m = seen && watched && HasMarker(path, watched) ? watched : FindMarker(path);
            if (!seen || m != watched) {
                watched = m;
                seen = 0;
            }
            seen++;
            // This node holds no lock: one with its marker is an earlier run's.
            bool leftByThisNode = m && MarkerNode(m) == lockOwner % 1000;
            if (leftByThisNode || seen == DIRLOCK_STALE_TRIES) {
                bool broke = BreakStale(path, watched);
                if (broke) Log(leftByThisNode ? "Lock %s left by this node: broken.\n" : "Lock %s broken after 30 s.\n", path);
                seen = 0;
                if (!MakeOwnLock(own)) return GoOnUnlocked(path);
                if (broke) continue;
            }
        }
        refused = 0;
        if (attempt++ >= SHARE_RETRIES) break;
        DelaySeconds(1);
    }
    DropOwnLock(own);
    return GoOnUnlocked(path);
}

void DirLockGive(const char* path) {
    if (!dirLockHeld) return;
    dirLockHeld = false;
    Marker mine = MarkerOf(lockOwner, heldGeneration);
    char own[LOCK_PATH_SIZE];
    OwnPath(own, path);
    // Out of the way in one step, so that no node ever finds it empty (as
    // an older door's lock left behind is) and breaks it as such. A node
    // making sure of a lock it found standing still may have it for a
    // moment: it puts it back.
    for (int attempt = 1;; attempt++) {
        if (HasMarker(path, mine) && DosRename(path, own) == 0) {
            RemoveLockDir(own, mine);   // what stays is this node's own, cleared at its next take
            return;
        }
        if (attempt == 3) break;
        DelaySeconds(1);
    }
    Log(HasMarker(path, mine) ? "Lock %s not removed.\n" : "Lock %s taken over by another node.\n", path);
}

void DirLockRefuse(const char* path) {
    if (!dirLockUnusable) GoOnUnlocked(path);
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
