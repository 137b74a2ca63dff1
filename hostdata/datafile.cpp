#include "hostdata/datafile.h"

#include "hostdata/share.h"
#include "platform/platform.h"

enum { ERROR_TEXT_SIZE = 1024 };

// The text goes out whole through ConPuts (formatted output would cut it).
// The buffer lives on the stack only for the program's last moments.
void DataFileDefaultError(const char* format, ...) {
    char text[ERROR_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    ConPuts(text);
    PlatExit(1);
}

DataFileErrorHook DataFileError;

// The fields of one record file and its record.
struct DataFileFields {
    int16_t* isOpen;
    Stream** stream;
    char* fileName;
    void* record;
    uint16_t recordSize;
};

static DataFileFields FieldsOf(DataFileBase* file, uint16_t recordSize) {
    DataFileFields f = {&file->isOpen, &file->stream, file->fileName, file + 1, recordSize};
    return f;
}

static const char kUnableToOpen[] = "Unable to open: %s";
static const char kCorrupted[] = "Possibly Corrupted Data File: %s";
static const char kUnableToLock[] = "Unable to lock: %s";

static void UpperCase(char* text) {
    for (; *text; text++) *text = (char)toupper((unsigned char)*text);
}

// A path too long for fileName is refused, never cut into another file's
// name. The message shows it upper-cased, as far as a host path goes.
enum { SHOWN_PATH_SIZE = 128 };
static void RefuseLongPath(const DataFileFields& f, const char* path) {
    char shown[SHOWN_PATH_SIZE];
    strncpy(shown, path, sizeof shown - 1);
    shown[sizeof shown - 1] = '\0';
    UpperCase(shown);
    f.fileName[0] = '\0';
    DataFileError(kUnableToOpen, shown);
}

static Stream* OpenRecordStream(const char* name) {
    return SharedOpen(name, "r+b", SHARE_DENY_NONE);
}

// Creates a missing file without ever emptying one that exists: an append
// open creates only what is not there, and waits like any other open while
// another node keeps the file busy.
static bool CreateIfMissing(const char* name) {
    Stream* s = SharedOpen(name, "ab", SHARE_DENY_NONE);
    if (!s) return false;
    StreamClose(s);
    return true;
}

static void FieldsClose(const DataFileFields& f) {
    if (!*f.isOpen) return;
    StreamClose(*f.stream);
    *f.isOpen = 0;
}

static int16_t FieldsOpen(const DataFileFields& f, const char* path) {
    FieldsClose(f);
    size_t length = strlen(path);
    if (length > DATAFILE_NAME_MAX) {
        RefuseLongPath(f, path);
        return 0;
    }
    memmove(f.fileName, path, length + 1);  // a reopen passes fileName itself
    UpperCase(f.fileName);
    Stream* s = OpenRecordStream(f.fileName);
    if (!s && CreateIfMissing(f.fileName)) s = OpenRecordStream(f.fileName);
    if (!s) {
        DataFileError(kUnableToOpen, f.fileName);
        return 0;
    }
    *f.stream = s;
    *f.isOpen = 1;
    return 1;
}

// Whole records in an open file, or -1 when DOS refused a seek on the way:
// a length that could not be found is not a short file.
static int32_t FieldsMeasure(const DataFileFields& f) {
    Stream* s = *f.stream;
    int32_t at = StreamTell(s);
    if (StreamSeek(s, 0, STREAM_SEEK_END) != 0) return -1;
    int32_t length = StreamTell(s);
    if (StreamSeek(s, at, STREAM_SEEK_SET) != 0 || length < 0) return -1;
    return length / f.recordSize;
}

static int32_t FieldsRecordCount(const DataFileFields& f) {
    if (!*f.isOpen) return 0;
    int32_t count = FieldsMeasure(f);
    return count < 0 ? 0 : count;
}

// A transfer that fails for any reason but a held lock is tried this often
// (with a reopen in between) before the file is reported.
enum { TRANSFER_FAULT_PASSES = 3 };

// A length that cannot be found is measured again on a fresh open before
// the file is reported.
static void FieldsCheckRecords(const DataFileFields& f, int32_t minimum) {
    if (!*f.isOpen) return;
    int32_t count = FieldsMeasure(f);
    for (int pass = 1; count < 0 && pass < TRANSFER_FAULT_PASSES && *f.isOpen; pass++) {
        FieldsOpen(f, f.fileName);
        if (*f.isOpen) count = FieldsMeasure(f);
    }
    if (*f.isOpen && count < minimum) DataFileError(kCorrupted, f.fileName);
}

// Records are numbered from 1, and no record may start beyond what a 32-bit
// offset reaches.
static bool RecordNumberCanExist(const DataFileFields& f, int32_t n) {
    return n >= 1 && n - 1 <= 0x7FFFFFFF / (int32_t)f.recordSize - 1;
}

enum RecordPlace { RECORD_THERE, RECORD_BEYOND_END, RECORD_UNKNOWN };

// A read needs the whole record in the file; a write may extend it.
static RecordPlace PlaceOf(const DataFileFields& f, int32_t n, bool writing) {
    if (!RecordNumberCanExist(f, n)) return RECORD_BEYOND_END;
    if (writing) return RECORD_THERE;
    int32_t count = FieldsMeasure(f);
    if (count < 0) return RECORD_UNKNOWN;
    return n <= count ? RECORD_THERE : RECORD_BEYOND_END;
}

DataFileStateRecord DataFileState;

int32_t DataFileFailedRecord() { return DataFileState.recordInTransfer; }

// The transfer loop of ReadRecord and WriteRecord: seek, locked transfer,
// and on failure close, reopen by fileName and try again. A lock another
// node holds is waited for without limit; a record number that cannot
// exist, or a transfer that keeps failing on its own, is reported.
static int16_t TransferLoop(const DataFileFields& f, int32_t n, bool writing) {
    int16_t hold = HoldRecordLock;
    int faults = 0;
    for (int pass = 0;; pass++) {
        if (pass > 0) {
            // The reopened handle holds no lock: a write must take its own.
            HoldRecordLock = writing ? 0 : hold;
            FieldsOpen(f, f.fileName);
        }
        if (!*f.isOpen) {
            HoldRecordLock = 0;
            return 0;
        }
        RecordPlace place = PlaceOf(f, n, writing);
        if (place == RECORD_BEYOND_END) break;
        Stream* s = *f.stream;
        if (place == RECORD_THERE && StreamSeek(s, (n - 1) * (int32_t)f.recordSize, STREAM_SEEK_SET) == 0) {
            uint16_t moved = writing ? LockedWrite(f.record, f.recordSize, 1, s)
                                     : LockedRead(f.record, f.recordSize, 1, s);
            if (moved == 1) return 1;
            if (LastTransferLockRefused()) continue;
            if (LastTransferLockFailed()) {
                HoldRecordLock = 0;
                DataFileError(kUnableToLock, f.fileName);
                return 0;
            }
        }
        if (++faults == TRANSFER_FAULT_PASSES) break;
    }
    HoldRecordLock = 0;
    DataFileError(kCorrupted, f.fileName);
    return 0;
}

static int16_t TransferRecord(DataFileBase* file, uint16_t recordSize, int32_t n, bool writing) {
    DataFileState.recordInTransfer = n;
    int16_t moved = TransferLoop(FieldsOf(file, recordSize), n, writing);
    DataFileState.recordInTransfer = 0;
    return moved;
}

int16_t DataFileReadRecord(DataFileBase* file, uint16_t recordSize, int32_t n) {
    return TransferRecord(file, recordSize, n, false);
}

int16_t DataFileWriteRecord(DataFileBase* file, uint16_t recordSize, int32_t n) {
    return TransferRecord(file, recordSize, n, true);
}

static void FieldsReleaseRecord(const DataFileFields& f, int32_t n) {
    if (!*f.isOpen || !RecordNumberCanExist(f, n)) {
        HoldRecordLock = 0;
        return;
    }
    Stream* s = *f.stream;
    if (StreamSeek(s, (n - 1) * (int32_t)f.recordSize, STREAM_SEEK_SET) == 0)
        LockedRelease(f.recordSize, 1, s);
    HoldRecordLock = 0;
}

int16_t DataFileOpen(DataFileBase* file, uint16_t recordSize, const char* path) {
    return FieldsOpen(FieldsOf(file, recordSize), path);
}

void DataFileClose(DataFileBase* file) { FieldsClose(FieldsOf(file, 0)); }

int32_t DataFileRecordCount(DataFileBase* file, uint16_t recordSize) {
    return FieldsRecordCount(FieldsOf(file, recordSize));
}

void DataFileCheckRecords(DataFileBase* file, uint16_t recordSize, int32_t minimum) {
    FieldsCheckRecords(FieldsOf(file, recordSize), minimum);
}

void DataFileReleaseRecord(DataFileBase* file, uint16_t recordSize, int32_t n) {
    FieldsReleaseRecord(FieldsOf(file, recordSize), n);
}
