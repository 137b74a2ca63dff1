// The roster, the caller's choice and the paging, against a node status
// file: every byte of every record is checked after the run.
#include "tests/support/doorway_fixture.h"

#include "door/startup.h"
#include "hostdata/hoststart.h"
#include "hostdata/share.h"
#include "hostdata/whoson.h"

namespace {

const char kWhosOn[] = "BBS/MWORK/WHOSON.DAT";

const std::string kHeading =
    "Node  Name                            Chat Status\n"
    "----  ------------------------------  -------------------\n";
const std::string kPrompt = "\nSelect Node number (1-4), <G> for group chat, <ENTER> to quit: ";
const std::string kMustEnter = "\nYou must enter either a node number or G!\n";

class DoorwayRosterTest : public DoorwayTest {
protected:
    std::string before;

    // Node 1 available, node 2 the caller's, node 3 transferring a file,
    // node 4 empty; the caller is on node 2.
    void SetUp() override {
        DoorwayTest::SetUp();
        Install({{"ALICE", NS_AVAILABLE, 0, 1020, 1000},
                 {"Anna Lee", NS_IN_DOOR, 3, 5, 5},
                 {"CARL", NS_TRANSFER},
                 {"", NS_AVAILABLE}});
    }

    void Install(const std::vector<NodeFixture>& nodes, int maxNodes = 4) {
        before = NodeFileBytes(nodes);
        root.Write(kWhosOn, before);
        SetMainDirectory("C:\\BBS");
        DoorwayConfig.maxNodes = (int16_t)maxNodes;
        DoorwayConfig.ownNode = 2;
        DoorwayConfig.nodesInUse = 0;
    }
    std::string After() const { return root.Read(kWhosOn); }

    // Loads the roster and answers the prompt with the lines given; returns
    // what the caller received, raw.
    std::string ChooseRaw(const std::string& typed) {
        LoadNodeRoster();
        CallerBytes();
        SimLineSend(1, typed);
        DoorwayState = DW_MAY_CHAT;
        ShowRosterAndSelect();
        return CallerBytes();
    }
    std::string Choose(const std::string& typed) { return PlainText(ChooseRaw(typed)); }
};

TEST_F(DoorwayRosterTest, RosterLinesAndGroupChat) {
    const std::string seen = Choose("G\r");
    EXPECT_EQ(3, DoorwayConfig.nodesInUse);
    EXPECT_EQ(kHeading +
                  "  1   ALICE                           Available\n"
                  "  2   Anna Lee                        Here!\n"
                  "  3   CARL                            Transfering a file\n"
                  "  4   No one logged into this node\n" +
                  kPrompt + "G\n",
              seen);
    EXPECT_EQ(DW_CHAT_CHOSEN, DoorwayState);
    const std::string after = After();
    ASSERT_EQ(before.size(), after.size());
    // The notice wraps round the end of node 1's ring.
    EXPECT_EQ(Appended(RecordOf(before, 1), "Anna Lee on node 2 just entered chat!\n"),
              RecordOf(after, 1));
    EXPECT_EQ(Marked(RecordOf(before, 2), NS_GROUP_CHAT, 0), RecordOf(after, 2));
    EXPECT_EQ(RecordOf(before, 3), RecordOf(after, 3));
    EXPECT_EQ(RecordOf(before, 4), RecordOf(after, 4));
    EXPECT_EQ(0, SimDosOpenHandles());
}

// Each roster and its prompt are drawn with the cursor held: from the
// heading's first letter to the colour sent after the prompt, the BIOS is
// neither asked where the cursor is nor told, however many pieces and
// colours the rows take.
TEST_F(DoorwayRosterTest, EachRosterAndItsPromptLeaveTheBiosCursorAlone) {
    LoadNodeRoster();
    SimLineSend(1, "0\r\r");   // refused, so the roster comes again
    DoorwayState = DW_MAY_CHAT;
    SimTraceClear();
    SimTraceEnable(true);
    ShowRosterAndSelect();
    SimTraceEnable(false);
    int n;
    const SimTraceEntry* t = SimTrace(&n);
    std::string sent;         // the bytes written to COM1's transmitter
    std::vector<int> cursor;  // for each, the BIOS cursor calls before it
    int calls = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t function = (uint8_t)(t[i].value >> 8);
        if (t[i].kind == 'I' && t[i].number == 0x10 && (function == 0x02 || function == 0x03)) ++calls;
        if (t[i].kind == 'o' && t[i].number == 0x3F8) {
            sent += (char)t[i].value;
            cursor.push_back(calls);
        }
    }
    int rosters = 0;
    for (size_t at = sent.find("Node  Name"); at != std::string::npos; at = sent.find("Node  Name", at + 1)) {
        size_t prompt = sent.find("quit: ", at);
        ASSERT_NE(prompt, std::string::npos);
        size_t colour = sent.find('m', prompt);
        ASSERT_NE(colour, std::string::npos);
        EXPECT_EQ(cursor[colour], cursor[at]) << "roster " << rosters + 1;
        ++rosters;
    }
    EXPECT_EQ(rosters, 2);
}

TEST_F(DoorwayRosterTest, ChoosingOneNode) {
    const struct {
        const char* typed;
        int target;
        bool notified;   // the will-be-notified line and a notice in the ring
    } cases[] = {
        {"1\r", 1, true}, {"3\r", 3, false}, {" 3\r", 3, false},
        {"3abc\r", 3, false}, {"4\r", 4, false},
    };
    for (const auto& c : cases) {
        SetUp();
        const std::string seen = Choose(c.typed);
        EXPECT_EQ(DW_CHAT_CHOSEN, DoorwayState) << c.typed;
        EXPECT_EQ(c.notified, seen.find("\nALICE will be notified you want to chat, be patient...\n") !=
                                  std::string::npos)
            << c.typed;
        EXPECT_EQ(1, Count(seen, kHeading)) << c.typed;
        const std::string after = After();
        EXPECT_EQ(Marked(RecordOf(before, 2), NS_CHATTING, c.target), RecordOf(after, 2)) << c.typed;
        EXPECT_EQ(c.notified ? Appended(RecordOf(before, 1), "Anna Lee on node 2 wants to chat!\n")
                             : RecordOf(before, 1),
                  RecordOf(after, 1))
            << c.typed;
        EXPECT_EQ(RecordOf(before, 3), RecordOf(after, 3)) << c.typed;
        EXPECT_EQ(RecordOf(before, 4), RecordOf(after, 4)) << c.typed;
        TearDown();
    }
}

TEST_F(DoorwayRosterTest, GroupChatWordsAndWrongChoices) {
    for (const char* typed : {"g\r", "Go\r"}) {
        SetUp();
        Choose(typed);
        EXPECT_EQ(DW_CHAT_CHOSEN, DoorwayState) << typed;
        EXPECT_EQ(Marked(RecordOf(before, 2), NS_GROUP_CHAT, 0), RecordOf(After(), 2)) << typed;
        TearDown();
    }
    SetUp();
    // Every wrong choice shows the same roster again; ENTER then leaves
    // without a byte of the file changed.
    const std::string seen = Choose("0\r5\r-3\rabc\r2\r\r");
    EXPECT_EQ(DW_QUIT, DoorwayState);
    EXPECT_EQ(4, Count(seen, kMustEnter));
    EXPECT_EQ(1, Count(seen, "\nYou can't chat with yourself!\n"));
    EXPECT_EQ(6, Count(seen, kHeading));
    EXPECT_EQ(before, After());
}

TEST_F(DoorwayRosterTest, NotAvailableNodeIsRefused) {
    Install({{"ALICE", NS_NOT_AVAILABLE}, {"Anna Lee", NS_AVAILABLE}, {"CARL", NS_AVAILABLE}});
    DoorwayConfig.maxNodes = 3;
    const std::string raw = ChooseRaw("1\r\r");
    EXPECT_NE(std::string::npos,
              raw.find("\x1b[0;30;41m\n\rALICE does not want to chat right now!\n\r"));
    EXPECT_EQ(2, Count(PlainText(raw), "  1   ALICE                           NOT Available\n"));
    EXPECT_EQ(DW_QUIT, DoorwayState);
    EXPECT_EQ(before, After());
}

TEST_F(DoorwayRosterTest, LongNamesAndUnknownStatus) {
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    Install({{"ALICE", NS_AVAILABLE}, {forty, NS_AVAILABLE}, {"ODD", 9}, {"NEG", -1}});
    const std::string seen = Choose("G\r");
    EXPECT_NE(std::string::npos, seen.find("  2   " + forty.substr(0, 30) + "  Here!\n"));
    EXPECT_NE(std::string::npos, seen.find("  3   ODD" + std::string(27, ' ') + "  Unknown status 9\n"));
    EXPECT_NE(std::string::npos, seen.find("  4   NEG" + std::string(27, ' ') + "  Unknown status -1\n"));
    EXPECT_EQ(Appended(RecordOf(before, 1), forty.substr(0, 31) + " on node 2 just entered chat!\n"),
              RecordOf(After(), 1));
    // A name that fills its slot has no terminator there.
    EXPECT_EQ(0, memcmp(NodeRoster[1].name, forty.data(), 31));
}

TEST_F(DoorwayRosterTest, GroupChatTellsOnlyAvailableNodesWithACaller) {
    Install({{"ALICE", NS_AVAILABLE}, {"Anna Lee", NS_AVAILABLE}, {"", NS_AVAILABLE},
             {"DORA", NS_NOT_AVAILABLE}, {"EVE", NS_AVAILABLE}, {"FRED", NS_CHATTING}},
            6);
    LoadNodeRoster();
    EXPECT_EQ(5, DoorwayConfig.nodesInUse);
    PageNodes(0);
    const std::string after = After();
    const std::string notice = "Anna Lee on node 2 just entered chat!\n";
    EXPECT_EQ(Appended(RecordOf(before, 1), notice), RecordOf(after, 1));
    EXPECT_EQ(Marked(RecordOf(before, 2), NS_GROUP_CHAT, 0), RecordOf(after, 2));
    EXPECT_EQ(RecordOf(before, 3), RecordOf(after, 3));
    EXPECT_EQ(RecordOf(before, 4), RecordOf(after, 4));
    EXPECT_EQ(Appended(RecordOf(before, 5), notice), RecordOf(after, 5));
    EXPECT_EQ(RecordOf(before, 6), RecordOf(after, 6));
}

TEST_F(DoorwayRosterTest, PagingReadsTheTargetAgain) {
    LoadNodeRoster();   // node 1 available in the snapshot...
    std::string changed = before;
    PutLe16(changed, OFF_STATUS, NS_MESSAGE);   // ...then it starts a message
    root.Write(kWhosOn, changed);
    PageNodes(1);
    EXPECT_EQ(RecordOf(changed, 1), RecordOf(After(), 1));
    EXPECT_EQ(Marked(RecordOf(before, 2), NS_CHATTING, 1), RecordOf(After(), 2));
}

TEST_F(DoorwayRosterTest, OwnNodeChatMarkIsCleared) {
    for (int status = -1; status <= 8; status++) {
        SetUp();
        Install({{"ALICE"}, {"Anna Lee", (int16_t)status, 3}});
        const bool marked = status == NS_GROUP_CHAT || status == NS_WAITING || status == NS_CHATTING;
        const uint32_t writesBefore = SimDosCallCount(SIMDOS_WRITE);
        EXPECT_EQ(marked, CheckOwnNodeStatus()) << status;
        EXPECT_EQ(marked ? RecordOf(before, 1) + Marked(RecordOf(before, 2), NS_IN_DOOR, 3) : before,
                  After())
            << status;
        if (!marked) {
            EXPECT_EQ(writesBefore, SimDosCallCount(SIMDOS_WRITE)) << status;
        }
        EXPECT_EQ(0, SimDosOpenHandles()) << status;
        TearDown();
    }
}

// A local logon on a node whose record names another caller is refused
// with a message, and nothing of the file is written.
TEST_F(DoorwayRosterTest, LocalLogonOnANodeInUseIsRefused) {
    const std::string longName(100, 'x');
    const struct {
        const char* holder;
        const char* typed;
        bool refused;
    } cases[] = {
        {"Anna Lee", "Sysop", true},
        {"Anna Lee", "ANNA LEE", false},
        {"Anna Lee", "Anna Le", true},
        {"", "Sysop", false},
        {"ANNA LEE", longName.c_str(), true},
    };
    for (const auto& c : cases) {
        SetUp();
        Install({{"ALICE"}, {c.holder, NS_GROUP_CHAT}});
        CallerBytes();
        const uint32_t writesBefore = SimDosCallCount(SIMDOS_WRITE);
        EXPECT_EQ(c.refused, RefuseLocalLogonOnUsedNode(c.typed)) << c.typed;
        EXPECT_EQ(c.refused ? DW_QUIT : DW_STARTING, DoorwayState) << c.typed;
        EXPECT_EQ(c.refused ? "HEY!  Node 2 is in use by " + std::string(c.holder) +
                                  "; give a free node after LOCAL!\n\n"
                            : "",
                  CallerText())
            << c.typed;
        EXPECT_EQ(before, After()) << c.typed;
        EXPECT_EQ(writesBefore, SimDosCallCount(SIMDOS_WRITE)) << c.typed;
        EXPECT_EQ(0, SimDosOpenHandles()) << c.typed;
        TearDown();
    }
}

// A caller logged on to a local logon's node while the sysop sat at the
// roster prompt: the paging writes nothing at all and the doorway ends.
TEST_F(DoorwayRosterTest, LocalLogonPagesNothingFromANodeTakenMeanwhile) {
    LoadNodeRoster();
    Install({{"ALICE", NS_AVAILABLE}, {"BOB", NS_IN_DOOR}, {"CARL", NS_AVAILABLE}});
    DoorStartup.localLogon = 1;
    CallerBytes();
    const uint32_t writesBefore = SimDosCallCount(SIMDOS_WRITE);
    DoorwayState = DW_CHAT_CHOSEN;
    PageNodes(0);
    EXPECT_EQ(DW_QUIT, DoorwayState);
    EXPECT_EQ("HEY!  Node 2 is in use by BOB; give a free node after LOCAL!\n\n", CallerText());
    EXPECT_EQ(before, After());
    EXPECT_EQ(writesBefore, SimDosCallCount(SIMDOS_WRITE));
    EXPECT_EQ(0, SimDosOpenHandles());

    // The same name as typed: the sysop's own node, paged as before.
    SetUp();
    DoorStartup.localLogon = 1;
    DoorCopyText(DoorContext.callerName, "anna lee");
    LoadNodeRoster();
    PageNodes(1);
    EXPECT_EQ(Marked(RecordOf(before, 2), NS_CHATTING, 1), RecordOf(After(), 2));
    DoorStartup.localLogon = 0;
}

// What a local logon's paging leaves in a free node's name field: the name
// typed, at most 60 characters, the rest of the 61 bytes zero.
std::string Named(std::string r, const std::string& name) {
    r.replace(0, 61, 61, '\0');
    r.replace(0, name.size(), name);
    return r;
}

// The sysop's local logon on free node 2: the roster shows the name typed
// there, the node counts as in use, and the paging writes the name into
// the record and every notice, control bytes shown as '?'.
TEST_F(DoorwayRosterTest, ALocalLogonOnAFreeNodeNamesItsRecordAndItsNotices) {
    const std::string longName = "The\x01Sysop" + std::string(70, 'x');
    const struct {
        std::string typed;
        std::string record;   // the name field afterwards
        std::string shown;    // roster and notices
    } cases[] = {
        {"The Sysop", "The Sysop", "The Sysop"},
        {longName, "The?Sysop" + std::string(51, 'x'), "The?Sysop" + std::string(22, 'x')},
    };
    for (const auto& c : cases) {
        SetUp();
        Install({{"ALICE", NS_AVAILABLE}, {"", NS_IN_DOOR}, {"CARL", NS_AVAILABLE}, {"", NS_AVAILABLE}});
        DoorStartup.localLogon = 1;
        DoorCopyText(DoorContext.callerName, c.typed.c_str());
        const std::string seen = Choose("G\r");
        EXPECT_EQ(3, DoorwayConfig.nodesInUse);
        std::string line = c.shown.substr(0, 30);
        EXPECT_NE(std::string::npos, seen.find("  2   " + line + std::string(30 - line.size(), ' ') + "  Here!\n"))
            << seen;
        const std::string after = After();
        const std::string notice = c.shown + " on node 2 just entered chat!\n";
        EXPECT_EQ(Appended(RecordOf(before, 1), notice), RecordOf(after, 1));
        EXPECT_EQ(Named(Marked(RecordOf(before, 2), NS_GROUP_CHAT, 0), c.record), RecordOf(after, 2));
        EXPECT_EQ(Appended(RecordOf(before, 3), notice), RecordOf(after, 3));
        EXPECT_EQ(RecordOf(before, 4), RecordOf(after, 4));
        TearDown();
    }
    DoorStartup.localLogon = 0;
}

// Names in the node status file are other programs' data: a control byte
// in one reaches no caller's screen and no node's ring (ESC, BEL, CR, DEL
// all shown as '?'); PC characters from 80h up are letters and stay.
TEST_F(DoorwayRosterTest, NamesReachCallersAndRingsWithoutControlBytes) {
    Install({{"EVE\x1b[2J\x07", NS_AVAILABLE},
             {"Ren\x82" "e\x1b[1;1H\x7f", NS_IN_DOOR},
             {"CARL\r\n\x1b[31m", NS_NOT_AVAILABLE},
             {"", NS_AVAILABLE}});
    const std::string raw = ChooseRaw("3\r1\r");
    EXPECT_EQ(0u, raw.find("\x1b[2J\x1b[H"));   // the door's own clear, before the roster
    EXPECT_EQ(std::string::npos, raw.find("\x1b[2J", 1));
    EXPECT_EQ(std::string::npos, raw.find("\x1b[1;1H"));
    EXPECT_EQ(std::string::npos, raw.find("\x1b[31m"));
    EXPECT_EQ(std::string::npos, raw.find_first_of(std::string("\x07\x7f", 2)));
    const std::string seen = PlainText(raw);
    EXPECT_NE(std::string::npos, seen.find("  1   EVE?[2J?" + std::string(22, ' ') + "  Available\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find("  2   Ren\x82" "e?[1;1H?" + std::string(18, ' ') + "  Here!\n"));
    EXPECT_NE(std::string::npos, seen.find("\nCARL???[31m does not want to chat right now!\n"));
    EXPECT_NE(std::string::npos, seen.find("\nEVE?[2J? will be notified you want to chat, be patient...\n"));
    EXPECT_EQ(Appended(RecordOf(before, 1), "Ren\x82" "e?[1;1H? on node 2 wants to chat!\n"), RecordOf(After(), 1));
    // The caller's own record keeps its name byte for byte.
    EXPECT_EQ(Marked(RecordOf(before, 2), NS_CHATTING, 1), RecordOf(After(), 2));
}

// The caller's screen still holds the BBS's last screen when the door
// starts (the local window was cleared at start-up): the first roster
// clears it, the same way the local window is cleared, and the roster
// shown again after a wrong choice does not.
TEST_F(DoorwayRosterTest, TheFirstRosterStartsOnAClearedScreen) {
    for (int colour : {1, 0}) {
        SCOPED_TRACE(colour ? "colour" : "plain");
        SetUp();
        DoorContext.colorEnabled = (int16_t)colour;
        const std::string clear = colour ? "\x1b[2J\x1b[H" : "\f";
        ScreenFill(1, 1, 23, 80, 'x', 0x07);   // what the BBS left
        const std::string raw = ChooseRaw("9\r\r");
        EXPECT_EQ(0u, raw.find(clear + (colour ? "\x1b[0;1;32;40mNode" : "Node")));
        EXPECT_EQ(std::string::npos, raw.find(clear, 1));
        EXPECT_EQ(2, Count(raw, "Node  Name"));
        EXPECT_EQ(std::string::npos, SimScreenText().find('x'));
        TearDown();
    }
}

// A name with "+++" in it once hung every caller on a modem up at that row
// (the modem took the name's "+++ATH0" as its escape and a command): no
// three '+' reach the line back to back, in the roster or the messages
// that name a node, while both screens show the name as it is.
TEST_F(DoorwayRosterTest, PlusSignsInNamesNeverReachTheLineAsAModemEscape) {
    Install({{"AL+++ATH0 SMITH", NS_NOT_AVAILABLE}, {"BOB", NS_IN_DOOR}, {"C++++", NS_AVAILABLE},
             {"", NS_AVAILABLE}});
    const std::string raw = ChooseRaw("1\r3\r");
    EXPECT_EQ(std::string::npos, raw.find("+++"));
    EXPECT_NE(std::string::npos, raw.find(std::string("AL++\0+ATH0 SMITH", 16)));
    EXPECT_NE(std::string::npos, raw.find(std::string("C++\0++", 6)));
    std::string seen;
    for (char ch : PlainText(raw))
        if (ch) seen += ch;
    EXPECT_NE(std::string::npos, seen.find("  1   AL+++ATH0 SMITH" + std::string(15, ' ') + "  NOT Available\n"));
    EXPECT_NE(std::string::npos, seen.find("\nAL+++ATH0 SMITH does not want to chat right now!\n"));
    EXPECT_NE(std::string::npos, seen.find("\nC++++ will be notified you want to chat, be patient...\n"));
    EXPECT_NE(std::string::npos, SimScreenText().find("AL+++ATH0 SMITH"));
}

// A local logon refused over a node in use names the holder without its
// control bytes.
TEST_F(DoorwayRosterTest, ALocalLogonsRefusalShowsTheHoldersNameWithoutControlBytes) {
    Install({{"ALICE"}, {"BOB\x1b[2J", NS_AVAILABLE}});
    CallerBytes();
    EXPECT_TRUE(RefuseLocalLogonOnUsedNode("Sysop"));
    const std::string raw = CallerBytes();
    EXPECT_EQ(std::string::npos, raw.find("\x1b[2J"));
    EXPECT_EQ("HEY!  Node 2 is in use by BOB?[2J; give a free node after LOCAL!\n\n", PlainText(raw));
}

// With the sharing module loaded, the own record's update takes one lock
// from its read to its write, and every lock is given back.
TEST_F(DoorwayRosterTest, OwnRecordUpdateHoldsOneLock) {
    SimDosSetShare(true);
    DetectShare();
    ASSERT_NE(0, ShareLoaded);
    Install({{"ALICE", NS_AVAILABLE}, {"Anna Lee", NS_WAITING}, {"CARL", NS_TRANSFER}});
    DoorwayConfig.maxNodes = 3;

    uint32_t locks = SimDosCallCount(SIMDOS_LOCK);
    EXPECT_TRUE(CheckOwnNodeStatus());
    EXPECT_EQ(1u, SimDosCallCount(SIMDOS_LOCK) - locks);
    EXPECT_EQ(0, SimDosLocksHeld());

    locks = SimDosCallCount(SIMDOS_LOCK);
    EXPECT_FALSE(CheckOwnNodeStatus());   // now "in another door": read, nothing written
    EXPECT_EQ(1u, SimDosCallCount(SIMDOS_LOCK) - locks);
    EXPECT_EQ(0, SimDosLocksHeld());
    EXPECT_EQ(0, HoldRecordLock);

    LoadNodeRoster();
    locks = SimDosCallCount(SIMDOS_LOCK);
    PageNodes(3);   // own record once, node 3 read once, no notice
    EXPECT_EQ(2u, SimDosCallCount(SIMDOS_LOCK) - locks);
    EXPECT_EQ(0, SimDosLocksHeld());
    EXPECT_EQ(Marked(RecordOf(before, 2), NS_CHATTING, 3), RecordOf(After(), 2));
    ShareLoaded = 0;
}

}  // namespace
