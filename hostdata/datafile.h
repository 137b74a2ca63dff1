// One host file of fixed-size records numbered from 1, shared with the
// other nodes. Every transfer is locked; a transfer that fails closes the
// file, reopens it by its stored path and tries again, so a record held by
// another node is waited for without limit. A file that cannot be opened,
// or that is too short for what is asked of it, ends the program through
// DataFileError. A lock that DOS keeps failing for another reason than a
// lock violation (60 requests) ends the program with "Unable to lock: %s".
#ifndef HOSTDATA_DATAFILE_H
#define HOSTDATA_DATAFILE_H

#include "platform/libc.h"
#include "platform/platform.h"
#include "platform/stream.h"

enum { DATAFILE_NAME_MAX = 80 };

// The failure hook: a printf-style format and its arguments. The default
// handler prints the text on standard output, with no line end added, and
// ends the program with exit code 1 through the normal exit path. Callers
// of the hook cope with its returning (a test may install one that does).
typedef void (*DataFileErrorHook)(const char* format, ...);
extern DataFileErrorHook DataFileError;
void DataFileDefaultError(const char* format, ...);
// For a hook: the record number that ReadRecord or WriteRecord was moving
// when it called the hook; 0 when the failure was not a transfer's (open,
// CheckRecords).
int32_t DataFileFailedRecord();

struct DataFileStateRecord {
    int32_t recordInTransfer;   // 0 outside ReadRecord and WriteRecord
};
extern DataFileStateRecord DataFileState;
// Back to the load values: no record in transfer (a run that ended inside
// one left its number).
inline void DataFileReset() { ResetToZero(&DataFileState, sizeof DataFileState); }

// What every record file holds whatever its record: the type-independent
// work of DATAFILE<T> is done on this part, with the record's size. The
// record itself lies right after it (DATAFILE<T> checks that).
struct DataFileBase {
    Stream* stream;                          // meaningless while isOpen is 0
    int16_t isOpen;
    char fileName[DATAFILE_NAME_MAX + 1];    // last path opened, upper case
};
int16_t DataFileOpen(DataFileBase* file, uint16_t recordSize, const char* path);
void DataFileClose(DataFileBase* file);
int32_t DataFileRecordCount(DataFileBase* file, uint16_t recordSize);
void DataFileCheckRecords(DataFileBase* file, uint16_t recordSize, int32_t minimum);
int16_t DataFileReadRecord(DataFileBase* file, uint16_t recordSize, int32_t n);
int16_t DataFileWriteRecord(DataFileBase* file, uint16_t recordSize, int32_t n);
void DataFileReleaseRecord(DataFileBase* file, uint16_t recordSize, int32_t n);

template <class T>
class DATAFILE : public DataFileBase {
public:
    T record;

    // Constant-initialised and with nothing to do at program end (the host
    // data's exit routine closes every file): a global record file costs no
    // start-up code.
    constexpr DATAFILE() : DataFileBase{0, 0, {}}, record() {}

    // Opens "r+b" with deny-none sharing; a file that does not exist is
    // created empty first. An existing file is never emptied. Nonzero when
    // open; a failure goes to DataFileError with "Unable to open: %s".
    int16_t Open(const char* path) { return DataFileOpen(this, sizeof(T), path); }
    void Close() {
        // A byte-aligned member of a class derived from a plain struct
        // starts right at the end of it.
        static_assert(alignof(T) == 1, "the record lies right after the common part");
        DataFileClose(this);
    }
    // Whole records in the file; 0 when not open.
    int32_t RecordCount() { return DataFileRecordCount(this, sizeof(T)); }
    // "Possibly Corrupted Data File: %s" when an open file holds fewer.
    void CheckRecords(int32_t minimum) { DataFileCheckRecords(this, sizeof(T), minimum); }
    // Record n (from 1) into record; nothing on a closed file. A number
    // below 1 or past the last whole record goes to DataFileError with
    // "Possibly Corrupted Data File: %s". Nonzero when the record moved.
    int16_t ReadRecord(int32_t n) { return DataFileReadRecord(this, sizeof(T), n); }
    // record into record n; past the end extends the file.
    int16_t WriteRecord(int32_t n) { return DataFileWriteRecord(this, sizeof(T), n); }
    // Gives up the lock of a held ReadRecord(n) (HoldRecordLock set) that
    // is not followed by WriteRecord(n).
    void ReleaseRecord(int32_t n) { DataFileReleaseRecord(this, sizeof(T), n); }

private:
    DATAFILE(const DATAFILE&);
    DATAFILE& operator=(const DATAFILE&);
};

#endif
