// What every fuzz target shares: a simulated PC reset to power-on for each
// input, the door's state records at their load values, an installation
// directory on the host mapped to C:\, and a program exit that comes back
// to the target instead of ending the process. An exit the door makes on
// purpose (a fatal message and exit code 1, a call it ends with 0) is a
// normal end of an input; anything the sanitizers or the checks below catch
// is a finding.
#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

#include "comm/com.h"
#include "terminal/input.h"
#include "console/status.h"
#include "door/door.h"
#include "door/kitconfig.h"
#include "door/startup.h"
#include "doorway/config.h"
#include "doorway/entry.h"
#include "doorway/roster.h"
#include "doorway/rules.h"
#include "hostdata/datafile.h"
#include "hostdata/hostfiles.h"
#include "hostdata/hoststart.h"
#include "hostdata/share.h"
#include "hostdata/whoson.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "platform/stream.h"
#include "screen/ansi.h"
#include "screen/screen.h"

#include <fcntl.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fuzz {

// A finding the sanitizers cannot see: print it and abort, so libFuzzer
// keeps the input.
#define FUZZ_CHECK(cond, ...)                                   \
    do {                                                        \
        if (!(cond)) {                                          \
            fprintf(stderr, "check failed: %s: ", #cond);       \
            fprintf(stderr, __VA_ARGS__);                       \
            fprintf(stderr, "\n");                              \
            abort();                                            \
        }                                                       \
    } while (0)

inline jmp_buf& ExitJump() {
    static jmp_buf jump;
    return jump;
}
inline int& ExitCode() {
    static int code;
    return code;
}
// PlatExit runs the exit routines first, then this: back to the target.
inline void ReturnFromExit(int code) {
    ExitCode() = code;
    longjmp(ExitJump(), 1);
}

// The installation directory, made once per process. /dev/shm keeps the
// per-input file writes off the disk.
inline const std::string& Root() {
    static std::string root = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/vrla-fuzz-XXXXXX";
        char buffer[256];
        snprintf(buffer, sizeof buffer, "%s", pattern.c_str());
        const char* made = mkdtemp(buffer);
        if (!made) abort();
        return std::string(made);
    }();
    return root;
}

inline void WriteHostFile(const std::string& name, const void* data, size_t size) {
    std::string full = Root();
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) break;
        mkdir((Root() + "/" + name.substr(0, slash)).c_str(), 0755);
        start = slash + 1;
    }
    full += "/" + name;
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) abort();
        p += n;
        size -= (size_t)n;
    }
    close(fd);
}
inline void WriteHostFile(const std::string& name, const std::string& text) {
    WriteHostFile(name, text.data(), text.size());
}

inline std::string ReadHostFile(const std::string& name) {
    std::string data;
    int fd = open((Root() + "/" + name).c_str(), O_RDONLY);
    if (fd < 0) return data;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, (size_t)n);
    close(fd);
    return data;
}

inline void RemoveHostFile(const std::string& name) { unlink((Root() + "/" + name).c_str()); }

// The door's state records as a freshly loaded program has them. Streams
// and record files left open by an input that ended inside the door are
// closed first (the exit routines close them when they were registered).
inline void ResetDoor() {
    CloseAccessRules();
    CloseHostFiles();
    ProgramReset();
}

// Power-on machine with C:\ on the installation directory, standard output
// dropped as it goes (only the door's own checks read it), the program exit
// returning here.
inline void ResetMachine() {
    SimReset();
    SimDosSetRoot(Root().c_str());
    SimKeyClear();
    SimSetExitHook(ReturnFromExit);
    ResetDoor();
}

// Runs body; true when it returned, false when the program exited (the
// code is in ExitCode()).
template <class Body>
bool RunUntilExit(Body body) {
    if (setjmp(ExitJump()) != 0) return false;
    body();
    return true;
}

}  // namespace fuzz

#endif
