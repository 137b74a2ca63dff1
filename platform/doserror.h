// The DOS error codes the door, its runtime and the simulated PC's DOS
// name: what int 21h returns in AX with the carry set.
#ifndef PLATFORM_DOSERROR_H
#define PLATFORM_DOSERROR_H

enum {
    DOSERR_INVALID_FUNCTION = 1,
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_TOO_MANY_OPEN = 4,
    DOSERR_ACCESS_DENIED = 5,
    DOSERR_INVALID_HANDLE = 6,
    DOSERR_NO_MEMORY = 8,       // BX: the largest block there is room for
    DOSERR_BAD_BLOCK = 9,
    DOSERR_INVALID_ACCESS = 12,
    DOSERR_INVALID_DRIVE = 15,
    DOSERR_SEEK = 25,
    DOSERR_NO_MORE_FILES = 18,  // find first or next: nothing (more) matches
    DOSERR_SHARING_VIOLATION = 32,
    DOSERR_LOCK_VIOLATION = 33,
    DOSERR_DISK_FULL = 39,      // a write that DOS took only in part
    DOSERR_FILE_EXISTS = 80
};

#endif
