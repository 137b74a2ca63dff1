/*
 * Wraps the C and POSIX file calls for whole files, directories and name lookup. Writing and
 * making directories explain a failure in *error, while reading returns just false.
 */
#include "tools/install/files.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

bool InstallWriteFile(const std::string& path, const std::string& bytes, std::string* error) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        if (f) fclose(f);
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool InstallMakeDir(const std::string& path, std::string* error) {
    // An existing path counts as success, so an installation can go into a directory already
    // there.
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    *error = "cannot make directory " + path + ": " + strerror(errno);
    return false;
}

bool InstallReadFile(const std::string& path, std::string* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's bytes as they were.
    bytes->clear();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
    fclose(f);
    return true;
}

std::string InstallFindEntry(const std::string& dir, const std::string& name) {
    std::string found = dir + "/" + name;
    DIR* d = opendir(dir.c_str());
    // Without a readable directory the plain path goes back, and the caller's own open or stat
    // reports the failure.
    if (!d) return found;
    while (struct dirent* e = readdir(d))
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = dir + "/" + e->d_name;
            break;
        }
    closedir(d);
    return found;
}
