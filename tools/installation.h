// Sample installations of the door on a host BBS: the directory tree and
// files a new installation needs (system record, MWORK files, node status
// file, door configuration, drop files, rules file), and the node status
// file shown as a table. The library build/host/libvrlatools.a, shared by
// the tools, the tests and the bench; this header takes in all of it.
//
// The installation directory is drive C:'s root as the door sees it:
//   SYSDAT1.DAT, MWORK\*.DAT ...   the host BBS's main directory (C:\)
//   NODEn\<drop file>              the drop file for the door's node n
//   VRLADOOR.CFG, <KIND>.CFG       door configurations (the first kind, each kind)
//   VRLAUSER.DAT                   the rules file, in the door's current directory
//   DEMO.BAT                       runs the door under DOS and reports its exit code
//
// Its parts, one job each (tools/install/):
//   args.h       the plan (InstallSpec, InstallNode), its command-line values parsed and checked
//   files.h      whole-file reads and writes, directories, names in any letter case
//   dropfiles.h  each drop-file layout for the plan's caller; TRIBBS.SYS line by line
//   site.h       the whole installation: configuration, rules, DEMO.BAT, node records, InstallMake
//   table.h      the node status file shown as a table (vrlainst --show)
#ifndef TOOLS_INSTALLATION_H
#define TOOLS_INSTALLATION_H

#include "tools/install/args.h"
#include "tools/install/dropfiles.h"
#include "tools/install/files.h"
#include "tools/install/site.h"
#include "tools/install/table.h"

#endif
