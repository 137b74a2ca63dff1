// The simulated PC's DOS: int 21h for files, handles, sharing modes, byte
// range locks, time and date, drive and directory, vectors, memory resize
// version and exit; int 2Fh AX=1000h for the file-sharing module's
// installation check. DESQview's set-date test and Windows' multiplex
// calls are answered by the multitasker state in the BIOS model (bios.h).
//
// DOS paths (drive letter, "\" or "/", any letter case, relative to the
// current directory of their drive) map onto host directories: drive C: onto
// the directory set with SimDosSetRoot. Each path component is found
// case-insensitively; a file created under a name that does not exist yet is
// created in upper case. Names are not cut to 8.3.
//
// With the sharing module present (SimDosSetShare(true)), sharing modes are
// enforced between handles and byte-range locks work as DOS's do: a lock
// belongs to its handle, a request overlapping any locked range is refused
// with error 33 (also to the holder), an unlock must name exactly a range
// its handle locked, closing a handle drops its locks, and a read or write
// over a range another handle has locked fails with error 33. Sharing modes
// and locks are real between host processes too (open-file-description
// locks on the host file), so two forked runs act as two nodes. With the
// module absent (the default, as on DOSBox) sharing modes are accepted and
// ignored and lock requests fail with error 1.
//
// Written bytes stay with the handle that wrote them, as DOSBox keeps them:
// other handles and other processes see them only once that handle is
// seeked (42h, even to where it is), committed (68h) or closed, or reads
// (a handle always sees its own writes). The program's end hands every
// handle's bytes over, as DOS's closing of the handles does.
//
// Directories: create (39h) is atomic across processes (the host's mkdir):
// a second create of one directory fails with error 5; remove (3Ah) fails
// with error 5 while the directory holds anything, 3 when it is not there.
// 5Bh creates a new file and fails with error 80 when the name exists.
//
// Find first and next (4Eh, 4Fh) fill the transfer area set with 1Ah: a
// directory's entries that match an 8.3 pattern, directories only when the
// attributes ask for them (with "." and ".." outside a root); a
// directory's time stamp is the host's modification time in DOS's
// two-second steps, moved as DOSBox's is whenever a name in it is made,
// removed or renamed.
//
// Rename (56h) checks that the new name is free and then, a step later,
// moves the name with the host's rename, which replaces an empty
// directory that another process made there in between, as in DOSBox.
//
// Handles 0 to 4 are the standard ones: 0 reads as empty, 1 and 2 go to one
// captured standard-output buffer, 3 and 4 swallow writes. Calls on them are
// not counted and never failed by the fault injection below.
#ifndef PLATFORM_SIM_DOS_H
#define PLATFORM_SIM_DOS_H

#include "platform/platform.h"
#include <stdint.h>
#include <string>

// ---- drives and directories ----------------------------------------------
// Maps a drive ('C' for C:) onto a host directory; C: is the current drive
// after reset, with "\" as its current directory. SimReset unmaps every
// drive: paths on an unmapped drive fail with error 3.
void SimDosSetRoot(const char* hostDir);
void SimDosSetDriveRoot(char drive, const char* hostDir);
// The host path a DOS path names (existing components matched
// case-insensitively, missing ones as given), or "" when it cannot be mapped.
std::string SimDosHostPath(const char* dosPath);
void SimDosSetCurrentDir(const char* dosDir);   // e.g. "\\BBS\\NODE1"

// ---- version ---------------------------------------------------------------
void SimSetDosVersion(uint8_t major, uint8_t minor);  // int 21h AH=30h; 5.0 after reset

// ---- watching the calls ------------------------------------------------------
// A test's view of the program's int 21h calls: `before` gets each call's
// registers as it comes in (it may end the process there), `after` those
// it came with and those it returns. Either may be 0; reset clears both.
typedef void (*SimDosCallIn)(const CpuRegs& in);
typedef void (*SimDosCallDone)(const CpuRegs& in, const CpuRegs& out);
void SimDosWatch(SimDosCallIn before, SimDosCallDone after);

// ---- the order of calls between processes ----------------------------------
// A scheduler's hook: called as every int 21h call comes in (inside false),
// and once more inside a rename, between its check that the new name is
// free and the move (inside true). It may block until the process's turn
// comes, or end the process there. Reset clears it.
typedef void (*SimDosStep)(const CpuRegs& in, bool inside);
void SimDosSetStep(SimDosStep step);
// The clock that stamps directories, in microseconds since reset: by
// default the process's own, SimNowUs; processes that share one clock
// (a scheduler's) give it here.
void SimDosSetFileClock(uint64_t (*nowUs)());

// ---- the file-sharing module ---------------------------------------------
void SimDosSetShare(bool present);
bool SimDosShare();

// ---- standard output -----------------------------------------------------
// Everything written to handles 1 and 2 since reset, in order.
const std::string& SimDosStdout();
void SimDosClearStdout();
// Also copy it to the host's standard output as it comes (interactive run).
void SimDosEchoStdout(bool on);
// Also write it to a host file descriptor as it comes (-1 stops); the
// scenario runner uses this so that output made during exit is not lost.
void SimDosStdoutToFd(int fd);

// ---- fault injection -----------------------------------------------------
// Calls on file handles (5 and up) and paths, counted per kind since reset.
// A lock request (5C00h) and an unlock (5C01h) are separate kinds; 4300h
// (attributes) is not counted.
enum SimDosCall {
    SIMDOS_OPEN,     // 3Dh
    SIMDOS_CREATE,   // 3Ch and 5Bh (also the create inside a stream's "w" or "a" open)
    SIMDOS_READ,     // 3Fh
    SIMDOS_WRITE,    // 40h
    SIMDOS_SEEK,     // 42h
    SIMDOS_LOCK,     // 5C00h
    SIMDOS_UNLOCK,   // 5C01h
    SIMDOS_CLOSE,    // 3Eh
    SIMDOS_MKDIR,    // 39h
    SIMDOS_RMDIR,    // 3Ah
    SIMDOS_COMMIT,   // 68h
    SIMDOS_RENAME,   // 56h
    SIMDOS_DELETE,   // 41h
    SIMDOS_ANY,      // every call of the kinds above
    SIMDOS_KINDS
};
uint32_t SimDosCallCount(SimDosCall kind);
// "open", "create", ... "delete"; "any" for SIMDOS_ANY.
const char* SimDosCallName(SimDosCall kind);

// Fails the nth call of the kind from now (n = 1 is the very next one) with
// the DOS error given, leaving the file untouched; a failed close leaves the
// handle open. SIMDOS_ANY fails the nth counted call whatever its kind. One
// countdown per kind; setting it again replaces it, n = 0 cancels it.
void SimDosFailNth(SimDosCall kind, uint32_t n, uint16_t dosError);
// Fails the next `count` calls of the kind with the error given.
void SimDosFailNext(SimDosCall kind, uint32_t count, uint16_t dosError);
// Shorthands for the common cases.
void SimDosFailOpen(uint32_t nth, uint16_t dosError = 32);   // sharing violation
void SimDosRefuseLocks(uint32_t times);                      // error 33, N times
void SimDosFailCreates(uint32_t count, uint16_t dosError = 5);
void SimDosClearFaults();
// Runs action once, just before the nth call of the kind from now is
// carried out (it may change the files the call will find): another node
// acting at that very moment. One action at a time; SimDosClearFaults
// cancels it.
void SimDosBeforeNth(SimDosCall kind, uint32_t n, void (*action)());

// ---- inspection ----------------------------------------------------------
int SimDosOpenHandles();                 // file handles (5 and up) open now
int SimDosLocksHeld();                   // byte ranges locked by this process
// Hands every handle's written bytes to the host file (what DOS does to the
// handles at program end); PlatExit calls it.
void SimDosPublishAll();
// The number of memory resize calls (int 21h 4Ah) seen (dosmem.cpp).
uint32_t SimDosResizeCalls();

#endif
