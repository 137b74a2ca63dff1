// The seven drop-file readers. Each one reads its layout from the directory
// in DoorContext.dropFileDir (ending in a backslash) into DoorContext, and
// ends the run with exit code 1 when the file is missing, does not open or
// is too short.
#ifndef DOOR_DROPFILE_H
#define DOOR_DROPFILE_H

#include "platform/libc.h"

void ReadGapDropFile();      // "GAP":    DOOR.SYS
void ReadPcbDropFile();      // "PCB":    PCBOARD.SYS and the caller's USERS record
void ReadSfDropFile();       // "SF":     SFDOORS.DAT
void ReadRbbsDropFile();     // "RBBS":   DORINFO1.DEF
void ReadWcDropFile();       // "WC":     CALLINFO.BBS
void ReadTribbsDropFile();   // "TRIBBS": TRIBBS.SYS
void ReadWwivDropFile();     // "WWIV":   CHAIN.TXT

// Selects the reader by the BBS type keyword (exact, upper case). Returns
// false when the keyword is none of the seven.
bool ReadDropFileOfType(const char* bbsType);

// Copies a fixed-size field into text: NUL bytes add nothing, leading blanks
// go, trailing blanks go while more than one character is left. The result
// is cut to outSize - 1 characters.
void TrimSpaces(char* out, int outSize, const uint8_t* field, int fieldSize);

#endif
