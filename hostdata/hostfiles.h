// The host BBS's record files: one record type and one thin class per file,
// and one global object per file. Only the node status record (whoson.h)
// has fields that this program uses; the other records are raw bytes of the
// file's record size.
#ifndef HOSTDATA_HOSTFILES_H
#define HOSTDATA_HOSTFILES_H

#include "hostdata/datafile.h"
#include "hostdata/whoson.h"

struct SYSDAT1DATA { uint8_t bytes[4096]; };
struct SYSDAT2DATA { uint8_t bytes[256]; };
struct NODEDATA { uint8_t bytes[4096]; };
struct USERSDATA { uint8_t bytes[1024]; };
struct USERSINDEX { uint8_t bytes[65]; };
struct USERSSUPMESSAGES { uint8_t bytes[13]; };
struct USERSSUPFILES { uint8_t bytes[1]; };
struct MCONFDATA { uint8_t bytes[1024]; };
struct NETWORKDATA { uint8_t bytes[256]; };
struct MHDRDATA { uint8_t bytes[1024]; };
struct FAREADATA { uint8_t bytes[4096]; };
struct DOORSTMPDATA { uint8_t bytes[42]; };
struct EVENTSDATA { uint8_t bytes[256]; };

// Each Open joins the file's name to MainDirectory and opens it; a failure
// ends the program through DataFileError.
class SYSDAT1_DAT {
public:
    DATAFILE<SYSDAT1DATA> file;
    int16_t Open();
};
class SYSDAT2_DAT {
public:
    DATAFILE<SYSDAT2DATA> file;
};
class NODE_DAT {
public:
    DATAFILE<NODEDATA> file;
};
class USERS_DAT {
public:
    DATAFILE<USERSDATA> file;
    int16_t Open();
};
enum { USERS_IDX_USERS = 0, USERS_IDX_ALIASES = 1 };
class USERS_IDX {
public:
    DATAFILE<USERSINDEX> file;
    // which 0: the user index, 1: the alias index; any other value opens
    // nothing and gives 0.
    int16_t Open(int16_t which);
};
class USERS_SPM {
public:
    DATAFILE<USERSSUPMESSAGES> file;
    int16_t Open();
};
class USERS_SPF {
public:
    DATAFILE<USERSSUPFILES> file;
    int16_t Open();
};
class MCONF_DAT {
public:
    DATAFILE<MCONFDATA> file;
    int16_t Open();
};
class NETWORK_DAT {
public:
    DATAFILE<NETWORKDATA> file;
};
class MNNNN_HDR {
public:
    DATAFILE<MHDRDATA> file;
};
class FAREA_DAT {
public:
    DATAFILE<FAREADATA> file;
    int16_t Open();
};
class DOORS_TMP {
public:
    DATAFILE<DOORSTMPDATA> file;
};
class EVENTS_DAT {
public:
    DATAFILE<EVENTSDATA> file;
};

// Set up at load time (constexpr constructors, nothing run before main and
// no destructors after it); ResetHostFiles puts them back. WhosOn is
// declared in whoson.h.
extern SYSDAT1_DAT SysDat1;
extern SYSDAT2_DAT SysDat2;
extern NODE_DAT NodeDat;
extern USERS_DAT UsersDat;
extern USERS_IDX UsersIdx;
extern USERS_IDX AliasIdx;
extern USERS_SPM UsersSpm;
extern USERS_SPF UsersSpf;
extern MCONF_DAT MconfDat;
extern NETWORK_DAT NetworkDat;
extern MNNNN_HDR MnnnnHdr;
extern FAREA_DAT FareaDat;
extern DOORS_TMP DoorsTmp;
extern EVENTS_DAT EventsDat;

// Every host file closed, with no name and an empty record: the load values.
// Open streams are forgotten, not closed.
void ResetHostFiles();

// Opens name (relative to MainDirectory) in a record file: the common step
// of every Open above. The joined path is built with room for the longest
// directory and name, so that one too long for the record file reaches its
// Open whole and is refused there.
int16_t HostFileOpen(DataFileBase* file, uint16_t recordSize, const char* name);
template <class T>
inline int16_t HostFileOpen(DATAFILE<T>& file, const char* name) {
    return HostFileOpen(&file, sizeof(T), name);
}

#endif
