// The simulated DOS: int 21h file, handle, lock, clock, drive, directory,
// vector, memory, version and exit services, and the multiplex int 2Fh
// with the sharing module's check.
#include "platform/doserror.h"
#include "platform/sim/devices.h"
#include "platform/sim/dos.h"

#include "platform/sim/sim.h"
#include "platform/stream.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

enum {
    kHandles = 20,        // a DOS process's default handle table
    kFirstFileHandle = 5, // 0 to 4 are the standard devices
    kPathMax = 128,
    kDosPathLength = 80
};

// Short names for the codes of platform/doserror.h.
enum {
    ERR_INVALID_FUNCTION = DOSERR_INVALID_FUNCTION,
    ERR_FILE_NOT_FOUND = DOSERR_FILE_NOT_FOUND,
    ERR_PATH_NOT_FOUND = DOSERR_PATH_NOT_FOUND,
    ERR_TOO_MANY_OPEN = DOSERR_TOO_MANY_OPEN,
    ERR_ACCESS_DENIED = DOSERR_ACCESS_DENIED,
    ERR_INVALID_HANDLE = DOSERR_INVALID_HANDLE,
    ERR_INVALID_ACCESS = DOSERR_INVALID_ACCESS,
    ERR_INVALID_DRIVE = DOSERR_INVALID_DRIVE,
    ERR_SEEK = DOSERR_SEEK,
    ERR_SHARING = DOSERR_SHARING_VIOLATION,
    ERR_LOCK = DOSERR_LOCK_VIOLATION,
    ERR_FILE_EXISTS = DOSERR_FILE_EXISTS,
    ERR_NO_MORE_FILES = DOSERR_NO_MORE_FILES
};

// Sharing claims between processes are read locks on bytes far above any
// offset a DOS program can lock (DOS ranges end below 8 GB). Each process
// holds one "claim" descriptor per file with the union of its handles'
// claims; an open looks for the claims of other processes with
// F_OFD_GETLK on that descriptor, which ignores the descriptor's own locks.
const off_t kClaimBase = (off_t)1 << 40;
// Each name is a byte offset above kClaimBase, so CLAIM_OPEN is the byte at 2^40 + 1. The guard
// must stay first: RefreshClaims starts its loop just after it.
enum { CLAIM_GUARD, CLAIM_OPEN, CLAIM_COMPAT, CLAIM_READ, CLAIM_WRITE, CLAIM_DENY_READ,
       CLAIM_DENY_WRITE, CLAIM_COUNT };

// Covers the bytes from offset up to, but not including, offset + length.
struct Range {
    uint64_t offset, length;
};

// One slot of the handle table. The default values describe a free slot, which is how
// ReleaseHandle empties one.
struct Handle {
    bool open = false;
    int fd = -1;
    // Device and inode identify the file itself, so two opens are matched even when they used
    // different names.
    dev_t dev = 0;
    ino_t ino = 0;
    uint8_t access = 0;   // 0 read, 1 write, 2 read and write
    uint8_t sharing = 0;  // 00h compatibility, 10h..40h
    bool claimed = false; // counted in the process's sharing claims
    // Kept beside the host locks because an unlock must name a range exactly as it was locked, and
    // because DoLock looks here for overlaps.
    std::vector<Range> locks;
    // Written bytes not yet handed to the host file: one run of bytes from
    // pendingAt (the descriptor's position is already past them).
    std::string pending;
    // Has meaning only while pending is not empty. The next write joins the run if it starts at
    // pendingAt + pending.size().
    uint64_t pendingAt = 0;
};

typedef std::pair<dev_t, ino_t> FileId;

struct DosState {
    std::map<char, std::string> roots;
    std::map<char, std::string> cwd;  // DOS form without drive and leading "\"
    char drive = 'C';
    bool share = false;
    std::string out;
    bool echo = false;
    int outFd = -1;
    Handle handles[kHandles];
    std::map<FileId, int> claimFds;
    uint32_t calls[SIMDOS_KINDS] = {};
    uint32_t nth[SIMDOS_KINDS] = {};
    uint16_t nthError[SIMDOS_KINDS] = {};
    SimDosCall beforeKind = SIMDOS_ANY;
    uint32_t beforeCountdown = 0;
    void (*beforeAction)() = nullptr;
    uint32_t next[SIMDOS_KINDS] = {};
    uint16_t nextError[SIMDOS_KINDS] = {};
    uint8_t versionMajor = 5, versionMinor = 0;
    SimDosCallIn watchIn = nullptr;
    SimDosCallDone watchDone = nullptr;
    SimDosStep step = nullptr;
    uint64_t (*fileClockUs)() = nullptr;
    uint8_t* dta = nullptr;   // the disk transfer area findfirst and findnext fill
    std::vector<std::vector<std::string>> searches;   // names still to give, by search number
};

DosState dos;

// ---- registers -------------------------------------------------------------

void Succeed(CpuRegs* r) { r->flags &= (uint16_t)~CPU_CARRY; }

// Reports failure the DOS way, carry set and the code in AX. EAX keeps its upper half.
void Fail(CpuRegs* r, uint16_t error) {
    r->eax = (r->eax & 0xFFFF0000u) | error;
    r->flags |= CPU_CARRY;
}

void SetAx(CpuRegs* r, uint32_t ax) { r->eax = (r->eax & 0xFFFF0000u) | (ax & 0xFFFF); }

// A host pointer supplied by the caller wins; otherwise the address is seg:off in simulated
// memory, with the offset cut to 16 bits.
uint8_t* Pointer(void* nearPtr, uint16_t seg, uint32_t off) {
    if (nearPtr) return (uint8_t*)nearPtr;
    return SimMemory() + SimLinear(seg, (uint16_t)off);
}

uint8_t* PointerDx(CpuRegs* r) { return Pointer(r->nearDx, r->ds, r->edx); }

// An ASCIIZ path, cut at kPathMax.
std::string PathAt(const uint8_t* at) {
    const char* p = (const char*)at;
    std::string s;
    for (int i = 0; i < kPathMax && p[i]; ++i) s += p[i];
    return s;
}

// The path at DS:DX.
std::string PathArg(CpuRegs* r) { return PathAt(PointerDx(r)); }

// ---- fault injection -------------------------------------------------------

// Counts a call and returns the error to fail it with, or 0.
uint16_t CountCall(SimDosCall kind) {
    // Runs before the service touches the disk. The order is count, then the planned action, then
    // the faults, so an action can change files or set a fault that this same call will meet.
    ++dos.calls[kind];
    ++dos.calls[SIMDOS_ANY];
    // The countdown moves only on calls of the chosen kind, because the tests before it cut the
    // condition short. A count of 1 fires on the next such call.
    if (dos.beforeAction && (dos.beforeKind == kind || dos.beforeKind == SIMDOS_ANY) && --dos.beforeCountdown == 0) {
        void (*action)() = dos.beforeAction;
        // Cleared before it runs, so DOS calls made inside the action do not start it again, and
        // the action may plan a new one.
        dos.beforeAction = nullptr;
        action();
    }
    uint16_t error = 0;
    const SimDosCall kinds[2] = {kind, SIMDOS_ANY};
    // Both slots count down on every call, even once an error is found, so the counters stay in
    // step with the calls. The first error wins, the call's own kind before SIMDOS_ANY.
    for (SimDosCall k : kinds) {
        if (dos.nth[k] > 0 && --dos.nth[k] == 0 && !error) error = dos.nthError[k];
        if (dos.next[k] > 0) {
            --dos.next[k];
            if (!error) error = dos.nextError[k];
        }
    }
    return error;
}

// ---- the opening every service shares --------------------------------------

// A path service: the path at DS:DX taken, the call counted (and failed
// when a fault is due), the path resolved. False, with the error in r,
// when the call ends there.
struct Resolved;
bool OpenPathCall(CpuRegs* r, SimDosCall kind, Resolved* res);

// A handle service: the handle in BX, the call counted. The standard
// handles (below 5) are not counted and are the service's own to answer:
// *standard is set and 0 returned. 0 with the error in r otherwise.
struct Handle;
Handle* OpenHandleCall(CpuRegs* r, SimDosCall kind, bool* standard);

// ---- paths -----------------------------------------------------------------

std::string Upper(std::string s) {
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

// The entry of a host directory matching name case-insensitively ("" if
// none); an exact match wins.
std::string FindEntry(const std::string& dir, const std::string& name) {
    // A directory that can't be opened looks the same as one without the name.
    DIR* d = opendir(dir.c_str());
    if (!d) return "";
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
        // Keeps the first match that differs in case and goes on reading, since an exact match may
        // still follow.
        if (found.empty() && strcasecmp(e->d_name, name.c_str()) == 0) found = e->d_name;
    }
    closedir(d);
    return found;
}

bool IsDir(const std::string& hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing last component is no error: error stays 0 with exists false, and host holds the name a
// create would use.
struct Resolved {
    uint16_t error = 0;        // 0, or the error when the directory part fails
    std::string host;          // host path
    bool exists = false;
    bool isDir = false;
    char drive = 'C';
    std::vector<std::string> dosParts;  // canonical DOS components, upper case
};

// DOSBox takes no path of 80 characters or more, counted from the drive's
// root without its leading backslash.
bool TooLong(const Resolved& res) {
    size_t length = 0;
    for (const std::string& part : res.dosParts) length += part.size() + (length ? 1 : 0);
    return length >= kDosPathLength;
}

Resolved Resolve(const std::string& dosPath) {
    Resolved res;
    std::string rest = dosPath;
    res.drive = dos.drive;
    if (rest.size() >= 2 && rest[1] == ':') {
        res.drive = (char)toupper((unsigned char)rest[0]);
        rest = rest.substr(2);
    }
    auto root = dos.roots.find(res.drive);
    if (root == dos.roots.end() || rest.empty()) {
        res.error = ERR_PATH_NOT_FOUND;
        return res;
    }
    std::vector<std::string> parts;
    bool absolute = rest[0] == '\\' || rest[0] == '/';
    if (!absolute) {
        std::string cwd = dos.cwd[res.drive];
        size_t start = 0;
        while (start < cwd.size()) {
            size_t end = cwd.find('\\', start);
            if (end == std::string::npos) end = cwd.size();
            if (end > start) parts.push_back(cwd.substr(start, end - start));
            start = end + 1;
        }
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) {
                res.error = ERR_PATH_NOT_FOUND;
                return res;
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string host = root->second;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::string entry = FindEntry(host, parts[i]);
        if (entry.empty()) {
            if (!last) {
                res.error = ERR_PATH_NOT_FOUND;
                return res;
            }
            host += "/" + Upper(parts[i]);
            res.dosParts.push_back(Upper(parts[i]));
            res.host = host;
            if (TooLong(res)) res.error = ERR_PATH_NOT_FOUND;
            return res;
        }
        host += "/" + entry;
        res.dosParts.push_back(Upper(entry));
        if (!last && !IsDir(host)) {
            res.error = ERR_PATH_NOT_FOUND;
            return res;
        }
    }
    res.host = host;
    if (TooLong(res)) {
        res.error = ERR_PATH_NOT_FOUND;
        return res;
    }
    // What the name is now: another process may have renamed or removed it
    // since the directory was read.
    struct stat st;
    res.exists = stat(host.c_str(), &st) == 0;
    res.isDir = res.exists && S_ISDIR(st.st_mode);
    return res;
}

bool OpenPathCall(CpuRegs* r, SimDosCall kind, Resolved* res) {
    std::string path = PathArg(r);
    if (uint16_t e = CountCall(kind)) {
        Fail(r, e);
        return false;
    }
    *res = Resolve(path);
    if (res->error) {
        Fail(r, res->error);
        return false;
    }
    return true;
}

// ---- sharing ---------------------------------------------------------------

bool Reads(uint8_t access) { return access == 0 || access == 2; }
bool Writes(uint8_t access) { return access == 1 || access == 2; }
bool DeniesRead(uint8_t sharing) { return sharing == SHARE_DENY_ALL || sharing == SHARE_DENY_READ; }
bool DeniesWrite(uint8_t sharing) { return sharing == SHARE_DENY_ALL || sharing == SHARE_DENY_WRITE; }

// Whether two handles of one process may have the file open together.
// Compatibility-mode handles of one process share freely; mixing them with
// sharing modes is refused, as DOS does.
bool CompatibleInProcess(uint8_t accessA, uint8_t sharingA, uint8_t accessB, uint8_t sharingB) {
    bool compatA = sharingA == SHARE_COMPAT, compatB = sharingB == SHARE_COMPAT;
    if (compatA && compatB) return true;
    if (compatA != compatB) return false;
    // Checked in both directions: the old handle may deny what the new one does, and the new one
    // may deny what the old one already does. A writer is refused beside a handle that denies
    // writing, whichever came first.
    if (DeniesRead(sharingA) && Reads(accessB)) return false;
    if (DeniesWrite(sharingA) && Writes(accessB)) return false;
    if (DeniesRead(sharingB) && Reads(accessA)) return false;
    if (DeniesWrite(sharingB) && Writes(accessA)) return false;
    return true;
}

bool HeldByOthers(int fd, int claim) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    // Asks whether a write lock could be placed here. Claims are read locks, and a read lock of
    // another owner is enough to block that.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kClaimBase + claim;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool SetByteLock(int fd, off_t at, short type, bool wait) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    // The waiting form sleeps until the byte is free; the other returns at once with false.
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0;
}

// A conflict with the claims other processes hold on the file.
bool ConflictsAcrossProcesses(int claimFd, uint8_t access, uint8_t sharing) {
    bool compat = sharing == SHARE_COMPAT;
    // Every claimed handle sets CLAIM_OPEN, so a compatibility open conflicts with any open in
    // another process, and a sharing-mode open conflicts with any compatibility open there.
    if (compat ? HeldByOthers(claimFd, CLAIM_OPEN) : HeldByOthers(claimFd, CLAIM_COMPAT)) return true;
    if (Reads(access) && HeldByOthers(claimFd, CLAIM_DENY_READ)) return true;
    if (Writes(access) && HeldByOthers(claimFd, CLAIM_DENY_WRITE)) return true;
    if (DeniesRead(sharing) && HeldByOthers(claimFd, CLAIM_READ)) return true;
    if (DeniesWrite(sharing) && HeldByOthers(claimFd, CLAIM_WRITE)) return true;
    return false;
}

// Sets the process's claim locks to the union of its claimed handles.
void RefreshClaims(const FileId& id) {
    auto it = dos.claimFds.find(id);
    if (it == dos.claimFds.end()) return;
    bool want[CLAIM_COUNT] = {};
    for (const Handle& h : dos.handles) {
        if (!h.open || !h.claimed || h.dev != id.first || h.ino != id.second) continue;
        want[CLAIM_OPEN] = true;
        want[CLAIM_COMPAT] |= h.sharing == SHARE_COMPAT;
        want[CLAIM_READ] |= Reads(h.access);
        want[CLAIM_WRITE] |= Writes(h.access);
        // A compatibility handle claims both denials, so other processes meet it as a handle that
        // denies everything.
        want[CLAIM_DENY_READ] |= h.sharing == SHARE_COMPAT || DeniesRead(h.sharing);
        want[CLAIM_DENY_WRITE] |= h.sharing == SHARE_COMPAT || DeniesWrite(h.sharing);
    }
    // With no claimed handle left the descriptor goes too, and closing it drops its locks.
    if (!want[CLAIM_OPEN]) {
        close(it->second);
        dos.claimFds.erase(it);
        return;
    }
    // Read locks let several processes hold the same claim at once. The loop passes over the guard
    // byte, which ClaimSharing may be holding at this moment.
    for (int c = CLAIM_OPEN; c < CLAIM_COUNT; ++c)
        SetByteLock(it->second, kClaimBase + c, want[c] ? F_RDLCK : F_UNLCK, false);
}

// Checks the new handle's access and sharing against every other open of
// the file, in this process and in others, and records its claim. Returns 0
// or the sharing violation. The guard byte makes check-and-claim atomic
// between processes.
uint16_t ClaimSharing(int slot, const std::string& hostPath) {
    // The slot must already hold file identity, access and sharing. Its claimed flag stays false
    // until the checks pass, so a refused open adds nothing to the claims.
    Handle& nh = dos.handles[slot];
    for (int i = 0; i < kHandles; ++i) {
        const Handle& h = dos.handles[i];
        if (i == slot || !h.open || !h.claimed || h.dev != nh.dev || h.ino != nh.ino) continue;
        if (!CompatibleInProcess(h.access, h.sharing, nh.access, nh.sharing)) return ERR_SHARING;
    }
    FileId id(nh.dev, nh.ino);
    auto it = dos.claimFds.find(id);
    int claimFd;
    if (it == dos.claimFds.end()) {
        // Read-write is tried first because the guard is a write lock, which needs a writable
        // descriptor. On a read-only one the guard is not taken, and guarded remembers that.
        claimFd = open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
        if (claimFd < 0) claimFd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (claimFd < 0) return ERR_ACCESS_DENIED;
        dos.claimFds[id] = claimFd;
    } else {
        claimFd = it->second;
    }
    bool guarded = SetByteLock(claimFd, kClaimBase + CLAIM_GUARD, F_WRLCK, true);
    uint16_t error = ConflictsAcrossProcesses(claimFd, nh.access, nh.sharing) ? ERR_SHARING : 0;
    if (!error) {
        // Set before RefreshClaims, which counts claimed handles only, and while the guard is
        // still held.
        nh.claimed = true;
        RefreshClaims(id);
    }
    if (guarded) SetByteLock(claimFd, kClaimBase + CLAIM_GUARD, F_UNLCK, false);
    if (error) RefreshClaims(id);  // closes the claim descriptor if unused
    return error;
}

// ---- handles ---------------------------------------------------------------

int FreeHandle() {
    // Gives the lowest free number from 5 up, so 15 files can be open at once.
    for (int i = kFirstFileHandle; i < kHandles; ++i)
        if (!dos.handles[i].open) return i;
    return -1;
}

// Returns null for the standard devices as well as for closed or out-of-range numbers. Callers
// that accept devices test for them separately.
Handle* FileHandle(uint32_t bx) {
    uint16_t h = (uint16_t)bx;
    if (h < kFirstFileHandle || h >= kHandles || !dos.handles[h].open) return nullptr;
    return &dos.handles[h];
}

Handle* OpenHandleCall(CpuRegs* r, SimDosCall kind, bool* standard) {
    *standard = (uint16_t)r->ebx < kFirstFileHandle;
    if (*standard) return nullptr;
    Handle* h = FileHandle(r->ebx);
    if (!h) {
        Fail(r, ERR_INVALID_HANDLE);
        return nullptr;
    }
    if (uint16_t e = CountCall(kind)) {
        Fail(r, e);
        return nullptr;
    }
    return h;
}

// Hands the handle's written bytes to the host file, where every other
// handle and process can see them.
void Publish(Handle& h) {
    size_t done = 0;
    while (done < h.pending.size()) {
        // pwrite leaves the descriptor's position alone, which DoWrite has already moved past
        // these bytes. The loop carries on after a partial write.
        ssize_t n = pwrite(h.fd, h.pending.data() + done, h.pending.size() - done, (off_t)(h.pendingAt + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    h.pending.clear();
}

// Does not write out pending bytes, so a caller that wants them on disk runs Publish first, as
// DoClose does.
void ReleaseHandle(Handle& h) {
    // Identity and claim flag are saved before the slot is wiped. RefreshClaims must run after
    // that, or it would still count this handle.
    FileId id(h.dev, h.ino);
    bool claimed = h.claimed;
    h.locks.clear();
    if (h.fd >= 0) close(h.fd);  // drops the handle's OFD locks
    h = Handle();
    if (claimed) RefreshClaims(id);
}

// Opens the host file behind a new handle and checks sharing. Returns the
// handle number, or -error.
int AttachHandle(const std::string& hostPath, int hostFlags, uint8_t access, uint8_t sharing) {
    int slot = FreeHandle();
    if (slot < 0) return -ERR_TOO_MANY_OPEN;
    // Every handle gets a read-write host descriptor when the host allows,
    // so that its locks can be taken whatever its DOS access.
    int fd = open(hostPath.c_str(), O_RDWR | O_CLOEXEC | hostFlags, 0644);
    // The read-only retry serves read access alone; a handle meant for writing fails instead.
    if (fd < 0 && access == 0 && !(hostFlags & O_CREAT)) fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? -ERR_FILE_NOT_FOUND : errno == EEXIST ? -ERR_FILE_EXISTS : -ERR_ACCESS_DENIED;
    struct stat st;
    // The identity comes from the open descriptor and not the name, so it fits this file even if
    // the name is changed meanwhile.
    fstat(fd, &st);
    Handle& h = dos.handles[slot];
    h.open = true;
    h.fd = fd;
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.access = access;
    h.sharing = sharing;
    // Claims are made only with the sharing module present; without it any number of opens may
    // coexist.
    if (dos.share) {
        uint16_t error = ClaimSharing(slot, hostPath);
        if (error) {
            ReleaseHandle(h);
            return -error;
        }
    }
    return slot;
}

bool Overlaps(const Range& a, uint64_t offset, uint64_t length) {
    // Ranges that merely touch do not overlap: bytes 0 to 9 and a range of 5 from offset 10 give
    // false.
    return a.offset < offset + length && offset < a.offset + a.length;
}

// Whether another handle (of any process) has locked part of the range.
bool LockedByOthers(const Handle& h, uint64_t offset, uint64_t length) {
    // A length of 0 must stop here, because to fcntl it means everything up to the end of the
    // file.
    if (!dos.share || length == 0) return false;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)offset;
    fl.l_len = (off_t)length;
    // The query uses the handle's own descriptor, so its own locks are ignored while those of
    // another handle, even in this process, are seen.
    if (fcntl(h.fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// ---- standard output -------------------------------------------------------

void WriteStdout(const uint8_t* data, size_t n) {
    // Kept in memory in every case, for SimDosStdout; the echo and the extra descriptor are
    // additions to it.
    dos.out.append((const char*)data, n);
    if (dos.echo) {
        fwrite(data, 1, n, stdout);
        fflush(stdout);
    }
    if (dos.outFd >= 0) {
        size_t done = 0;
        while (done < n) {
            ssize_t w = write(dos.outFd, data + done, n - done);
            if (w <= 0) break;
            done += (size_t)w;
        }
    }
}

// ---- time stamps -------------------------------------------------------------
// A directory's time stamp is the host's modification time, as DOSBox
// reports it: set when the directory is made and whenever a name in it is
// made, removed or renamed, and given in DOS's two-second steps. The
// time is the file clock's (the process's own unless a test shares one
// between processes), from the simulated wall clock's date.

time_t WallSecondsNow() {
    int y, mo, d, h, mi, sec, hs;
    SimWallClock(&y, &mo, &d, &h, &mi, &sec, &hs);
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    return timegm(&t);
}

time_t FileClockSeconds() {
    time_t now = WallSecondsNow();
    if (!dos.fileClockUs) return now;
    return now - (time_t)(SimNowUs() / 1000000) + (time_t)(dos.fileClockUs() / 1000000);
}

void Stamp(const std::string& host) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = FileClockSeconds();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, host.c_str(), times, 0);
}

void StampParent(const std::string& host) {
    size_t slash = host.rfind('/');
    if (slash != std::string::npos && slash > 0) Stamp(host.substr(0, slash));
}

void DosStamp(time_t at, uint16_t* time, uint16_t* date) {
    struct tm t;
    gmtime_r(&at, &t);
    *time = (uint16_t)(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    *date = (uint16_t)((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

// ---- the services ----------------------------------------------------------

void DoCreate(CpuRegs* r) {
    Resolved res;
    if (!OpenPathCall(r, SIMDOS_CREATE, &res)) return;
    if (res.isDir) return Fail(r, ERR_ACCESS_DENIED);
    // Sharing is checked before the host file is emptied.
    int h = AttachHandle(res.host, O_CREAT, 2, SHARE_COMPAT);
    if (h < 0) return Fail(r, (uint16_t)-h);
    if (ftruncate(dos.handles[h].fd, 0) != 0) {
        ReleaseHandle(dos.handles[h]);
        return Fail(r, ERR_ACCESS_DENIED);
    }
    SetAx(r, (uint32_t)h);
    Succeed(r);
}

// 5Bh: like 3Ch, but a name that exists is left alone (error 80).
void DoCreateNew(CpuRegs* r) {
    Resolved res;
    if (!OpenPathCall(r, SIMDOS_CREATE, &res)) return;
    if (res.exists) return Fail(r, ERR_FILE_EXISTS);
    int h = AttachHandle(res.host, O_CREAT | O_EXCL, 2, SHARE_COMPAT);
    if (h < 0) return Fail(r, (uint16_t)-h);
    SetAx(r, (uint32_t)h);
    Succeed(r);
}

void DoMakeDir(CpuRegs* r) {
    Resolved res;
    if (!OpenPathCall(r, SIMDOS_MKDIR, &res)) return;
    if (res.exists) return Fail(r, ERR_ACCESS_DENIED);
    if (mkdir(res.host.c_str(), 0755) != 0) return Fail(r, errno == ENOENT ? ERR_PATH_NOT_FOUND : ERR_ACCESS_DENIED);
    Stamp(res.host);
    StampParent(res.host);
    Succeed(r);
}

void DoRemoveDir(CpuRegs* r) {
    Resolved res;
    if (!OpenPathCall(r, SIMDOS_RMDIR, &res)) return;
    if (!res.exists) return Fail(r, ERR_PATH_NOT_FOUND);
    if (!res.isDir) return Fail(r, ERR_ACCESS_DENIED);
    if (rmdir(res.host.c_str()) != 0) return Fail(r, errno == ENOENT ? ERR_PATH_NOT_FOUND : ERR_ACCESS_DENIED);
    StampParent(res.host);
    Succeed(r);
}

// 56h: DS:DX renamed to ES:DI. As in DOSBox, which maps a drive to a host
// directory: a directory keeps its parent, a new name that exists is
// refused (error 5), and then, a step later, the host's rename moves the
// name, which on the host replaces an empty directory (or a file) that
// another process put there in between. Of several processes renaming one
// name, only the first finds it to move.
void DoRename(CpuRegs* r) {
    std::string to = PathAt(Pointer(r->nearDi, r->es, r->edi));
    Resolved old, now = Resolve(to);
    if (!OpenPathCall(r, SIMDOS_RENAME, &old)) return;
    if (!old.exists) return Fail(r, ERR_FILE_NOT_FOUND);
    if (now.error) return Fail(r, now.error);
    bool root = old.dosParts.empty() || now.dosParts.empty();
    if (now.exists || root || old.drive != now.drive) return Fail(r, ERR_ACCESS_DENIED);
    std::vector<std::string> oldParent(old.dosParts.begin(), old.dosParts.end() - 1);
    std::vector<std::string> newParent(now.dosParts.begin(), now.dosParts.end() - 1);
    if (old.isDir && oldParent != newParent) return Fail(r, ERR_ACCESS_DENIED);
    if (dos.step) dos.step(*r, true);
    if (rename(old.host.c_str(), now.host.c_str()) != 0)
        return Fail(r, errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_ACCESS_DENIED);
    StampParent(old.host);
    StampParent(now.host);
    Succeed(r);
}

// 41h: a file, never a directory.
void DoDelete(CpuRegs* r) {
    Resolved res;
    if (!OpenPathCall(r, SIMDOS_DELETE, &res)) return;
    if (!res.exists) return Fail(r, ERR_FILE_NOT_FOUND);
    if (res.isDir) return Fail(r, ERR_ACCESS_DENIED);
    if (unlink(res.host.c_str()) != 0) return Fail(r, errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_ACCESS_DENIED);
    Succeed(r);
}

void DoCommit(CpuRegs* r) {
    bool standard;
    Handle* h = OpenHandleCall(r, SIMDOS_COMMIT, &standard);
    if (standard) return Succeed(r);
    if (!h) return;
    Publish(*h);
    Succeed(r);
}

void DoOpen(CpuRegs* r) {
    uint8_t al = RegLow(r->eax);
    uint8_t access = al & 0x07, sharing = al & 0x70;
    Resolved res;
    if (access > 2 || sharing > SHARE_DENY_NONE) {
        if (uint16_t e = CountCall(SIMDOS_OPEN)) return Fail(r, e);
        return Fail(r, ERR_INVALID_ACCESS);
    }
    if (!OpenPathCall(r, SIMDOS_OPEN, &res)) return;
    if (!res.exists) return Fail(r, ERR_FILE_NOT_FOUND);
    if (res.isDir) return Fail(r, ERR_ACCESS_DENIED);
    int h = AttachHandle(res.host, 0, access, sharing);
    if (h < 0) return Fail(r, (uint16_t)-h);
    SetAx(r, (uint32_t)h);
    Succeed(r);
}

void DoClose(CpuRegs* r) {
    bool standard;
    Handle* h = OpenHandleCall(r, SIMDOS_CLOSE, &standard);
    if (standard) return Succeed(r);
    if (!h) return;
    Publish(*h);
    ReleaseHandle(*h);
    Succeed(r);
}

void DoRead(CpuRegs* r) {
    uint16_t count = (uint16_t)r->ecx;
    bool standard;
    Handle* h = OpenHandleCall(r, SIMDOS_READ, &standard);
    if (standard) {
        SetAx(r, 0);
        return Succeed(r);
    }
    if (!h) return;
    if (!Reads(h->access)) return Fail(r, ERR_ACCESS_DENIED);
    Publish(*h);
    off_t at = lseek(h->fd, 0, SEEK_CUR);
    struct stat st;
    fstat(h->fd, &st);
    uint64_t avail = st.st_size > at ? (uint64_t)(st.st_size - at) : 0;
    uint64_t span = avail < count ? avail : count;
    if (LockedByOthers(*h, (uint64_t)at, span)) return Fail(r, ERR_LOCK);
    uint8_t* dst = PointerDx(r);
    size_t got = 0;
    while (got < count) {
        ssize_t n = read(h->fd, dst + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    SetAx(r, (uint32_t)got);
    Succeed(r);
}

void DoWrite(CpuRegs* r) {
    uint16_t bx = (uint16_t)r->ebx, count = (uint16_t)r->ecx;
    const uint8_t* src = PointerDx(r);
    bool standard;
    Handle* h = OpenHandleCall(r, SIMDOS_WRITE, &standard);
    if (standard) {
        if (bx == 1 || bx == 2) WriteStdout(src, count);
        SetAx(r, count);
        return Succeed(r);
    }
    if (!h) return;
    if (!Writes(h->access)) return Fail(r, ERR_ACCESS_DENIED);
    off_t at = lseek(h->fd, 0, SEEK_CUR);
    if (count == 0) {
        // DOS sets the file's size to the current position.
        Publish(*h);
        if (ftruncate(h->fd, at) != 0) return Fail(r, ERR_ACCESS_DENIED);
        SetAx(r, 0);
        return Succeed(r);
    }
    if (LockedByOthers(*h, (uint64_t)at, count)) return Fail(r, ERR_LOCK);
    // The bytes stay with the handle until a seek, commit or close.
    if (!h->pending.empty() && h->pendingAt + h->pending.size() != (uint64_t)at) Publish(*h);
    if (h->pending.empty()) h->pendingAt = (uint64_t)at;
    h->pending.append((const char*)src, count);
    lseek(h->fd, count, SEEK_CUR);
    SetAx(r, count);
    Succeed(r);
}

void DoSeek(CpuRegs* r) {
    uint8_t whence = RegLow(r->eax);
    bool standard;
    Handle* h = OpenHandleCall(r, SIMDOS_SEEK, &standard);
    if (standard) {
        SetAx(r, 0);
        r->edx &= 0xFFFF0000u;
        return Succeed(r);
    }
    if (!h) return;
    if (whence > 2) return Fail(r, ERR_INVALID_FUNCTION);
    Publish(*h);
    int32_t offset = (int32_t)(((r->ecx & 0xFFFF) << 16) | (r->edx & 0xFFFF));
    off_t base = 0;
    if (whence == 1) base = lseek(h->fd, 0, SEEK_CUR);
    if (whence == 2) {
        struct stat st;
        fstat(h->fd, &st);
        base = st.st_size;
    }
    int64_t target = (int64_t)base + offset;
    if (target < 0 || target > 0xFFFFFFFFll) return Fail(r, ERR_SEEK);
    lseek(h->fd, (off_t)target, SEEK_SET);
    SetAx(r, (uint32_t)target & 0xFFFF);
    r->edx = (r->edx & 0xFFFF0000u) | ((uint32_t)target >> 16);
    Succeed(r);
}

void DoLock(CpuRegs* r) {
    uint8_t al = RegLow(r->eax);
    if (al > 1 || !dos.share) return Fail(r, ERR_INVALID_FUNCTION);
    bool standard;
    Handle* h = OpenHandleCall(r, al == 0 ? SIMDOS_LOCK : SIMDOS_UNLOCK, &standard);
    if (standard) return Fail(r, ERR_INVALID_HANDLE);
    if (!h) return;
    uint64_t offset = ((r->ecx & 0xFFFF) << 16) | (r->edx & 0xFFFF);
    uint64_t length = ((r->esi & 0xFFFF) << 16) | (r->edi & 0xFFFF);
    if (length == 0) return Succeed(r);  // an empty range locks nothing
    if (al == 1) {
        for (size_t i = 0; i < h->locks.size(); ++i) {
            if (h->locks[i].offset != offset || h->locks[i].length != length) continue;
            struct flock fl;
            memset(&fl, 0, sizeof fl);
            fl.l_type = F_UNLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = (off_t)offset;
            fl.l_len = (off_t)length;
            fcntl(h->fd, F_OFD_SETLK, &fl);
            h->locks.erase(h->locks.begin() + (long)i);
            return Succeed(r);
        }
        return Fail(r, ERR_LOCK);
    }
    for (const Handle& other : dos.handles) {
        if (!other.open || other.dev != h->dev || other.ino != h->ino) continue;
        for (const Range& held : other.locks)
            if (Overlaps(held, offset, length)) return Fail(r, ERR_LOCK);
    }
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)offset;
    fl.l_len = (off_t)length;
    if (fcntl(h->fd, F_OFD_SETLK, &fl) != 0) return Fail(r, ERR_LOCK);
    h->locks.push_back(Range{offset, length});
    Succeed(r);
}

// ---- find first and next (4Eh, 4Fh) into the transfer area (1Ah) ----------

// Whether an upper-case 8.3 name matches a DOS pattern ('?' any one
// character, '*' the rest of the name or of the extension).
bool PatternPart(const std::string& pattern, const std::string& part, size_t width) {
    std::string p = pattern, n = part;
    size_t star = p.find('*');
    if (star != std::string::npos) p = p.substr(0, star) + std::string(width > star ? width - star : 0, '?');
    p.resize(width, ' ');
    n.resize(width, ' ');
    for (size_t i = 0; i < width; ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
    size_t pd = pattern.find('.'), nd = name.find('.');
    std::string pn = pattern.substr(0, pd), pe = pd == std::string::npos ? "" : pattern.substr(pd + 1);
    std::string nn = name.substr(0, nd), ne = nd == std::string::npos ? "" : name.substr(nd + 1);
    // "." and ".." match what matches any name and any extension ("*.*").
    if (name == "." || name == "..") nn = ne = "";
    return PatternPart(pn, nn, 8) && PatternPart(pe, ne, 3);
}

enum { DTA_SEARCH = 0x0D, DTA_ATTR = 0x15, DTA_TIME = 0x16, DTA_DATE = 0x18, DTA_SIZE = 0x1A, DTA_NAME = 0x1E };

void FillFound(CpuRegs* r, uint32_t search) {
    std::vector<std::string>& left = dos.searches[search];
    if (left.empty() || !dos.dta) return Fail(r, ERR_NO_MORE_FILES);
    std::string host = left.front();
    left.erase(left.begin());
    std::string name = host.substr(host.rfind('/') + 1);
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return FillFound(r, search);   // gone since the search began
    uint8_t* dta = dos.dta;
    memcpy(dta + DTA_SEARCH, &search, sizeof search);
    dta[DTA_ATTR] = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    uint16_t time, date;
    DosStamp(st.st_mtime, &time, &date);
    memcpy(dta + DTA_TIME, &time, 2);
    memcpy(dta + DTA_DATE, &date, 2);
    uint32_t size = S_ISDIR(st.st_mode) ? 0 : (uint32_t)st.st_size;
    memcpy(dta + DTA_SIZE, &size, 4);
    std::string shown = Upper(name).substr(0, 12);
    memcpy(dta + DTA_NAME, shown.c_str(), shown.size() + 1);
    Succeed(r);
}

// The pattern's directory, and every entry of it the pattern and the
// attributes take in: directories only when CX has 10h, "." and ".." in
// any directory but a root, as DOS lists them.
void DoFindFirst(CpuRegs* r) {
    std::string pattern = PathArg(r);
    size_t cut = pattern.find_last_of("\\/:");
    std::string dirPart = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string namePart = Upper(cut == std::string::npos ? pattern : pattern.substr(cut + 1));
    bool dirs = (r->ecx & 0x10) != 0;
    Resolved res = Resolve(dirPart + ".");
    if (res.error || !res.exists || !res.isDir) return Fail(r, ERR_PATH_NOT_FOUND);
    std::string host = res.host;
    bool root = res.dosParts.empty();
    std::vector<std::string> names;
    if (dirs && !root) {
        if (MatchesPattern(namePart, ".")) names.push_back(host + "/.");
        if (MatchesPattern(namePart, "..")) names.push_back(host + "/..");
    }
    if (DIR* d = opendir(host.c_str())) {
        std::vector<std::string> found;
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string full = host + "/" + name;
            if (!dirs && IsDir(full)) continue;
            if (MatchesPattern(namePart, Upper(name))) found.push_back(full);
        }
        closedir(d);
        std::sort(found.begin(), found.end());
        names.insert(names.end(), found.begin(), found.end());
    }
    dos.searches.push_back(names);
    FillFound(r, (uint32_t)dos.searches.size() - 1);
}

void DoFindNext(CpuRegs* r) {
    uint32_t search = 0;
    if (dos.dta) memcpy(&search, dos.dta + DTA_SEARCH, sizeof search);
    if (!dos.dta || search >= dos.searches.size()) return Fail(r, ERR_NO_MORE_FILES);
    FillFound(r, search);
}

void DoAttributes(CpuRegs* r) {
    uint8_t al = RegLow(r->eax);
    Resolved res = Resolve(PathArg(r));
    if (res.error) return Fail(r, res.error);
    if (!res.exists) return Fail(r, ERR_FILE_NOT_FOUND);
    // A directory reports 10h, anything else 20h, the archive bit. CX is filled in for AL = 0
    // alone.
    if (al == 0) r->ecx = (r->ecx & 0xFFFF0000u) | (res.isDir ? 0x10 : 0x20);
    Succeed(r);
}

int Weekday(int y, int m, int d) {
    // Days from civil, 1970-01-01 was a Thursday.
    y -= m <= 2;
    // Splits the years into 400-year blocks of 146097 days. Years start in March here, which puts
    // a leap day at the end of its year.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // Day of the year counted from 1 March. For 1 January, (153 * 10 + 2) / 5 + 1 - 1 = 306.
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = (long)era * 146097 + doe - 719468;
    // 1 January 1970 gives 0 days and so 4, Thursday, with Sunday as 0. The 11 is 4 + 7, which
    // keeps the result from going negative for earlier dates: -1 gives 3.
    return (int)(((days % 7) + 11) % 7);
}

void DoTimeOrDate(CpuRegs* r, bool time) {
    int y, mo, d, h, mi, s, hs;
    SimWallClock(&y, &mo, &d, &h, &mi, &s, &hs);
    if (time) {
        r->ecx = (r->ecx & 0xFFFF0000u) | RegMake((uint8_t)h, (uint8_t)mi);
        r->edx = (r->edx & 0xFFFF0000u) | RegMake((uint8_t)s, (uint8_t)hs);
    } else {
        r->ecx = (r->ecx & 0xFFFF0000u) | (uint32_t)y;
        r->edx = (r->edx & 0xFFFF0000u) | RegMake((uint8_t)mo, (uint8_t)d);
        // The weekday goes in AL for a date request only; a time request leaves EAX as it came.
        r->eax = (r->eax & 0xFFFFFF00u) | (uint8_t)Weekday(y, mo, d);
    }
    Succeed(r);
}

void DoGetDir(CpuRegs* r) {
    uint8_t dl = RegLow(r->edx);
    // DL 0 means the current drive and 1 means A, so 3 is C.
    char drive = dl == 0 ? dos.drive : (char)('A' + dl - 1);
    if (!dos.roots.count(drive)) return Fail(r, ERR_INVALID_DRIVE);
    // Cut to 63 characters, which with the ending zero fills the 64-byte buffer of this call. In
    // the root directory just the zero is written.
    std::string cwd = dos.cwd[drive].substr(0, 63);
    uint8_t* dst = Pointer(r->nearSi, r->ds, r->esi);
    memcpy(dst, cwd.c_str(), cwd.size() + 1);
    Succeed(r);
}

void DoSetDir(CpuRegs* r) {
    Resolved res = Resolve(PathArg(r));
    if (res.error || !res.exists || !res.isDir) return Fail(r, ERR_PATH_NOT_FOUND);
    std::string cwd;
    for (size_t i = 0; i < res.dosParts.size(); ++i) cwd += (i ? "\\" : "") + res.dosParts[i];
    // Stored for the drive the path named, without making that drive current. The text comes from
    // the resolved parts, so it is upper case with no dots left in it.
    dos.cwd[res.drive] = cwd;
    Succeed(r);
}

void DoVersion(CpuRegs* r) {
    // The major number goes in AL and the minor in AH, so version 5.00 answers 0005h.
    SetAx(r, RegMake(dos.versionMinor, dos.versionMajor));
    r->ebx = (r->ebx & 0xFFFF0000u) | 0xFF00;
    r->ecx &= 0xFFFF0000u;
}

// One switch on AH for every int 21h function the simulated DOS knows;
// the others return the registers as they came.
bool Int21(CpuRegs* r) {
    uint8_t ah = RegHigh(r->eax);
    switch (ah) {
    case 0x0E: {
        char drive = (char)('A' + RegLow(r->edx));
        if (dos.roots.count(drive)) dos.drive = drive;
        r->eax = (r->eax & 0xFFFFFF00u) | 26;
        return true;
    }
    case 0x1A: dos.dta = PointerDx(r); return true;
    case 0x19: r->eax = (r->eax & 0xFFFFFF00u) | (uint8_t)(dos.drive - 'A'); return true;
    case 0x25:
        VectorSet(RegLow(r->eax), ((uint32_t)r->ds << 16) | (r->edx & 0xFFFF));
        return true;
    case 0x2A: DoTimeOrDate(r, false); return true;
    // DESQview's installation test rides on set date; DOS's own setting of
    // the date is not modelled.
    case 0x2B: return SimDesqviewDateTest(r);
    case 0x2C: DoTimeOrDate(r, true); return true;
    case 0x30: DoVersion(r); return true;
    case 0x35: {
        uint32_t v = VectorGet(RegLow(r->eax));
        r->es = (uint16_t)(v >> 16);
        r->ebx = (r->ebx & 0xFFFF0000u) | (v & 0xFFFF);
        return true;
    }
    case 0x39: DoMakeDir(r); return true;
    case 0x3A: DoRemoveDir(r); return true;
    case 0x3B: DoSetDir(r); return true;
    case 0x3C: DoCreate(r); return true;
    case 0x3D: DoOpen(r); return true;
    case 0x3E: DoClose(r); return true;
    case 0x3F: DoRead(r); return true;
    case 0x40: DoWrite(r); return true;
    case 0x41: DoDelete(r); return true;
    case 0x42: DoSeek(r); return true;
    case 0x43: DoAttributes(r); return true;
    case 0x47: DoGetDir(r); return true;
    case 0x48:
    case 0x49:
    case 0x4A: return SimDosMemService(r);
    case 0x4E: DoFindFirst(r); return true;
    case 0x4F: DoFindNext(r); return true;
    case 0x4C:
        SimDosMemEnd(RegLow(r->eax));
        PlatExit(RegLow(r->eax));
    case 0x56: DoRename(r); return true;
    case 0x5B: DoCreateNew(r); return true;
    case 0x5C: DoLock(r); return true;
    case 0x68: DoCommit(r); return true;
    default: return false;
    }
}

// int 2Fh AX=1000h: the file-sharing module's installation check.
bool ShareMultiplex(CpuRegs* r) {
    // False leaves AL as the caller set it, which is how a missing module shows; FFh means
    // installed.
    if ((r->eax & 0xFFFF) != 0x1000 || !dos.share) return false;
    r->eax = (r->eax & 0xFFFFFF00u) | 0xFF;
    return true;
}

}  // namespace

bool SimDosServices(CpuRegs* r) {
    if (dos.step) dos.step(*r, false);
    if (!dos.watchIn && !dos.watchDone) return Int21(r);
    CpuRegs in = *r;
    if (dos.watchIn) dos.watchIn(in);
    bool served = Int21(r);
    if (dos.watchDone) dos.watchDone(in, *r);
    return served;
}

// The multiplex interrupt: AH names the program that answers.
bool SimMultiplex(CpuRegs* r) {
    switch (RegHigh(r->eax)) {
    case 0x10: return ShareMultiplex(r);
    case 0x16: return SimWindowsMultiplex(r);
    case 0x43: return SimXmsMultiplex(r);
    default: return false;
    }
}

void SimDosReset() {
    // Descriptors are closed by hand because neither Handle nor the claim map closes them when
    // destroyed.
    for (Handle& h : dos.handles)
        if (h.open && h.fd >= 0) close(h.fd);
    for (auto& c : dos.claimFds) close(c.second);
    // Destroying and rebuilding in place puts every member back to its declared default, so a new
    // field needs no line here.
    dos.~DosState();
    new (&dos) DosState();
}

void SimDosSetRoot(const char* hostDir) { SimDosSetDriveRoot('C', hostDir); }

void SimDosSetDriveRoot(char drive, const char* hostDir) {
    drive = (char)toupper((unsigned char)drive);
    std::string dir = hostDir ? hostDir : "";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The root is kept without a trailing slash because Resolve adds one before each name. Mapping
    // a drive again also returns it to its root directory.
    dos.roots[drive] = dir;
    dos.cwd[drive] = "";
}

std::string SimDosHostPath(const char* dosPath) {
    Resolved res = Resolve(dosPath ? dosPath : "");
    // The file need not exist: a missing last name still gives the path it would have. An empty
    // string means the directory part failed.
    return res.error ? "" : res.host;
}

void SimDosSetCurrentDir(const char* dosDir) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x3B00;
    // The path is passed as a host pointer, so it needs no room in simulated memory. Calling
    // DoSetDir directly keeps the watchers out of it.
    r.nearDx = (void*)dosDir;
    DoSetDir(&r);
}

void SimSetDosVersion(uint8_t major, uint8_t minor) {
    dos.versionMajor = major;
    dos.versionMinor = minor;
}

void SimDosWatch(SimDosCallIn before, SimDosCallDone after) {
    dos.watchIn = before;
    dos.watchDone = after;
}

void SimDosSetStep(SimDosStep step) { dos.step = step; }
void SimDosSetFileClock(uint64_t (*nowUs)()) { dos.fileClockUs = nowUs; }

void SimDosSetShare(bool present) { dos.share = present; }
bool SimDosShare() { return dos.share; }

const std::string& SimDosStdout() { return dos.out; }
void SimDosClearStdout() { dos.out.clear(); }
void SimDosEchoStdout(bool on) { dos.echo = on; }
void SimDosStdoutToFd(int fd) { dos.outFd = fd; }

uint32_t SimDosCallCount(SimDosCall kind) { return kind < SIMDOS_KINDS ? dos.calls[kind] : 0; }

const char* SimDosCallName(SimDosCall kind) {
    // The order must follow SimDosCall, whose values index this table; SIMDOS_ANY and above give
    // "any".
    static const char* const names[SIMDOS_ANY] = {"open",  "create", "read",   "write",  "seek",  "lock",  "unlock",
                                                  "close", "mkdir",  "rmdir",  "commit", "rename", "delete"};
    return kind < SIMDOS_ANY ? names[kind] : "any";
}

void SimDosFailNth(SimDosCall kind, uint32_t n, uint16_t dosError) {
    if (kind >= SIMDOS_KINDS) return;
    // Counted from this moment, not from the start of the run: 3 lets two calls pass and fails the
    // third, once. 0 cancels the fault.
    dos.nth[kind] = n;
    dos.nthError[kind] = dosError;
}

void SimDosFailNext(SimDosCall kind, uint32_t count, uint16_t dosError) {
    if (kind >= SIMDOS_KINDS) return;
    // Fails this many calls from the next one on, then lets them pass again.
    dos.next[kind] = count;
    dos.nextError[kind] = dosError;
}

void SimDosFailOpen(uint32_t nth, uint16_t dosError) { SimDosFailNth(SIMDOS_OPEN, nth, dosError); }
void SimDosRefuseLocks(uint32_t times) { SimDosFailNext(SIMDOS_LOCK, times, ERR_LOCK); }
void SimDosFailCreates(uint32_t count, uint16_t dosError) {
    SimDosFailNext(SIMDOS_CREATE, count, dosError);
}

// Cancels planned faults and the planned action, but keeps the call counts.
void SimDosClearFaults() {
    for (int k = 0; k < SIMDOS_KINDS; ++k) {
        dos.nth[k] = 0;
        dos.next[k] = 0;
    }
    dos.beforeAction = nullptr;
}

void SimDosBeforeNth(SimDosCall kind, uint32_t n, void (*action)()) {
    dos.beforeKind = kind;
    dos.beforeCountdown = n;
    // With n = 0 no action is stored, which also cancels an earlier one; CountCall would otherwise
    // wrap the countdown below zero.
    dos.beforeAction = n ? action : nullptr;
}

int SimDosOpenHandles() {
    int n = 0;
    for (const Handle& h : dos.handles) n += h.open;
    return n;
}

// Counts ranges as the program locked them; sharing claims are not part of it.
int SimDosLocksHeld() {
    int n = 0;
    for (const Handle& h : dos.handles) n += (int)h.locks.size();
    return n;
}

// Hands over pending bytes while the handles stay open and their positions unchanged, so the host
// files can be compared without closing anything.
void SimDosPublishAll() {
    for (Handle& h : dos.handles)
        if (h.open) Publish(h);
}
