// Host data start-up: the checks that the host installation is usable, and
// the host files that stay open for the run.
#ifndef HOSTDATA_HOSTSTART_H
#define HOSTDATA_HOSTSTART_H

#include "platform/libc.h"

enum { MAIN_DIRECTORY_MAX = 80 };

// The host's main directory that every host file path starts from; set by
// the run sequence before OpenHostData. Longer text is cut to 80 characters
// by SetMainDirectory.
extern char MainDirectory[MAIN_DIRECTORY_MAX + 1];
void SetMainDirectory(const char* directory);

// The host data layer's load values: no main directory, every host file
// closed and empty, the sharing check not made, the default failure hook.
void HostDataReset();

// Sharing-module check, the system record, the MWORK files; leaves the user
// files open and registers the close of every open stream at program end.
// Returns only when the installation is usable; otherwise the program ends
// through DataFileError with exit code 1.
void OpenHostData();

// The exit routine OpenHostData registers: closes every host file and any
// other stream still open.
void CloseHostFiles();

// Opens "SYSDAT1.DAT", requires one record, reads record 1 into
// SysDat1.file.record and closes the file.
void LoadSystemRecord();

#endif
