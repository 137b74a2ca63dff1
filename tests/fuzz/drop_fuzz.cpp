// The drop-file readers over arbitrary files. The first byte picks the
// layout of the door's table; for a layout of two files the second byte is
// the length of the first and the rest is the second. A reader either
// fills DoorContext with every text field terminated inside its buffer or
// ends the run with exit code 1.
#include "door/dropfile.h"
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz;

namespace {

bool Terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ResetMachine();
    const DropLayoutRow& layout = kDropLayouts[data[0] % DROP_LAYOUT_COUNT];
    data++, size--;
    for (const DropLayoutRow& l : kDropLayouts) {
        RemoveHostFile(std::string("BBS/") + l.file);
        if (l.secondFile) RemoveHostFile(std::string("BBS/") + l.secondFile);
    }
    if (layout.secondFile) {
        size_t firstSize = size ? data[0] : 0;
        if (size) data++, size--;
        if (firstSize > size) firstSize = size;
        WriteHostFile(std::string("BBS/") + layout.file, data, firstSize);
        WriteHostFile(std::string("BBS/") + layout.secondFile, data + firstSize, size - firstSize);
    } else {
        WriteHostFile(std::string("BBS/") + layout.file, data, size);
    }
    DoorCopyText(DoorContext.dropFileDir, "C:\\BBS\\");
    bool returned = RunUntilExit([&] { FUZZ_CHECK(ReadDropFileOfType(layout.keyword), "type"); });
    FUZZ_CHECK(returned || ExitCode() == 1, "reader ended with %d", ExitCode());
    FUZZ_CHECK(Terminated(DoorContext.callerName, DOOR_TEXT_SIZE), "callerName not terminated");
    FUZZ_CHECK(strcmp(DoorContext.dropFileDir, "C:\\BBS\\") == 0, "dropFileDir changed");
    FUZZ_CHECK(Terminated(DoorStartup.fileName, DOOR_NAME_SIZE), "file name not terminated");
    FUZZ_CHECK(Terminated(DoorStartup.line, DOOR_LINE_SIZE), "line not terminated");
    if (returned) FUZZ_CHECK(SimDosOpenHandles() == 0, "%d handles left open", SimDosOpenHandles());
    return 0;
}
