// The access rules file "VRLAUSER.DAT" read for one caller, the chat policy
// decided on it with the system busy, and a refusal shown and logged. The
// first byte of the input is the caller's security level, the second the
// hour of the check; the rest is the file. The window the rules leave is
// always a pair of hours 0 to 23, and a refusal logs exactly one line.
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ResetMachine();
    DoorCopyText(DoorContext.callerName, "Demo User");
    DoorContext.securityLevel = data[0];
    DoorwayConfig.checkTime.time.hour = (uint8_t)(data[1] % 24);
    DoorwayConfig.maxNodes = 4;
    DoorwayConfig.ownNode = 1;
    DoorwayConfig.nodesInUse = 3;
    DoorwayConfig.nodesInUseForFull = 3;
    WriteHostFile("VRLAUSER.DAT", data + 2, size - 2);
    RemoveHostFile("VRLAERR.LOG");

    bool returned = RunUntilExit([] {
        OpenAccessRules();
        FUZZ_CHECK(DoorwayState == DW_STARTING, "an existing rules file not opened");
        ParseAccessRules();
        CloseAccessRules();
    });
    FUZZ_CHECK(returned, "reading the rules ended the program (%d)", ExitCode());
    FUZZ_CHECK(ChatWindow.start >= 0 && ChatWindow.start <= 23 && ChatWindow.end >= 0 &&
                   ChatWindow.end <= 23,
               "window %d-%d", ChatWindow.start, ChatWindow.end);
    if (DoorwayState == DW_QUIT) return 0;

    DecideChatPolicy();
    if (DoorwayState != DW_REFUSED) return 0;
    returned = RunUntilExit([] { ShowRefusal(); });
    FUZZ_CHECK(returned, "the refusal ended the program (%d)", ExitCode());
    std::string log = ReadHostFile("VRLAERR.LOG");
    FUZZ_CHECK(log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0 &&
                   log.find('\n') == log.size() - 1,
               "log holds %zu bytes, not one line", log.size());
    FUZZ_CHECK(log.rfind("Demo User could not chat: ", 0) == 0, "log line %s", log.c_str());
    return 0;
}
