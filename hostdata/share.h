// Access to the files that every node of the BBS uses at the same time:
// the sharing-module check, opens that wait while another node keeps a file
// busy, record transfers under DOS byte-range locks, and path building.
#ifndef HOSTDATA_SHARE_H
#define HOSTDATA_SHARE_H

#include "platform/libc.h"
#include "platform/stream.h"

// Nonzero once the file-sharing module answered the installation check;
// while 0 no lock or unlock request is ever made.
extern int16_t ShareLoaded;
void ShareReset();  // ShareLoaded and HoldRecordLock 0, no lock refused or held, no log

// Set by a caller that reads a record in order to write it back: the read's
// lock then stays in place, and the following LockedWrite (or
// LockedRelease) makes no lock request of its own and clears the flag.
extern int16_t HoldRecordLock;

// Attempts and one-second waits before a busy open or a held range is given up.
enum { SHARE_RETRIES = 60 };

// Issues the int 2Fh file-sharing installation check and sets ShareLoaded.
void DetectShare();

// Opens path with the stream mode and DOS sharing code. A missing file (or
// directory) gives 0 at once; any other failure is retried once a second,
// up to 60 attempts, before 0 is returned.
Stream* SharedOpen(const char* path, const char* mode, uint16_t sharing);

// Transfers count items of size bytes at the stream's current position
// under a lock of exactly those bytes. Return the number of whole items
// moved; 0 with the file untouched when the lock was refused 60 times (one
// second apart). Written bytes are handed to DOS before the unlock.
uint16_t LockedRead(void* buffer, uint16_t size, uint16_t count, Stream* s);
uint16_t LockedWrite(const void* buffer, uint16_t size, uint16_t count, Stream* s);

// Ends a held read that is not followed by a write: unlocks the range at
// the current position when HoldRecordLock is set, and clears the flag.
void LockedRelease(uint16_t size, uint16_t count, Stream* s);

// A lock request that DOS answers with anything but a lock violation:
// error 1 (invalid function: the drive cannot lock, as on a redirected drive
// without locking) turns locking off for the rest of the run, as if the
// sharing module were absent (ShareLoaded 0, so the node records go under
// the directory lock below), and the transfer goes on unlocked. Any other
// error is asked again in the same rhythm; after 60 the transfer returns 0
// and LastTransferLockFailed() says so.

// True when the last LockedRead or LockedWrite that returned 0 did so
// because the lock was refused 60 times (and not because the transfer
// itself failed).
bool LastTransferLockRefused();
// True when it did so because 60 lock requests failed with an error other
// than a lock violation.
bool LastTransferLockFailed();

// ---- the node lock ----------------------------------------------------------
// The doorway's read-modify-writes of node records go one node at a time
// under a directory that only one process can put in place, in every
// set-up: a directory create (int 21h 39h) and a rename (56h) to a name
// that exists both fail, on DOS, network drives and emulators that map
// drives to host directories alike, whereas an emulator's answer to the
// sharing check says nothing sure about its byte-range locks. (Those are
// still taken where the sharing module answers, for the BBS's sake.)
enum {
    DIRLOCK_STALE_TRIES = 30,
    DIRLOCK_PATH_MAX = 100    // characters of a lock path
};
enum {
    DIRLOCK_TAKEN,            // held now
    DIRLOCK_NOT_MADE,         // this directory cannot hold the lock (refused, or no renames)
    DIRLOCK_UNLOCKED          // given up for the run: updates go on without a lock
};
// path names the lock (at most DIRLOCK_PATH_MAX characters); owner is this
// node's number. Up to 60 tries, one second apart; a try that finds another
// lock than the one before starts the count again. A lock that stands
// still for 30 of them (the same marker, or for an older door's lock with
// none the same time stamp) is taken as left by a node that ended or
// stopped inside its update: of all the nodes waiting for it, exactly one
// breaks it, with a line in the log. A lock with a marker this node made
// in an earlier run is broken at once; one with this node's number made
// during this run by another process is logged once (two nodes set up
// with one number). A plain file in the lock's place is deleted, once,
// with a line in the log. DIRLOCK_NOT_MADE leaves the choice of another
// directory to the caller; after 60 tries with no change the update goes
// on without the lock (logged), and so does every later one of the run.
int DirLockTake(const char* path, int16_t owner);
// What a look at the lock's place finds (find first, 4Eh, on it and in it).
struct DirLockLook {
    bool there, isFile;
    char mark[14];        // the marker's name (8.3); "" when it holds none
    uint16_t time, date;  // its DOS time stamp, right after the name
};
// The check before each write under the lock: true while the lock is this
// node's (or none is held); false, logged, when another node has broken it
// while this one stood still: the lock is no longer held, and the record
// read under it must not be written back.
bool DirLockStillHeld();
// Removes the lock when it is still this node's: up to three tries a
// second apart. A lock that another node broke is left to that node
// (logged). Does nothing when no lock is held.
void DirLockGive();
bool DirLockHeld();
bool DirLockUnusable();
// The lock's path as last taken ("" before the first take): the place the
// run keeps to.
const char* DirLockPlace();
// Gives the lock up for the run, logged with path.
void DirLockRefuse(const char* path);

// Where the lock's reports go (the door's log); 0 drops them.
typedef void (*ShareLogHook)(const char* format, ...);
extern ShareLogHook ShareLog;

// Copies directory, puts exactly one backslash after it (an empty directory
// gives a path starting with one), appends name. Returns destination; 0
// with destination emptied when the result would not fit in size bytes
// with its NUL: a path is never cut into a different one.
char* JoinPath(char* destination, size_t size, const char* directory, const char* name);

#endif
