// DoorContext's load values, KitReset, DoorStart (which brings up
// every layer of the door kit in the order the later ones depend on), and
// the number and text conversions the drop-file readers share.
#include "door/door.h"

#include "comm/com.h"
#include "console/chat.h"
#include "console/shell.h"
#include "console/shutdown.h"
#include "console/status.h"
#include "console/swap.h"
#include "door/kitconfig.h"
#include "door/startup.h"
#include "hostdata/hoststart.h"
#include "platform/dosserv.h"
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/input.h"
#include "terminal/output.h"

void DoorContextReset() {
    ResetToZero(&DoorContext, sizeof DoorContext);
    ResetToZero(&DoorStartup, sizeof DoorStartup);
    ResetToZero(&DoorReport, sizeof DoorReport);
    DoorContext.colorEnabled = 1;
    DoorContext.timeLimit = 60;
    DoorContext.nodeNumber = 1;
}

int32_t DoorTextToLong(const char* text) {
    while (isspace((unsigned char)*text)) text++;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = (*text++ == '-');
    // Digits past the field's range hold it at its largest value: a wrapped
    // number would be some other, plausible value of the opposite sign.
    uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    uint32_t value = 0;
    while (isdigit((unsigned char)*text)) {
        uint32_t digit = (uint32_t)(*text++ - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10u + digit;
    }
    return (int32_t)(negative ? 0u - value : value);
}

int16_t DoorClamp16(int32_t value) {
    return (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

int16_t DoorTextToInt(const char* text) { return DoorClamp16(DoorTextToLong(text)); }

void DoorTakeNode(const char* text) {
    DoorReport.givenNode = DoorTextToLong(text);
    DoorContext.nodeNumber = DoorClamp16(DoorReport.givenNode);
}

void DoorCopyText(char* field, const char* text) {
    size_t n = strlen(text);
    if (n > DOOR_TEXT_SIZE - 1) n = DOOR_TEXT_SIZE - 1;
    memcpy(field, text, n);
    field[n] = 0;
}

void DoorMarkStartTime() {
    DosTime now;
    DosGetTime(&now);
    DoorContext.startHour = now.hour;
    DoorContext.startMinute = now.minute;
    DoorContext.startSecond = now.second;
}

void KitReset() {
    StreamReset();
    MultitaskReset();
    ScreenReset();
    LocalDisplayReset();
    ConsoleReset();
    ChatReset();
    ShellReset();
    SwapReset();
    ComPortReset();
    InputReset();
    OutputReset();
    HostDataReset();
    DoorContextReset();
}

// The word after the configuration file name picks the IRQ of the door's
// own UART driver; a FOSSIL driver knows its IRQ itself.
static void SetIrqOverride() {
    if (ComPortState.fossil || DoorStartup.argc < 3) return;
    int32_t irq = DoorTextToLong(DoorStartup.argv[2]);
    if (irq < 0 || irq > 15) DoorFailStart("\376 ERROR: Invalid Nonstandard IRQ!\a\a\n");
    ComPortState.irqOverride = (int16_t)irq;
}

// Port 0 with a caller's rate takes no port. Without a FOSSIL driver any
// other port outside 1 to 4 opens nothing, and the door would talk for
// minutes to a caller who hears none of it; a FOSSIL driver may serve more
// ports (5 to 8 on a multi-port board) and gets the number as it is. A
// number below 0 names no port of any driver.
static void CheckComPort() {
    int16_t port = DoorContext.comPort;
    if (port >= 0 && (port <= 4 || ComPortState.fossil)) return;
    DoorFailStart("\376 ERROR: Invalid COM port %d in %s%s!\a\a\n", port, DoorContext.dropFileDir,
                  DoorStartup.portFileName ? DoorStartup.portFileName : "");
}

// A local session (rate 0) touches no port at all, whatever the drop file
// names. Without a UART behind the port every byte would go nowhere and
// every read answer FFh: the door cannot serve the caller there.
static void OpenCallerPort() {
    if (!CallerConnected()) return;
    CheckComPort();
    ComOpen(DoorContext.comPort);
    if (ComPortState.missing) DoorFailStart("\376 ERROR: No UART found at COM%d!\a\a\n", DoorContext.comPort);
}

void DoorStart(int argc, char** argv) {
    // The local logon waits for keys before the port and the exit routine
    // are there: the keys that end the call, chat or shell must wait too.
    ConsoleState.startingUp = 1;
    DoorSaveArguments(argc, argv);
    DetectMultitasker();
    ScreenInit();
    ReadKitConfig();
    ComDetectFossil();
    SetIrqOverride();
    OpenCallerPort();
    int32_t rate = DoorContext.lockedBaudRate ? DoorContext.lockedBaudRate : DoorContext.baudRate;
    ComSetParams(rate, 8, 0, 1);
    PlatAtExit(DoorExitHandler);
    DoorMarkStartTime();
    ScreenFill(1, 1, SCREEN_ROWS, SCREEN_COLS, ' ', 0x07);
    CursorMove(1, 1);
    DrawStatusLine();
    ConsoleState.startingUp = 0;
}
