// The door kit's own configuration lines and the choice between a drop file
// and a local logon.
#ifndef DOOR_KITCONFIG_H
#define DOOR_KITCONFIG_H

// Configuration lines 1 to 5, then the drop file or the local logon.
void ReadKitConfig();

// True after a local logon ("LOCAL" after the configuration file name).
bool DoorIsLocalLogon();

#endif
