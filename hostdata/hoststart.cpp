#include "hostdata/hoststart.h"

#include "hostdata/hostfiles.h"
#include "hostdata/share.h"
#include "platform/platform.h"

char MainDirectory[MAIN_DIRECTORY_MAX + 1];

void HostDataReset() {
    ResetToZero(MainDirectory, sizeof MainDirectory);
    ResetHostFiles();
    ShareReset();
    DataFileReset();
    DataFileError = DataFileDefaultError;
}

void SetMainDirectory(const char* directory) {
    strncpy(MainDirectory, directory, MAIN_DIRECTORY_MAX);
    MainDirectory[MAIN_DIRECTORY_MAX] = '\0';
}

void LoadSystemRecord() {
    SysDat1.Open();
    SysDat1.file.CheckRecords(1);
    SysDat1.file.ReadRecord(1);
    SysDat1.file.Close();
}

// Runs at program end before the door's own shutdown: every host file and
// any other stream still open is closed (the record files have no
// destructors; this is their end).
void CloseHostFiles() {
    SysDat1.file.Close();
    UsersDat.file.Close();
    UsersIdx.file.Close();
    AliasIdx.file.Close();
    UsersSpm.file.Close();
    UsersSpf.file.Close();
    MconfDat.file.Close();
    FareaDat.file.Close();
    WhosOn.file.Close();
    StreamCloseAll();
    WhosOnDropLock();   // after the closes, which hand the last writes over
}

// The close is registered before the first open, so that a start-up that
// ends through DataFileError half-way also closes what it had opened in the
// exit routine, ahead of the door's own shutdown.
void OpenHostData() {
    PlatAtExit(CloseHostFiles);
    DetectShare();
    LoadSystemRecord();
    MconfDat.Open();
    MconfDat.file.Close();
    FareaDat.Open();
    FareaDat.file.Close();
    UsersDat.Open();
    UsersSpm.Open();
    UsersSpf.Open();
    UsersIdx.Open(USERS_IDX_USERS);
    AliasIdx.Open(USERS_IDX_ALIASES);
}
