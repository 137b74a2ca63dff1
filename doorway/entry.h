// The program's entry, called by the start-up code of either build.
#ifndef DOORWAY_ENTRY_H
#define DOORWAY_ENTRY_H

extern const char kProgramTitle[];

int DoorwayMain(int argc, char** argv);

#endif
