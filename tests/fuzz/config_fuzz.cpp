// The door configuration file as both of its readers take it: the door
// kit's text-mode read of lines 1 to 5 (and the drop file the BBS type and
// path lead to), then the doorway's byte-mode read and check of lines 6 to
// 8. Whatever the file holds, every text field stays terminated inside its
// buffer, and a configuration the doorway accepts holds values in range.
#include "tests/fuzz/fuzz_support.h"

#include <string>

using namespace fuzz;

namespace {

// A drop file of every layout in C:\BBS, so a configuration naming that
// directory gets through to the doorway's part.
void WriteDropFiles() {
    static bool written = false;
    if (written) return;
    written = true;
    std::string tribbs[19];
    for (std::string& l : tribbs) l = "0";
    tribbs[1] = "Ada Lovelace";
    tribbs[3] = "20";
    tribbs[5] = "Y";
    tribbs[6] = "30";
    tribbs[10] = "2";
    std::string text;
    for (const std::string& l : tribbs) text += l + "\r\n";
    WriteHostFile("BBS/TRIBBS.SYS", text);
    std::string numbered;
    for (int i = 1; i <= 40; i++) numbered += std::to_string(i % 7) + "\r\n";
    for (const char* name : {"DOOR.SYS", "DORINFO1.DEF", "CALLINFO.BBS", "SFDOORS.DAT", "CHAIN.TXT"})
        WriteHostFile(std::string("BBS/") + name, numbered);
    std::string pcb(128, ' ');
    pcb[23] = 1;
    WriteHostFile("BBS/PCBOARD.SYS", pcb);
    WriteHostFile("BBS/USERS", std::string(400, 'u'));
}

bool Terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

void CheckKitFields() {
    const DoorContextRecord& c = DoorContext;
    FUZZ_CHECK(Terminated(c.callerName, DOOR_TEXT_SIZE), "callerName not terminated");
    FUZZ_CHECK(Terminated(c.dropFileDir, DOOR_TEXT_SIZE), "dropFileDir not terminated");
    FUZZ_CHECK(Terminated(c.programTitle, DOOR_TEXT_SIZE), "programTitle not terminated");
    FUZZ_CHECK(Terminated(DoorStartup.fileName, DOOR_NAME_SIZE), "file name not terminated");
}

void CheckDoorwayConfig() {
    const DoorwayConfigRecord& d = DoorwayConfig;
    FUZZ_CHECK(Terminated(d.nodeOnePath, DW_PATH_SIZE), "nodeOnePath not terminated");
    if (DoorwayState != DW_STARTING) return;
    // Accepted: the run goes on to the host files with these values.
    FUZZ_CHECK(d.maxNodes >= 1 && d.maxNodes <= DW_MAX_NODES, "maxNodes %d accepted", d.maxNodes);
    FUZZ_CHECK(d.ownNode >= 1 && d.ownNode <= d.maxNodes, "ownNode %d accepted", d.ownNode);
    FUZZ_CHECK(d.nodesInUseForFull >= 1 && d.nodesInUseForFull <= d.maxNodes,
               "nodesInUseForFull %d accepted", d.nodesInUseForFull);
    FUZZ_CHECK(strlen(d.nodeOnePath) <= MAIN_DIRECTORY_MAX, "node one path of %zu accepted",
               strlen(d.nodeOnePath));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetMachine();
    WriteDropFiles();
    WriteHostFile("DOOR.CFG", data, size);
    char program[] = "C:\\VRLADOOR.EXE";
    char config[] = "door.cfg";
    char* argv[] = {program, config, nullptr};
    DoorSaveArguments(2, argv);
    RunUntilExit([] { ReadKitConfig(); });
    CheckKitFields();

    // The doorway reads the same file whatever the kit made of it; its
    // messages go through door output to the local screen.
    ScreenFill(1, 1, SCREEN_ROWS, SCREEN_COLS, ' ', 0x07);
    CursorMove(1, 1);
    DoorContext.comPort = 0;
    DoorContext.baudRate = 0;
    bool returned = RunUntilExit([] { LoadDoorwayConfig("DOOR.CFG"); });
    FUZZ_CHECK(returned, "the doorway's configuration read ended the program (%d)", ExitCode());
    CheckDoorwayConfig();
    int row = 0, col = 0;
    SimVideoCursor(&row, &col);
    FUZZ_CHECK(row >= WINDOW_FIRST_ROW && row <= WINDOW_LAST_ROW, "cursor row %d", row);
    return 0;
}
