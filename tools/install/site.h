// A whole installation on disk: the system record, the MWORK files, the
// node status file, the door configurations, the rules file and DEMO.BAT.
#ifndef TOOLS_INSTALL_SITE_H
#define TOOLS_INSTALL_SITE_H

#include "hostdata/whoson.h"
#include "tools/install/args.h"
#include "tools/install/dropfiles.h"

#include <string>
#include <vector>

// The host's files in MWORK that the door opens at start-up and never reads:
// empty is what a new BBS has.
const char* const kInstallMworkFiles[] = {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SPM",
                                          "USERS.SPF", "USERS.IDX", "ALIAS.IDX"};

// TRIBBS.SYS for the installation's own caller.
std::string InstallTribbsSys(const InstallSpec& s);

std::string InstallNodeDir(const InstallSpec& s);

// Eight lines; the host's main directory is the root of the drive the
// installation is seen as.
std::string InstallConfig(const std::string& kind, const InstallSpec& s);

std::string InstallExampleRules();

// A batch file for DOS (or DOSBox) that runs the door with its own
// arguments (the configuration file, then LOCAL or nothing) and says what
// the door's exit code means.
std::string InstallDemoBatch();

WHOSONDATA InstallNodeRecord(const InstallNode& n);

// The node table of the plan: the door's own node holds its caller in
// another door (as the BBS leaves it while a door runs), the others are
// empty unless a caller is given for them.
std::vector<InstallNode> InstallNodeTable(const InstallSpec& s);

// Makes the installation in dir (created when missing). Refuses a
// directory that already holds a system file, so that an installation in
// use is never overwritten. Notes for the user (fields a layout cannot
// carry) go to *notes.
bool InstallMake(const std::string& dir, const InstallSpec& plan, std::string* error,
                 std::string* notes = nullptr);

#endif
