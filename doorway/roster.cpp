// The node roster, the caller's choice at the prompt, and the paging.
#include "doorway/roster.h"

#include "doorway/config.h"
#include "doorway/entry.h"
#include "door/door.h"
#include "door/kitconfig.h"
#include "door/startup.h"
#include "hostdata/datafile.h"
#include "hostdata/share.h"
#include "hostdata/whoson.h"
#include "screen/screen.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "platform/platform.h"

RosterEntry NodeRoster[30];

// ---- the node status file -------------------------------------------------

static WHOSONDATA& NodeRecord() { return WhosOn.file.record; }

// The caller's own record is changed under one lock from its read to its
// write, as a message append is: with two locks, a notice that another node
// appends in between would be overwritten by our write.
static int16_t ReadOwnRecordHeld() { return WhosOn.ReadHeld(DoorwayConfig.ownNode); }

static void WriteOwnRecord(int16_t status, int16_t chatNode) {
    WHOSONDATA& r = NodeRecord();
    r.status = status;
    r.chatNode = chatNode;
    memset(r.reserved, 0, sizeof r.reserved);
    WhosOn.WriteHeld(DoorwayConfig.ownNode);
}

// Ends a held read that is not followed by a write.
static void ReleaseOwnRecord() { WhosOn.ReleaseHeld(DoorwayConfig.ownNode); }

// ---- names ---------------------------------------------------------------

// A name comes from outside (another node's record, a drop file, the
// console) and goes to callers' terminals and into other nodes' rings: a
// control byte in it (ESC, BEL, CR, ...) would act on those screens. PC
// characters from 80h up are names' own letters and stay.
static char ShownNameByte(uint8_t c) { return c < 0x20 || c == 0x7F ? '?' : (char)c; }

// Copies a name into size bytes as strncpy does (NUL-padded, unterminated
// when it fills them), every control byte shown as '?'.
static void CopyShownName(char* out, int size, const char* name) {
    int i = 0;
    for (; i < size && name[i]; i++) out[i] = ShownNameByte((uint8_t)name[i]);
    for (; i < size; i++) out[i] = '\0';
}

// ---- own node -------------------------------------------------------------

static bool IsChatMark(int16_t status) {
    return status == NS_GROUP_CHAT || status == NS_WAITING || status == NS_CHATTING;
}

bool CheckOwnNodeStatus() {
    WhosOn.Open();
    ReadOwnRecordHeld();
    bool marked = IsChatMark(NodeRecord().status);
    if (marked)
        WriteOwnRecord(NS_IN_DOOR, NodeRecord().chatNode);
    else
        ReleaseOwnRecord();
    WhosOn.file.Close();
    return marked;
}

// A local logon names its node itself (node 1 unless told otherwise), so
// the node may be a live caller's: a record holding another name is left
// exactly as it is, and the doorway ends.
static bool SameNameIgnoringCase(const char* a, const char* b, int size) {
    for (int i = 0; i < size; i++, a++, b++) {
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b)) return false;
        if (!*a) return true;
    }
    return true;
}

// The own record as just read: when it names someone other than the name
// typed, says so and sets DW_QUIT.
static bool ReportIfTakenByAnother(const char* typedName) {
    const char* holder = NodeRecord().userName;
    if (!holder[0] || SameNameIgnoringCase(holder, typedName, WHOSON_NAME_SIZE - 1)) return false;
    char shown[WHOSON_NAME_SIZE];
    CopyShownName(shown, WHOSON_NAME_SIZE - 1, holder);
    shown[WHOSON_NAME_SIZE - 1] = '\0';
    ReportHey("HEY!  Node %d is in use by %s; give a free node after LOCAL!\n\n", DoorwayConfig.ownNode, shown);
    return true;
}

// A local logon on a free node: the node is the sysop's for this run, under
// the name typed at the console, as the BBS names a caller's node.
static bool IsLocalLogonsFreeNode(int node, const WHOSONDATA& r) {
    return DoorIsLocalLogon() && node == DoorwayConfig.ownNode && !r.userName[0];
}

// The name typed goes into the record (at most 60 characters, the rest of
// the field zero), so that the record and the chat program name the pager.
static void NameLocalLogonsFreeNode() {
    WHOSONDATA& r = NodeRecord();
    if (!IsLocalLogonsFreeNode(DoorwayConfig.ownNode, r)) return;
    memset(r.userName, 0, sizeof r.userName);
    CopyShownName(r.userName, WHOSON_NAME_SIZE - 1, DoorContext.callerName);
}

// ---- a local logon's own record -------------------------------------------

// A local logon is the sysop at the console, not a caller the BBS logged
// on, and nobody logs it off: its page writes the node's record for the
// call, and at the end of the run, however it ends, the record gets back
// the name, status and chat node it had before the page. A node that was
// free is free again; the notices stay in the other nodes' rings.
struct LocalRecordState {
    bool pending;                      // the page wrote the record: put it back at exit
    char userName[WHOSON_NAME_SIZE];   // before the page
    int16_t status;
    int16_t chatNode;
    char written[WHOSON_NAME_SIZE];    // the name the page wrote
};
static LocalRecordState localRecord;

void RosterReset() { ResetToZero(&localRecord, sizeof localRecord); }

// The run is ending: a record that cannot be put back is logged, not a
// reason for another exit.
static void NoteRecordNotPutBack(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DoorReportV("could not put its node's record back", format, args);
    va_end(args);
}

// Only a record that still names the local logon is changed: a caller the
// BBS has logged on there since keeps the record the BBS wrote.
static void PutBackLocalRecord() {
    if (!localRecord.pending) return;
    localRecord.pending = false;
    DataFileErrorHook failed = DataFileError;
    DataFileError = NoteRecordNotPutBack;
    // A failure in the middle of an update may have left its lock taken.
    WhosOnDropLock();
    HoldRecordLock = 0;
    WhosOn.file.Close();
    if (WhosOn.Open() && ReadOwnRecordHeld()) {
        WHOSONDATA& r = NodeRecord();
        if (strncmp(r.userName, localRecord.written, WHOSON_NAME_SIZE) == 0) {
            memcpy(r.userName, localRecord.userName, WHOSON_NAME_SIZE);
            WriteOwnRecord(localRecord.status, localRecord.chatNode);
        } else {
            ReleaseOwnRecord();
        }
    }
    WhosOn.file.Close();
    DataFileError = failed;
}

// Before the page's write, with the record as read under its lock.
static void KeepLocalRecord() {
    const WHOSONDATA& r = NodeRecord();
    memcpy(localRecord.userName, r.userName, WHOSON_NAME_SIZE);
    localRecord.status = r.status;
    localRecord.chatNode = r.chatNode;
    // Once a run: a second registration would find nothing pending.
    PlatAtExit(PutBackLocalRecord);
    localRecord.pending = true;
}

bool RefuseLocalLogonOnUsedNode(const char* typedName) {
    WhosOn.Open();
    WhosOn.file.ReadRecord(DoorwayConfig.ownNode);
    bool taken = ReportIfTakenByAnother(typedName);
    WhosOn.file.Close();
    return taken;
}

// ---- roster ---------------------------------------------------------------

void LoadNodeRoster() {
    WhosOn.Open();
    for (int n = 1; n <= DoorwayConfig.maxNodes; n++) {
        RosterEntry& slot = NodeRoster[n - 1];
        memset(slot.name, 0, sizeof slot.name);
        slot.status = -1;
        WhosOn.file.ReadRecord(n);
        const WHOSONDATA& r = NodeRecord();
        const char* name = IsLocalLogonsFreeNode(n, r) ? DoorContext.callerName : r.userName;
        if (!name[0]) continue;
        CopyShownName(slot.name, sizeof slot.name, name);
        slot.status = r.status;
        DoorwayConfig.nodesInUse++;
    }
    WhosOn.file.Close();
}

void RosterNameOf(int node, char* buffer32) {
    memcpy(buffer32, NodeRoster[node - 1].name, ROSTER_NAME_SIZE);
    buffer32[ROSTER_NAME_SIZE] = '\0';
}

const char* RosterStatusText(int16_t status, char* buffer24) {
    if (status >= 0 && status <= 7) return NodeStatusText[status];
    snprintf(buffer24, 24, "Unknown status %d", status);
    return buffer24;
}

int RosterChoiceNumber(const char* text) {
    while (*text == ' ' || *text == '\t') text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') text++;
    int value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        if (value < 10000) value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

// A row's fields are built here rather than by the formatter, which costs
// more than the line can wait for on a slow PC: " %2d " (nodes 1 to 30),
// "  %-30.30s" and "  %s" give these same bytes.
enum { ROSTER_NAME_COLUMNS = 30 };

static void PutNodeNumber(int n) {
    char text[] = "    ";
    if (n >= 10) text[1] = (char)('0' + n / 10);
    text[2] = (char)('0' + n % 10);
    DoorPuts(text);
}

static void PutRosterName(const char* name) {
    char text[2 + ROSTER_NAME_COLUMNS + 1];
    memset(text, ' ', sizeof text - 1);
    text[sizeof text - 1] = '\0';
    for (int i = 0; i < ROSTER_NAME_COLUMNS && name[i]; i++) text[2 + i] = name[i];
    DoorPutsOutside(text);
}

static void PutRosterStatus(const char* status) {
    char text[2 + 24];
    text[0] = text[1] = ' ';
    strncpy(text + 2, status, sizeof text - 3);
    text[sizeof text - 1] = '\0';
    DoorPuts(text);
}

static void ShowRoster() {
    DoorSetColor(10, 0);
    DoorPrintf("Node  Name%26s  Chat Status\n", "");
    DoorPrintf("----  %s  -------------------\n", "------------------------------");
    for (int n = 1; n <= DoorwayConfig.maxNodes; n++) {
        const RosterEntry& slot = NodeRoster[n - 1];
        DoorSetColor(11, 0);
        PutNodeNumber(n);
        if (!slot.name[0]) {
            DoorPuts("  No one logged into this node");
        } else {
            char name[ROSTER_NAME_SIZE + 1];
            char unknown[24];
            RosterNameOf(n, name);
            DoorSetColor(10, 0);
            PutRosterName(name);
            DoorSetColor(15, 0);
            PutRosterStatus(n == DoorwayConfig.ownNode ? "Here!" : RosterStatusText(slot.status, unknown));
        }
        DoorPuts("\n");
    }
}

// "\n", a node's name, then the door's own text.
static void PutNameLine(const char* name, const char* text) {
    DoorPuts("\n");
    DoorPutsOutside(name);
    DoorPuts(text);
}

static void ShowWrongChoice(const char* text) {
    DoorSetColor(0, 4);
    DoorPuts(text);
}

// One choice typed at the prompt; leaves DoorwayState at DW_MAY_CHAT for a
// choice that is refused.
static void TakeChoice(const char* input) {
    if (!input[0]) {
        DoorwayState = DW_QUIT;
        return;
    }
    if (input[0] == 'G' || input[0] == 'g') {
        DoorwayState = DW_CHAT_CHOSEN;
        PageNodes(0);
        return;
    }
    int n = RosterChoiceNumber(input);
    if (n < 1 || n > DoorwayConfig.maxNodes) {
        ShowWrongChoice("\nYou must enter either a node number or G!\n");
        return;
    }
    if (n == DoorwayConfig.ownNode) {
        ShowWrongChoice("\nYou can't chat with yourself!\n");
        return;
    }
    char name[ROSTER_NAME_SIZE + 1];
    RosterNameOf(n, name);
    int16_t status = NodeRoster[n - 1].status;
    if (status == NS_NOT_AVAILABLE) {
        DoorSetColor(0, 4);
        PutNameLine(name, " does not want to chat right now!\n");
        return;
    }
    if (status == NS_AVAILABLE) {
        DoorSetColor(11, 0);
        PutNameLine(name, " will be notified you want to chat, be patient...\n");
    }
    DoorwayState = DW_CHAT_CHOSEN;
    PageNodes((int16_t)n);
}

void ShowRosterAndSelect() {
    // The caller's screen still holds what the BBS showed last; the local
    // window was cleared at start-up.
    DoorClearScreen();
    while (DoorwayState == DW_MAY_CHAT) {
        // The roster and its prompt are the door's own drawing from end to
        // end: the cursor is held for all of it, so that its pieces and
        // colours ask the BIOS nothing, and the BIOS is told once at the end.
        CursorHold();
        ShowRoster();
        DoorSetColor(10, 0);
        DoorPrintf("\nSelect Node number (1-%d), <G> for group chat, <ENTER> to quit: ",
                   DoorwayConfig.maxNodes);
        DoorSetColor(15, 0);
        CursorRelease();
        char input[80];
        DoorInputLine(input, sizeof input);
        TakeChoice(input);
    }
}

// ---- paging ---------------------------------------------------------------

void PageNodes(int16_t target) {
    WhosOn.Open();
    ReadOwnRecordHeld();
    // A caller may have logged on to a local logon's node while the sysop
    // sat at the prompt.
    if (DoorIsLocalLogon() && ReportIfTakenByAnother(DoorContext.callerName)) {
        ReleaseOwnRecord();
        WhosOn.file.Close();
        return;
    }
    if (DoorIsLocalLogon()) {
        KeepLocalRecord();
        NameLocalLogonsFreeNode();
        memcpy(localRecord.written, NodeRecord().userName, WHOSON_NAME_SIZE);
    }
    WriteOwnRecord(target ? NS_CHATTING : NS_GROUP_CHAT, target);

    char name[ROSTER_NAME_SIZE + 1];
    RosterNameOf(DoorwayConfig.ownNode, name);
    char notice[90];
    snprintf(notice, sizeof notice, "%s on node %d %s chat!\n", name, DoorwayConfig.ownNode,
             target ? "wants to" : "just entered");

    for (int n = 1; n <= DoorwayConfig.maxNodes; n++) {
        if (n == DoorwayConfig.ownNode || (target && n != target)) continue;
        WhosOn.file.ReadRecord(n);
        if (NodeRecord().userName[0] && NodeRecord().status == NS_AVAILABLE)
            WhosOn.AppendMessage((int16_t)n, notice);
    }
    WhosOn.file.Close();
}
