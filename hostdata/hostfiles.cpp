/*
 * Holds the global record-file objects of the host data layer and turns their fixed file names
 * into full paths under MainDirectory. Each Open defined here goes through HostFileOpen, which
 * joins the path and passes it with the record size to DataFileOpen. MainDirectory must be set
 * before the first Open.
 */
#include "hostdata/hostfiles.h"

#include "hostdata/hoststart.h"
#include "hostdata/share.h"
#include "platform/platform.h"

// One object per host file, constructed in this order and destroyed in
// reverse: the order is part of how the program starts and ends.
SYSDAT1_DAT SysDat1;
SYSDAT2_DAT SysDat2;
NODE_DAT NodeDat;
USERS_DAT UsersDat;
USERS_IDX UsersIdx;
USERS_IDX AliasIdx;
USERS_SPM UsersSpm;
USERS_SPF UsersSpf;
MCONF_DAT MconfDat;
NETWORK_DAT NetworkDat;
MNNNN_HDR MnnnnHdr;
FAREA_DAT FareaDat;
DOORS_TMP DoorsTmp;
WHOSON_DAT WhosOn;
EVENTS_DAT EventsDat;

// All-zero bytes equal what the constructors set, so wiping whole objects is enough. An object
// left out here would keep its old state across a reset.
void ResetHostFiles() {
    ResetToZero(&SysDat1, sizeof SysDat1);
    ResetToZero(&SysDat2, sizeof SysDat2);
    ResetToZero(&NodeDat, sizeof NodeDat);
    ResetToZero(&UsersDat, sizeof UsersDat);
    ResetToZero(&UsersIdx, sizeof UsersIdx);
    ResetToZero(&AliasIdx, sizeof AliasIdx);
    ResetToZero(&UsersSpm, sizeof UsersSpm);
    ResetToZero(&UsersSpf, sizeof UsersSpf);
    ResetToZero(&MconfDat, sizeof MconfDat);
    ResetToZero(&NetworkDat, sizeof NetworkDat);
    ResetToZero(&MnnnnHdr, sizeof MnnnnHdr);
    ResetToZero(&FareaDat, sizeof FareaDat);
    ResetToZero(&DoorsTmp, sizeof DoorsTmp);
    ResetToZero(&WhosOn, sizeof WhosOn);
    ResetToZero(&EventsDat, sizeof EventsDat);
}

// These sizes are the file layout: if USERSINDEX grew from 65 to 66 bytes, record 2 would be
// sought one byte late.
static_assert(sizeof(SYSDAT1DATA) == 4096, "record size");
static_assert(sizeof(SYSDAT2DATA) == 256, "record size");
static_assert(sizeof(NODEDATA) == 4096, "record size");
static_assert(sizeof(USERSDATA) == 1024, "record size");
static_assert(sizeof(USERSINDEX) == 65, "record size");
static_assert(sizeof(USERSSUPMESSAGES) == 13, "record size");
static_assert(sizeof(USERSSUPFILES) == 1, "record size");
static_assert(sizeof(MCONFDATA) == 1024, "record size");
static_assert(sizeof(NETWORKDATA) == 256, "record size");
static_assert(sizeof(MHDRDATA) == 1024, "record size");
static_assert(sizeof(FAREADATA) == 4096, "record size");
static_assert(sizeof(DOORSTMPDATA) == 42, "record size");
static_assert(sizeof(EVENTSDATA) == 256, "record size");

// Room for 80 directory characters, a backslash and 19 name characters with the NUL;
// "MWORK\USERS.DAT" takes 15.
enum { HOST_PATH_SIZE = MAIN_DIRECTORY_MAX + 1 + 20 };

int16_t HostFileOpen(DataFileBase* file, uint16_t recordSize, const char* name) {
    char path[HOST_PATH_SIZE];
    if (!JoinPath(path, sizeof path, MainDirectory, name)) path[0] = '\0';
    return DataFileOpen(file, recordSize, path);
}

int16_t SYSDAT1_DAT::Open() { return HostFileOpen(file, "SYSDAT1.DAT"); }

int16_t USERS_DAT::Open() { return HostFileOpen(file, "MWORK\\USERS.DAT"); }

// Nothing ties an object to its index: the caller must pair UsersIdx with 0 and AliasIdx with 1. A
// refused value returns without calling DataFileError.
int16_t USERS_IDX::Open(int16_t which) {
    if (which != USERS_IDX_USERS && which != USERS_IDX_ALIASES) return 0;
    return HostFileOpen(file, which == USERS_IDX_USERS ? "MWORK\\USERS.IDX" : "MWORK\\ALIAS.IDX");
}

int16_t USERS_SPM::Open() { return HostFileOpen(file, "MWORK\\USERS.SPM"); }

int16_t USERS_SPF::Open() { return HostFileOpen(file, "MWORK\\USERS.SPF"); }

// OpenHostData closes this file right after opening it, so there the open only proves it can be
// opened.
int16_t MCONF_DAT::Open() { return HostFileOpen(file, "MWORK\\MCONF.DAT"); }

int16_t FAREA_DAT::Open() { return HostFileOpen(file, "MWORK\\FAREA.DAT"); }
