// The seven drop-file readers over arbitrary files. The first byte picks
// the layout; for "PCB" the second byte is the length of "PCBOARD.SYS" and
// the rest is "USERS". A reader either fills DoorContext with every text
// field terminated inside its buffer or ends the run with exit code 1.
#include "door/dropfile.h"
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz;

namespace {

struct Layout {
    const char* type;
    const char* file;
};
const Layout kLayouts[] = {{"GAP", "DOOR.SYS"},        {"PCB", "PCBOARD.SYS"},
                           {"SF", "SFDOORS.DAT"},      {"RBBS", "DORINFO1.DEF"},
                           {"WC", "CALLINFO.BBS"},     {"TRIBBS", "TRIBBS.SYS"},
                           {"WWIV", "CHAIN.TXT"}};
enum { LAYOUTS = sizeof kLayouts / sizeof kLayouts[0] };

bool Terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ResetMachine();
    const Layout& layout = kLayouts[data[0] % LAYOUTS];
    data++, size--;
    for (const Layout& l : kLayouts) RemoveHostFile(std::string("BBS/") + l.file);
    RemoveHostFile("BBS/USERS");
    if (strcmp(layout.type, "PCB") == 0) {
        size_t sysSize = size ? data[0] : 0;
        if (size) data++, size--;
        if (sysSize > size) sysSize = size;
        WriteHostFile("BBS/PCBOARD.SYS", data, sysSize);
        WriteHostFile("BBS/USERS", data + sysSize, size - sysSize);
    } else {
        WriteHostFile(std::string("BBS/") + layout.file, data, size);
    }
    DoorCopyText(DoorContext.dropFileDir, "C:\\BBS\\");
    bool returned = RunUntilExit([&] { FUZZ_CHECK(ReadDropFileOfType(layout.type), "type"); });
    FUZZ_CHECK(returned || ExitCode() == 1, "reader ended with %d", ExitCode());
    FUZZ_CHECK(Terminated(DoorContext.callerName, DOOR_TEXT_SIZE), "callerName not terminated");
    FUZZ_CHECK(strcmp(DoorContext.dropFileDir, "C:\\BBS\\") == 0, "dropFileDir changed");
    FUZZ_CHECK(Terminated(DoorStartup.fileName, DOOR_NAME_SIZE), "file name not terminated");
    FUZZ_CHECK(Terminated(DoorStartup.line, DOOR_LINE_SIZE), "line not terminated");
    if (returned) FUZZ_CHECK(SimDosOpenHandles() == 0, "%d handles left open", SimDosOpenHandles());
    return 0;
}
