// Whole-program runs: one forked child per run. The child streams standard
// output into one temporary file as it is written (so output made by exit
// routines and global destructors is kept) and writes its end records -
// exit code, clock, trace, blobs - into another; the parent reads both.
#include "platform/sim/run.h"

#include "doorway/entry.h"
#include "platform/sim/dos.h"

#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// g++ says AddressSanitizer is on with a macro, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define SIM_RUN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_RUN_ASAN 1
#endif
#endif
#if SIM_RUN_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the door's entry point in a forked child on the simulated PC and rebuilds the outcome in
// the parent as a SimRunResult. SimRunStart forks and hands back a handle; SimRunWait polls that
// child, kills it past its wall limit, then turns its record file into the result. Variables and
// collectors reach the child only through the fork, so SimRunTakeSnapshot and SimRunAddCollector
// have to be called before SimRunStart. The snapshot finds the door's variables by matching the
// symbols of its object files against those of the running executable, and each child copies the
// saved bytes back before it does anything else.
typedef std::vector<std::pair<std::string, std::string (*)()>> CollectorList;

// Built on first use, so a collector can be registered from another file's static initialiser,
// whatever order the files are initialised in.
CollectorList& Collectors() {
    static CollectorList list;
    return list;
}

// End records: a tag byte, then name and data, each with a 32-bit length.
enum : char {
    // PutRecord writes these bytes and ParseRecords switches on them. A tag without a case there
    // is skipped, because its lengths have already been consumed.
    REC_EXIT = 'E', REC_HANG = 'H', REC_CRASH = 'X', REC_CLOCK = 'T', REC_TRACE = 'R', REC_BLOB = 'B'
};

// What the hooks need to know about the current run. It is global because the hooks get at most an
// exit code as argument; RunChild fills it in the child's copy, and the parent's stays at its
// defaults.
struct Child {
    int resultFd = -1;
    const SimRunSpec* plan = nullptr;
    bool ended = false;
};

Child child;

// ---- the door's static variables as a fresh program has them ----------------

struct DataSymbol {
    std::string name;
    // In an object file the value is an offset within a section, in the executable it is a
    // link-time address. LocateDoorVariables therefore takes addresses from the executable alone
    // and uses the object's entry for name, size and binding.
    uint64_t value, size;
    bool local;
    int group;  // which file's run of local symbols (executable only)
};

struct SymbolTable {
    std::vector<DataSymbol> symbols;
    std::vector<std::string> groupFiles;  // STT_FILE name of each group
};

// Declared ahead for ReadDataSymbols. The default argument stands here, so the definition below
// must not repeat it.
std::string ReadWholeFile(const std::string& path, bool* found = nullptr);

// Data symbols (variables in writable .data or .bss sections) of an ELF
// file, with the source file each local one belongs to.
bool ReadDataSymbols(const std::string& path, SymbolTable* table) {
    // An unreadable file gives an empty image, which the size test below turns into a false
    // return.
    std::string image = ReadWholeFile(path);
    if (image.size() < sizeof(Elf64_Ehdr) || memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
        image[EI_CLASS] != ELFCLASS64)
        return false;
    const Elf64_Ehdr* eh = (const Elf64_Ehdr*)image.data();
    // The whole section header table has to lie inside the image before any entry of it is read.
    if (eh->e_shoff + (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr) > image.size()) return false;
    const Elf64_Shdr* sh = (const Elf64_Shdr*)(image.data() + eh->e_shoff);
    auto sectionName = [&](int i) -> std::string {
        if (eh->e_shstrndx >= eh->e_shnum) return "";
        return std::string(image.data() + sh[eh->e_shstrndx].sh_offset + sh[i].sh_name);
    };
    // Only the first symbol table counts: the loop returns after it. A stripped file has none and
    // ends in the false return below.
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
        const Elf64_Shdr& strs = sh[sh[i].sh_link];
        const Elf64_Sym* syms = (const Elf64_Sym*)(image.data() + sh[i].sh_offset);
        size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
        if (sh[i].sh_offset + sh[i].sh_size > image.size() || strs.sh_offset + strs.sh_size > image.size())
            return false;
        // In an ELF symbol table a file symbol comes before the local symbols of that source. The
        // second file symbol thus opens group 1, and the locals up to the next one belong to it.
        int group = -1;
        for (size_t k = 0; k < count; ++k) {
            const Elf64_Sym& sym = syms[k];
            if (sym.st_name >= strs.sh_size) continue;
            std::string name(image.data() + strs.sh_offset + sym.st_name);
            int type = ELF64_ST_TYPE(sym.st_info);
            if (type == STT_FILE) {
                table->groupFiles.push_back(name);
                group = (int)table->groupFiles.size() - 1;
                continue;
            }
            // Leaves functions, undefined externals and empty symbols out. Reserved section
            // indexes, such as those for absolute and common symbols, are above the section count
            // and drop out too.
            if (type != STT_OBJECT || sym.st_shndx == SHN_UNDEF || sym.st_shndx >= eh->e_shnum ||
                sym.st_size == 0)
                continue;
            std::string section = sectionName(sym.st_shndx);
            // rfind with position 0 is a starts-with test. The .data.rel.ro sections also begin
            // with .data, but they become read-only after relocation, so writing saved bytes back
            // there would fault.
            bool writable = (section.rfind(".data", 0) == 0 || section.rfind(".bss", 0) == 0) &&
                            section.rfind(".data.rel.ro", 0) != 0;
            if (!writable) continue;
            bool local = ELF64_ST_BIND(sym.st_info) == STB_LOCAL;
            table->symbols.push_back(DataSymbol{name, sym.st_value, sym.st_size, local, local ? group : -1});
        }
        return true;
    }
    return false;
}

// A run-time address and the bytes found there. The address stays right in the children because
// fork keeps the memory layout.
struct SavedVariable {
    uintptr_t address;
    std::string bytes;
};

std::vector<SavedVariable>& Saved() {
    static std::vector<SavedVariable> saved;
    return saved;
}

// Symbols from the toolchain that bound the program's writable data; located variables are checked
// against them.
extern "C" char __data_start[];
extern "C" char _end[];
// A variable of known address: its symbol gives the load address of a PIE.
extern "C" {
// C linkage keeps the name unmangled in the symbol table, where LocateDoorVariables looks it up by
// this exact string. Renaming it or making it static would leave the snapshot empty.
int vrlaRunAnchor = 1;
}

// The object files of door code: everything but the simulated PC and tests.
std::vector<std::string> DoorObjects(const std::string& objDir) {
    // Only files directly inside these directories are taken. Subdirectories are not entered, so
    // objects in platform/sim stay out, and a directory that is missing is passed over.
    static const char* const dirs[] = {"doorway", "door", "hostdata", "comm", "terminal",
                                       "console", "screen", "platform"};
    std::vector<std::string> files;
    for (const char* d : dirs) {
        std::string dir = objDir + "/" + d;
        DIR* dh = opendir(dir.c_str());
        if (!dh) continue;
        while (struct dirent* e = readdir(dh)) {
            std::string n = e->d_name;
            if (n.size() > 2 && n.compare(n.size() - 2, 2, ".o") == 0) files.push_back(dir + "/" + n);
        }
        closedir(dh);
    }
    return files;
}

// Where each door variable lives in this process: globals by name, locals
// by name within the run of local symbols of the same source file (the one
// holding all of the object's local variables, when two files share a name).
void LocateDoorVariables(std::vector<std::pair<uintptr_t, uint64_t>>* out) {
    char exe[4096];
    // readlink does not terminate the string; one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    std::string exePath = exe;
    // The objects are expected beside the executable: /b/prog leads to /b/obj.
    std::string objDir = exePath.substr(0, exePath.rfind('/')) + "/obj";
    SymbolTable program;
    if (!ReadDataSymbols(exePath, &program)) return;
    // Both maps point into program.symbols, which must not change from here on.
    std::map<std::string, const DataSymbol*> globals;
    std::map<std::pair<int, std::string>, const DataSymbol*> locals;
    for (const DataSymbol& s : program.symbols) {
        if (s.local)
            locals[std::make_pair(s.group, s.name)] = &s;
        else
            globals[s.name] = &s;
    }
    auto anchor = globals.find("vrlaRunAnchor");
    if (anchor == globals.end()) return;
    // The distance between link-time and run-time addresses. An anchor linked at 0x4010 and
    // running at 0x555555558010 gives 0x555555554000; without PIE it is 0.
    uintptr_t bias = (uintptr_t)&vrlaRunAnchor - (uintptr_t)anchor->second->value;
    for (const std::string& object : DoorObjects(objDir)) {
        SymbolTable t;
        if (!ReadDataSymbols(object, &t)) continue;
        std::string file = t.groupFiles.empty() ? "" : t.groupFiles[0];
        int group = -1;
        // Takes the first group whose file name matches and that holds each of the object's
        // locals. An object with no locals matches on the name alone, which does no harm as its
        // group is then not used.
        for (size_t g = 0; g < program.groupFiles.size() && group < 0; ++g) {
            if (program.groupFiles[g] != file) continue;
            bool all = true;
            for (const DataSymbol& s : t.symbols)
                if (s.local && !locals.count(std::make_pair((int)g, s.name))) all = false;
            if (all) group = (int)g;
        }
        for (const DataSymbol& s : t.symbols) {
            const DataSymbol* found = nullptr;
            if (!s.local) {
                auto it = globals.find(s.name);
                if (it != globals.end()) found = it->second;
            } else if (group >= 0) {
                auto it = locals.find(std::make_pair(group, s.name));
                if (it != locals.end()) found = it->second;
            }
            // A variable the linker dropped is not found, and one with another size is not the one
            // the object describes. Neither is saved.
            if (!found || found->size != s.size) continue;
            uintptr_t at = (uintptr_t)found->value + bias;
            // Keeps the later raw copies, in both directions, within this program's own data.
            if (at < (uintptr_t)__data_start || at + found->size > (uintptr_t)_end) continue;
            out->push_back(std::make_pair(at, found->size));
        }
    }
}

// Copies bytes only, running no constructors or destructors. A pointer gets its old value back,
// but the memory it points to is not part of the snapshot.
void RestoreDoorVariables() {
    for (const SavedVariable& v : Saved()) memcpy((void*)v.address, v.bytes.data(), v.bytes.size());
}

// Goes on after short writes and interrupted calls. On another error the rest is dropped without
// notice, and ParseRecords copes with the cut-off record.
void WriteAll(int fd, const void* data, size_t n) {
    const char* p = (const char*)data;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

// Name length, name, data length and data follow the tag. Exit code 3 becomes 'E', 0, no name, 1,
// "3": ten bytes in all.
void PutRecord(char tag, const std::string& name, const std::string& data) {
    uint32_t sizes[2] = {(uint32_t)name.size(), (uint32_t)data.size()};
    WriteAll(child.resultFd, &tag, 1);
    WriteAll(child.resultFd, &sizes[0], 4);
    WriteAll(child.resultFd, name.data(), name.size());
    WriteAll(child.resultFd, &sizes[1], 4);
    WriteAll(child.resultFd, data.data(), data.size());
}

// Clock, trace and blobs, once per run.
void PutEndState() {
    if (child.ended) return;
    // Set before the work starts, so a collector that ends the program does not begin the end
    // state a second time.
    child.ended = true;
    // The clock is read before the collectors run, so nothing they do can shift the reported time.
    PutRecord(REC_CLOCK, "", std::to_string(SimNowUs()));
    if (child.plan->trace) {
        int count = 0;
        const SimTraceEntry* entries = SimTrace(&count);
        // Raw structs are enough here, since the parent reading them runs the same program image
        // with the same layout.
        PutRecord(REC_TRACE, "", std::string((const char*)entries, sizeof(SimTraceEntry) * (size_t)count));
    }
    SimRunBlobs blobs;
    // The registered collectors fill the map first, so the run's own collect sees their blobs and
    // can replace them.
    for (auto& c : Collectors()) blobs[c.first] = c.second();
    if (child.plan->collect) child.plan->collect(blobs);
    for (auto& b : blobs) PutRecord(REC_BLOB, b.first, b.second);
}

// The exit code goes out first, so it survives if a collector fails afterwards.
void ChildExitHook(int code) {
    PutRecord(REC_EXIT, "", std::to_string(code));
    PutEndState();
}

// A sanitizer report ends the child with an exit code of its own, which
// could pass for the door's; the record says what it was.
void ChildSanitizerDeath() { PutRecord(REC_CRASH, "", ""); }

// Fires when the simulated clock reaches the run's limit. _exit skips exit routines and
// destructors, which might hang as well; the 124 is not reported, because SimRunWait ignores the
// status of a run with a hang record.
void ChildHang(void*) {
    PutRecord(REC_HANG, "", "");
    PutEndState();
    _exit(124);
}

// Must not return, or the child would carry on as a second copy of the caller of SimRunStart.
// Restoring comes first so that it cannot undo what setup changes.
[[noreturn]] void RunChild(const SimRunSpec& plan, int resultFd, int stdoutFd) {
    RestoreDoorVariables();
    child.resultFd = resultFd;
    child.plan = &plan;
#if SIM_RUN_ASAN
    __sanitizer_set_death_callback(ChildSanitizerDeath);
#endif
    SimSetRealTime(plan.realTime);
    SimReset();
    SimDosSetRoot(plan.root.c_str());
    if (!plan.currentDir.empty()) SimDosSetCurrentDir(plan.currentDir.c_str());
    SimDosSetShare(plan.share);
    SimDosStdoutToFd(stdoutFd);
    SimTraceEnable(plan.trace);
    SimSetExitHook(ChildExitHook);
    // This limit counts simulated time. A child whose simulated clock stands still is caught by
    // the wall limit in SimRunWait instead.
    SimSchedule(plan.virtualLimitUs, ChildHang, nullptr);
    if (plan.setup) plan.setup();
    // The argument strings live until the process ends, as a real argv does.
    std::vector<char*>* argv = new std::vector<char*>;
    argv->push_back(strdup(plan.program.c_str()));
    for (const std::string& a : plan.args) argv->push_back(strdup(a.c_str()));
    argv->push_back(nullptr);
    // The closing null is not counted: a program name and two arguments make four entries and an
    // argc of 3.
    int code = DoorwayMain((int)argv->size() - 1, argv->data());
    PlatExit(code);
}

// mkstemp creates the file and writes the final name into its argument, hence the writable,
// zero-terminated copy. Returns an empty string on failure; an empty TMPDIR counts as unset.
std::string TempFile(const char* tag) {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vrla-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0) return "";
    close(fd);
    return buf.data();
}

// A missing file and an empty one both give an empty string; found tells them apart. A read error
// returns what was read so far.
std::string ReadWholeFile(const std::string& path, bool* found) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY);
    if (found) *found = fd >= 0;
    if (fd < 0) return data;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, (size_t)n);
    }
    close(fd);
    return data;
}

// The monotonic clock, so that setting the system time cannot shorten or stretch a wall limit.
uint64_t WallMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void ParseRecords(const std::string& data, SimRunResult* result) {
    size_t at = 0;
    // Nine bytes is the smallest record: a tag and two zero lengths. A child killed in mid-write
    // leaves a partial record, and parsing stops there with the earlier ones kept.
    while (at + 9 <= data.size()) {
        char tag = data[at++];
        uint32_t nameLen, dataLen;
        memcpy(&nameLen, data.data() + at, 4);
        at += 4;
        if (at + nameLen + 4 > data.size()) return;
        std::string name = data.substr(at, nameLen);
        at += nameLen;
        memcpy(&dataLen, data.data() + at, 4);
        at += 4;
        if (at + dataLen > data.size()) return;
        std::string value = data.substr(at, dataLen);
        at += dataLen;
        switch (tag) {
        case REC_EXIT:
            result->exited = true;
            result->exitCode = atoi(value.c_str());
            break;
        case REC_HANG: result->hung = true; break;
        case REC_CRASH: result->crashed = true; break;
        case REC_CLOCK: result->virtualUs = strtoull(value.c_str(), nullptr, 10); break;
        case REC_TRACE:
            result->trace.resize(value.size() / sizeof(SimTraceEntry));
            memcpy(result->trace.data(), value.data(), result->trace.size() * sizeof(SimTraceEntry));
            break;
        case REC_BLOB: result->blobs[name] = value; break;
        }
    }
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

// A blob that was not delivered looks the same as an empty one.
std::string SimRunResult::Blob(const char* name) const {
    auto it = blobs.find(name);
    return it == blobs.end() ? std::string() : it->second;
}

// Call it before door code has changed its variables, since what they hold now is what each later
// child starts with. A second call replaces the first snapshot.
void SimRunTakeSnapshot() {
    std::vector<std::pair<uintptr_t, uint64_t>> where;
    LocateDoorVariables(&where);
    Saved().clear();
    for (auto& w : where) Saved().push_back(SavedVariable{w.first, std::string((const char*)w.first, w.second)});
}

// Zero means that no variables were located, so runs start with whatever the parent's hold.
int SimRunSnapshotVariables() { return (int)Saved().size(); }

// The function is called in the child at the end of a run, so it sees the child's state and not
// the parent's. With equal names the one added last wins.
void SimRunAddCollector(const char* name, std::string (*collect)()) {
    Collectors().push_back(std::make_pair(std::string(name), collect));
}

// Returns without waiting, so several runs can be under way at once, each with its own files.
// SimRunWait must follow to reap the child and delete them.
SimRunHandle SimRunStart(const SimRunSpec& plan) {
    SimRunHandle handle;
    handle.resultFile = TempFile("result");
    handle.stdoutFile = TempFile("stdout");
    handle.wallLimitMs = plan.wallLimitMs;
    handle.startMs = WallMs();
    int resultFd = open(handle.resultFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int stdoutFd = open(handle.stdoutFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) RunChild(plan, resultFd, stdoutFd);
    close(resultFd);
    close(stdoutFd);
    handle.pid = pid;
    return handle;
}

// Works once per handle: the pid is cleared after the child is gone, and a further call returns a
// default result, as does a failed fork.
SimRunResult SimRunWait(SimRunHandle& handle) {
    SimRunResult result;
    if (handle.pid <= 0) return result;
    int status = 0;
    bool killed = false;
    for (;;) {
        pid_t done = waitpid(handle.pid, &status, WNOHANG);
        if (done == handle.pid) break;
        if (done < 0 && errno != EINTR) break;
        // The limit runs from SimRunStart, so time the caller spends before waiting counts too.
        // After the kill the loop continues until the child is reaped.
        if (!killed && WallMs() - handle.startMs > (uint64_t)handle.wallLimitMs) {
            kill(handle.pid, SIGKILL);
            killed = true;
        }
        usleep(500);
    }
    handle.pid = -1;
    ParseRecords(ReadWholeFile(handle.resultFile), &result);
    result.stdoutText = ReadWholeFile(handle.stdoutFile);
    unlink(handle.resultFile.c_str());
    unlink(handle.stdoutFile.c_str());
    // The order matters. Our own SIGKILL would otherwise be reported as a crash, and a sanitizer's
    // exit code as a normal exit.
    if (killed) {
        result.hung = true;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.crashed = true;
    } else if (result.crashed) {
        result.exited = false;
    } else if (WIFEXITED(status) && !result.hung) {
        result.exited = true;
        // The exit record holds the code PlatExit got; a plain exit() has none.
        if (result.exitCode < 0) result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

SimRunResult SimRun(const SimRunSpec& plan) {
    SimRunHandle handle = SimRunStart(plan);
    return SimRunWait(handle);
}

SimTempDir::SimTempDir() {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vrla-dir-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    // If mkdtemp fails, path stays empty and the destructor removes nothing.
    if (mkdtemp(buf.data())) path = buf.data();
}

SimTempDir::~SimTempDir() {
    // FTW_DEPTH visits the contents before their directory, which remove needs; FTW_PHYS keeps the
    // walk from following symbolic links out of the tree.
    if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Creates the parent directories one level at a time: for a/b/c.txt it makes a, then a/b, then
// writes the file. mkdir failing on a directory that exists is ignored.
void SimTempDir::Write(const std::string& name, const std::string& content) const {
    std::string full = path;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) break;
        full = path + "/" + name.substr(0, slash);
        mkdir(full.c_str(), 0755);
        start = slash + 1;
    }
    full = path + "/" + name;
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    WriteAll(fd, content.data(), content.size());
    close(fd);
}

std::string SimTempDir::Read(const std::string& name) const { return ReadWholeFile(path + "/" + name); }

bool SimTempDir::Exists(const std::string& name) const {
    struct stat st;
    return stat((path + "/" + name).c_str(), &st) == 0;
}
