// The host's files as the tools reach them: whole-file reads and writes,
// directories, and names looked up in any letter case, as DOS finds them.
#ifndef TOOLS_INSTALL_FILES_H
#define TOOLS_INSTALL_FILES_H

#include <string>

bool InstallWriteFile(const std::string& path, const std::string& bytes, std::string* error);

bool InstallMakeDir(const std::string& path, std::string* error);

bool InstallReadFile(const std::string& path, std::string* bytes);

// The entry of dir whose name matches name in any letter case, as DOS finds
// it; dir + "/" + name when there is none.
std::string InstallFindEntry(const std::string& dir, const std::string& name);

#endif
