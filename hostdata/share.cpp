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

// The directory lock's state for the run (see below).
struct DirLockState {
    bool held;
    bool placed;                 // a lock was taken at path in this run
    bool unusable;               // given up once: not tried again in the run
    bool twinLogged;             // another process with this node's number, logged
    uint16_t owner;              // this node's number, its marker's digits
    char path[DIRLOCK_PATH_MAX + 1];
    DirLockLook mine;            // the lock held (or held last) as this node saw it made
};
static DirLockState dirLock;

void ShareReset() {
    ResetToZero(&ShareLoaded, sizeof ShareLoaded);
    ResetToZero(&HoldRecordLock, sizeof HoldRecordLock);
    ResetToZero(&lastLockOutcome, sizeof lastLockOutcome);
    ResetToZero(&ShareLog, sizeof ShareLog);
    ResetToZero(&dirLock, sizeof dirLock);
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
// The lock is a directory made with one create, which only one process can
// make, holding one marker: a directory named with the three digits of the
// node that made it ("003"), made at once after the lock. The lock's time
// stamp (DOS's, in two-second steps) is set as the marker goes in, so the
// marker and the stamp together tell one lock from the next: a node's next
// lock is made at a later moment, and a look that finds the same marker
// and the same stamp 30 times a second apart has seen one lock stand
// still. The previous release made the same directory, empty: both keep
// each other out, and its locks are told apart by their stamps alone. Only
// the lock's name and "\003" have to fit the path DOS takes, which the data
// files' paths need anyway.
//
// A lock seen standing still for 30 looks is taken as left by a node that
// ended or stopped inside its update, and is broken: moved to a name of the
// breaker's own ("B003"; of several breakers only one can move it) and
// removed, but only when it is still the one watched; a lock made since is
// put back. The holder looks at the lock before each write and writes
// nothing once the lock is not the one it made.

enum { LOOK_TRIES = 3,                           // a lone disk fault passes
       LOCK_PATH_SIZE = DIRLOCK_PATH_MAX + 14 }; // room for "\*.*", "\003"

static void Log(const char* format, const char* path) {
    if (ShareLog) ShareLog(format, path);
}

static char* PutNode(char* at, uint16_t node) {
    at[0] = (char)('0' + node / 100 % 10);
    at[1] = (char)('0' + node / 10 % 10);
    at[2] = (char)('0' + node % 10);
    at[3] = '\0';
    return at;
}

static char* Child(char* out, const char* dir, const char* name) {
    strcpy(out, dir);
    strcat(out, "\\");
    return strcat(out, name);
}

// The lock's marker: this node's digits in the lock.
static char* MarkerPath(char* out, const char* lock) {
    Child(out, lock, "000");
    PutNode(out + strlen(out) - 3, dirLock.owner);
    return out;
}

// The directory beside the lock that this node breaks a lock in: "B003".
static char* BreakDir(char* out) {
    strcpy(out, dirLock.path);
    char* at = strrchr(out, '\\') + 1;
    at[0] = 'B';
    PutNode(at + 1, dirLock.owner);
    return out;
}

static bool IsDotName(const char* name) { return name[0] == '.'; }

// The first name in dir other than "." and "..", or "". The stamp of dir's
// own "." entry goes to dot, when there is one.
static void FirstEntry(const char* dir, char* name13, DosFound* dot = 0) {
    char pattern[LOCK_PATH_SIZE];
    DosFound f;
    name13[0] = '\0';
    for (int e = DosFindFirst(Child(pattern, dir, "*.*"), 0x10, &f); e == 0; e = DosFindNext(&f)) {
        if (dot && strcmp(f.name, ".") == 0) *dot = f;
        if (IsDotName(f.name)) continue;
        f.name[12] = '\0';
        strncpy(name13, f.name, 13);   // the rest zero: looks compare whole
        return;
    }
}

// Whether the lock is there comes from its attributes, which DOSBox reads
// from the host each time; its listing and stamp come from find first,
// which a DOSBox instance answers from its own cache of the directory, so
// another instance's lock may show no marker and no stamp there. Such an
// instance still lists the lock's own "." with the lock's stamp, read from
// the host: without it a lock another instance made and then stood still
// in would show no stamp while watched and its stamp once moved aside to
// be broken, and would never be broken.
static void Look(const char* lock, DirLockLook* look) {
    DosFound f, dot;
    memset(look, 0, sizeof *look);
    memset(&dot, 0, sizeof dot);
    look->isFile = DosFileExists(lock);
    look->there = look->isFile || DosDirExists(lock);
    if (!look->there || look->isFile) return;
    FirstEntry(lock, look->mark, &dot);
    if (DosFindFirst(lock, 0x10, &f) != 0) f = dot;
    look->time = f.time;
    look->date = f.date;
}

// The marker's name, the time and the date lie one after another.
static_assert(offsetof(DirLockLook, date) == offsetof(DirLockLook, mark) + sizeof(DirLockLook::mark) + 2,
              "a look's name and stamp compare as one run of bytes");
static bool SameLock(const DirLockLook& a, const DirLockLook& b) {
    return a.there && b.there && memcmp(a.mark, b.mark, sizeof a.mark + 4) == 0;
}

// Whose a marker is: 0 another node's (or none), 1 this node's. The
// previous marker's form ("NODE003.1") counts as this node's too.
static bool MarkIsOwn(const char* mark) {
    char own[4];
    PutNode(own, dirLock.owner);
    const char* digits = memcmp(mark, "NODE", 4) == 0 ? mark + 4 : mark;
    return memcmp(digits, own, 3) == 0 && (digits[3] == '\0' || digits[3] == '.');
}

// Removes dir and the markers in it; true when it is gone.
static bool RemoveTree(const char* dir) {
    char name[13], path[LOCK_PATH_SIZE];
    for (int i = 0; i < LOOK_TRIES && DosRemoveDir(dir) != 0; i++) {
        FirstEntry(dir, name);
        if (!name[0]) break;
        DosRemoveDir(Child(path, dir, name));
    }
    return !DosDirExists(dir);
}

// Breaks the lock that stood still as watched: moved to this node's own
// name (of several breakers only one can move it) and removed when it is
// still the one watched. A lock made meanwhile is put back, or, when yet
// another is in place by then, removed: its holder finds at its next look
// that it holds no lock and makes its update again. True when this node
// broke the lock.
static bool BreakStale(const char* lock, const DirLockLook& watched) {
    char broken[LOCK_PATH_SIZE];
    BreakDir(broken);
    if (DosDirExists(broken)) RemoveTree(broken);
    if (DosRename(lock, broken) != 0) return false;
    DirLockLook moved;
    Look(broken, &moved);
    // A lock another instance made may show no marker in this instance's
    // listing while watched: its stamp, read from the host, tells it then.
    bool stampOnly = !watched.mark[0] && (watched.time || watched.date);
    if (stampOnly) memcpy(moved.mark, watched.mark, sizeof moved.mark);
    if (SameLock(moved, watched)) return RemoveTree(broken), true;
    if (DosRename(broken, lock) != 0) RemoveTree(broken);
    return false;
}

static void GiveUp(const char* path) {
    dirLock.unusable = true;
    Log("Lock %s not made: going on without it.\n", path);
}

static int Held(const DirLockLook& look) {
    dirLock.held = true;
    dirLock.placed = true;
    dirLock.mine = look;
    return DIRLOCK_TAKEN;
}

// The lock in the way, watched.
struct Waiting {
    DirLockLook watched;
    int seen;            // looks in a row that found it as watched
    int refused;         // creates refused in a row with nothing in the way
    bool fileDeleted;
};

// One look at what stands in the lock's place; true to try again at once.
static bool LookAgain(Waiting& w, const DirLockLook& look, int* tries, bool* cannot) {
    const char* path = dirLock.path;
    if (look.isFile) {
        // Not a lock of any node: in the way. Deleted once.
        int error = w.fileDeleted ? DOSERR_ACCESS_DENIED : DosDeleteFile(path);
        if (error == 0) {
            w.fileDeleted = true;
            Log("Lock %s was a file: deleted.\n", path);
        }
        if (error == 0 || IsMissing(error)) return true;
        return *cannot = true, false;
    }
    if (!look.there) {
        // Refused with nothing there: this directory takes no lock (or
        // another node's lock came and went; that passes).
        w.seen = 0;
        if (++w.refused >= LOOK_TRIES) *cannot = true;
        return !*cannot;
    }
    w.refused = 0;
    if (w.seen && SameLock(look, w.watched)) {
        w.seen++;
    } else {
        w.watched = look;
        w.seen = 1;
        *tries = 0;
    }
    // This node holds no lock: one with its marker is an earlier run's,
    // unless this run has taken a lock already, when another process runs
    // with this node's number.
    bool earlierRun = MarkIsOwn(look.mark) && !dirLock.placed;
    if (MarkIsOwn(look.mark) && dirLock.placed && !dirLock.twinLogged) {
        dirLock.twinLogged = true;
        if (ShareLog) ShareLog("Lock %s: another node runs as node %d.\n", path, (int)dirLock.owner);
    }
    if (!earlierRun && w.seen < DIRLOCK_STALE_TRIES) return false;
    bool broke = BreakStale(path, w.watched);
    if (broke) Log(earlierRun ? "Lock %s left by this node: broken.\n" : "Lock %s broken after 30 s.\n", path);
    w.seen = 0;
    if (broke) *tries = 0;
    return broke;
}

int DirLockTake(const char* path, int16_t owner) {
    if (dirLock.held) return DIRLOCK_TAKEN;
    if (dirLock.unusable) return DIRLOCK_UNLOCKED;
    size_t length = strlen(path);
    if (length > DIRLOCK_PATH_MAX || !strrchr(path, '\\')) return DIRLOCK_NOT_MADE;
    dirLock.owner = (uint16_t)(owner % 1000);
    if (path != dirLock.path) strcpy(dirLock.path, path);
    char marker[LOCK_PATH_SIZE];
    MarkerPath(marker, path);
    Waiting w;
    memset(&w, 0, sizeof w);
    bool cannot = false;
    // Each change of the lock seen starts the count of tries again, but
    // never more than a few minutes in all.
    for (int tries = 0, total = 0; total < 4 * SHARE_RETRIES; total++) {
        DirLockLook look;
        if (DosMakeDir(path) == 0) {
            // Made: the marker in it at once. A lock left empty for that
            // moment is one an older door may take as its own leftover.
            if (DosMakeDir(marker) == 0) {
                Look(path, &look);
                strcpy(look.mark, marker + strlen(marker) - 3);   // a listing may not show it yet
                return Held(look);
            }
            // No marker in it (its path too long for DOS, say): no lock here.
            RemoveTree(path);
            if (++w.refused >= LOOK_TRIES) return DIRLOCK_NOT_MADE;
            continue;
        }
        Look(path, &look);
        if (LookAgain(w, look, &tries, &cannot)) continue;
        if (cannot || ++tries >= SHARE_RETRIES) break;
        DelaySeconds(1);
    }
    if (cannot) return DIRLOCK_NOT_MADE;
    GiveUp(path);
    return DIRLOCK_UNLOCKED;
}

// This node's marker in the lock, asked by its attributes: DOSBox answers
// them from the host each time.
static bool OwnMarkerThere() {
    char marker[LOCK_PATH_SIZE];
    return DosDirExists(MarkerPath(marker, dirLock.path));
}

bool DirLockStillHeld() {
    if (!dirLock.held) return true;
    // A node making sure of a lock it found standing still may have it
    // aside for a moment: asked again a second later.
    for (int look = 0; look < 2; look++) {
        if (OwnMarkerThere()) return true;
        if (DosDirExists(dirLock.path)) break;
        DelaySeconds(1);
    }
    dirLock.held = false;
    Log("Lock %s taken over by another node: the update is made again.\n", dirLock.path);
    return false;
}

void DirLockGive() {
    if (!dirLock.held) return;
    dirLock.held = false;
    if (!OwnMarkerThere()) {
        Log("Lock %s taken over by another node.\n", dirLock.path);
        return;
    }
    char marker[LOCK_PATH_SIZE];
    MarkerPath(marker, dirLock.path);
    for (int attempt = 1;; attempt++) {
        DosRemoveDir(marker);   // gone already after a try that removed it
        if (DosRemoveDir(dirLock.path) == 0 || !DosDirExists(dirLock.path)) return;
        if (attempt == LOOK_TRIES) break;
        DelaySeconds(1);
    }
    Log("Lock %s not removed.\n", dirLock.path);
}

void DirLockRefuse(const char* path) {
    if (!dirLock.unusable) GiveUp(path);
}

bool DirLockHeld() { return dirLock.held; }
bool DirLockUnusable() { return dirLock.unusable; }
const char* DirLockPlace() { return dirLock.placed ? dirLock.path : ""; }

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
