// The access rules file, the caller's chat window, and the refusal with its
// log line.
#include "tests/support/doorway_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Puts rule text through the real open and parse. Each test then reads the result from ChatWindow,
// from the sysop's console text and from DoorwayState, which becomes DW_QUIT as soon as one line
// is reported.
class DoorwayRulesTest : public DoorwayTest {
protected:
    // The caller's name and level go in before the parse, since they decide which lines apply. The
    // console is cleared so that ConsoleText() afterwards holds this parse's reports alone. The
    // helper does not call CloseAccessRules().
    void ParseRules(const std::string& content, const char* caller, int level) {
        DoorCopyText(DoorContext.callerName, caller);
        DoorContext.securityLevel = (int16_t)level;
        root.Write("VRLAUSER.DAT", content);
        SimDosClearStdout();
        OpenAccessRules();
        // A failed ASSERT leaves only this helper; the test that called it goes on to its own
        // checks.
        ASSERT_NE(nullptr, AccessRulesStream());
        ParseAccessRules();
    }
};

// Builds the console text of a report, so Report("Hyphen missing", "ANNA LEE=9 17") gives: Hyphen
// missing in line: "ANNA LEE=9 17". The report for a missing comma is worded differently, so its
// case spells it out.
std::string Report(const char* what, const std::string& line) {
    return std::string(what) + " in line: \"" + line + "\".\n";
}

// Each valid line that applies overwrites the window, so the last one counts whether it names the
// caller or the level. A rejected line leaves the window alone: "LEVEL=10,9-17" sets 9-17, "ANNA
// LEE=9-24" after it is only reported, and 9-17 remains.
TEST_F(DoorwayRulesTest, WindowFromTheLastApplicableLine) {
    const struct {
        const char* what;
        std::string rules;
        const char* caller;
        int level;
        // Hours from 0 to 23. The start may be greater than the end, as in 22-6, for a window that
        // runs over midnight. 0 and 23 are what is left when no line applies.
        int start, end;
        // An empty string also means that the door keeps starting and the caller is shown no
        // configuration message.
        std::string reports;   // on the sysop's console
    } cases[] = {
        {"no rules", "", "Anna Lee", 10, 0, 23, ""},
        {"caller rule, any letter case", "anna LEE=9-17\n", "Anna Lee", 10, 9, 17, ""},
        {"other caller", "BOB=9-17\n", "Anna Lee", 10, 0, 23, ""},
        {"name must match whole", "ANNA=9-17\nANNA LEE X=9-17\nANNA  LEE=9-17\n", "Anna Lee", 10, 0,
         23, ""},
        // A sysop's "CAROL WHITE =3-3" refuses Carol White.
        {"blanks and tabs around the rule's name", "ANNA LEE =9-17\n \tANNA LEE\t=10-11\n",
         "Anna Lee", 10, 10, 11, ""},
        {"blanks around the caller's name", "ANNA LEE=9-17\n", " Anna Lee \t", 10, 9, 17, ""},
        {"a key of blanks names nobody", " \t=9-17\n", "", 10, 0, 23, ""},
        {"blanks before LEVEL", " \tLEVEL=10,22-6\n", "Anna Lee", 10, 22, 6, ""},
        {"level rule", "LEVEL=10,22-6\n", "Anna Lee", 10, 22, 6, ""},
        {"other level", "LEVEL=11,22-6\n", "Anna Lee", 10, 0, 23, ""},
        {"any key starting with level", "levels for night=10,22-6\n", "Anna Lee", 10, 22, 6, ""},
        {"level then caller: caller wins", "LEVEL=10,22-6\nANNA LEE=9-17\n", "Anna Lee", 10, 9,
         17, ""},
        {"caller then level: level wins", "ANNA LEE=9-17\nLEVEL=10,22-6\n", "Anna Lee", 10, 22,
         6, ""},
        {"CR LF lines", "ANNA LEE=9-17\r\nLEVEL=10,8-8\r\n", "Anna Lee", 10, 8, 8, ""},
        {"CR lines", "BOB=1-2\rANNA LEE=9-17\rLEVEL=11,3-4\r", "Anna Lee", 10, 9, 17, ""},
        {"CR lines: an empty line ends them", "ANNA LEE=9-17\r\rANNA LEE=1-2\r", "Anna Lee", 10, 9,
         17, ""},
        {"CR CR LF lines", "ANNA LEE=9-17\r\r\nLEVEL=10,8-8\r\r\n", "Anna Lee", 10, 8, 8, ""},
        {"blanks around numbers", "ANNA LEE= 9 - 17 \n", "Anna Lee", 10, 9, 17, ""},
        {"letters count as 0", "ANNA LEE=x-y\n", "Anna Lee", 10, 0, 0, ""},
        {"after the first empty line nothing counts", "ANNA LEE=9-17\n\nANNA LEE=1-2\n",
         "Anna Lee", 10, 9, 17, ""},
        {"a line of blanks is empty", "ANNA LEE=9-17\n  \t\nANNA LEE=1-2\n", "Anna Lee", 10, 9,
         17, ""},
        {"no equal sign, any caller", "BOB 9-17\nANNA LEE=9-17\n", "Anna Lee", 10, 9, 17,
         Report("Equal sign missing", "BOB 9-17")},
        {"level without comma, any level", "LEVEL=99 9-17\n", "Anna Lee", 10, 0, 23,
         "Comma missing in security-level line: \"LEVEL=99 9-17\".\n"},
        {"other caller's bad hours not reported", "BOB=9 17\nBOB=9-\n", "Anna Lee", 10, 0, 23,
         ""},
        {"other level's bad hours not reported", "LEVEL=11,9 17\n", "Anna Lee", 10, 0, 23, ""},
        {"own hyphen missing", "ANNA LEE=9 17\n", "Anna Lee", 10, 0, 23,
         Report("Hyphen missing", "ANNA LEE=9 17")},
        {"own level hyphen missing", "LEVEL=10,9 17\n", "Anna Lee", 10, 0, 23,
         Report("Hyphen missing", "LEVEL=10,9 17")},
        {"terminator missing", "ANNA LEE=9-\n", "Anna Lee", 10, 0, 23,
         Report("Terminator missing", "ANNA LEE=9-")},
        {"start missing", "ANNA LEE=-17\n", "Anna Lee", 10, 0, 23,
         Report("Terminator missing", "ANNA LEE=-17")},
        {"hour 24", "ANNA LEE=9-24\n", "Anna Lee", 10, 0, 23,
         Report("Invalid hours", "ANNA LEE=9-24")},
        {"start 24", "ANNA LEE=24-9\n", "Anna Lee", 10, 0, 23,
         Report("Invalid hours", "ANNA LEE=24-9")},
        {"end -1", "ANNA LEE=9--1\n", "Anna Lee", 10, 0, 23,
         Report("Invalid hours", "ANNA LEE=9--1")},
        {"invalid hours keep the earlier window", "LEVEL=10,9-17\nANNA LEE=9-24\n", "Anna Lee",
         10, 9, 17, Report("Invalid hours", "ANNA LEE=9-24")},
        {"every bad line reported, good lines still apply",
         "nothing here\nANNA LEE=9-24\nLEVEL=10,1-2\n", "Anna Lee", 10, 1, 2,
         Report("Equal sign missing", "nothing here") + Report("Invalid hours", "ANNA LEE=9-24")},
        {"caller text is data, not a format", "100% %s=1-2\n100% %s\n", "100% %s", 10, 1, 2,
         Report("Equal sign missing", "100% %s")},
    };
    // The window and DoorwayState outlast a parse, so each case gets a fresh fixture. The
    // framework makes its own SetUp and TearDown calls around the whole test, so both must bear
    // being run twice in a row.
    for (const auto& c : cases) {
        SetUp();
        ParseRules(c.rules, c.caller, c.level);
        EXPECT_EQ(c.start, ChatWindow.start) << c.what;
        EXPECT_EQ(c.end, ChatWindow.end) << c.what;
        EXPECT_EQ(c.reports, ConsoleText()) << c.what;
        // One report is enough to end the door, even when other lines gave the caller a valid
        // window.
        EXPECT_EQ(c.reports.empty() ? DW_STARTING : DW_QUIT, DoorwayState) << c.what;
        // Every report ends in one newline, so counting newlines counts reports. The caller gets
        // the general message once per report: "nothing here" and "ANNA LEE=9-24" together make
        // two.
        EXPECT_EQ(Count(c.reports, "\n"),
                  Count(CallerText(), "Problems with the configuration of this door, notify sysop!"))
            << c.what;
        TearDown();
    }
}

// The rules as DOS editors and utilities leave them: a Ctrl-Z at the end,
// lines longer than the 79 characters a rule line holds, no final line end,
// numbers past their range.
TEST_F(DoorwayRulesTest, RulesFileForms) {
    // Another caller's rule of the given length: "XXX...X=1-2".
    auto other = [](size_t length) { return std::string(length - 4, 'X') + "=1-2\r\n"; };
    // The caller's own valid rule. After a long line it shows that reading resumes at the next
    // line's start: 9-17 comes out only if the excess characters were skipped.
    const std::string own = "ANNA LEE=9-17\r\n";
    // In the case cut in its hours, "ANNA LEE=" takes 9 characters and the blanks 68, which makes
    // 77. Only "9-" still fits into 79, so the rule has lost its end hour and is reported instead
    // of being read with a wrong one.
    const struct {
        const char* what;
        std::string rules;
        int level;
        // The oversized numbers are picked to look valid once cut to 16 bits: 65536 would become
        // 0, 65559 would become 23 and level 65546 would become 10. They must be judged before any
        // such narrowing.
        int start, end;
        std::string reports;
    } cases[] = {
        {"Ctrl-Z at the end", own + "\x1a", 10, 9, 17, ""},
        {"Ctrl-Z right after the last rule", "ANNA LEE=9-17\x1a", 10, 9, 17, ""},
        {"Ctrl-Z ends the rules", own + "\x1a" + "ANNA LEE=1-2\r\n", 10, 9, 17, ""},
        {"Ctrl-Z inside a rule", "ANNA LEE=9-17\x1a" "5\r\nANNA LEE=1-2\r\n", 10, 9, 17, ""},
        {"Ctrl-Z alone", "\x1a", 10, 0, 23, ""},
        {"no final line end", "LEVEL=10,1-2\r\nANNA LEE=9-17", 10, 9, 17, ""},
        {"line of 78 before the own rule", other(78) + own, 10, 9, 17, ""},
        {"line of 79 before the own rule", other(79) + own, 10, 9, 17, ""},
        {"line of 80 before the own rule", other(80) + own, 10, 9, 17, ""},
        {"line of 81 before the own rule", other(81) + own, 10, 9, 17, ""},
        // Cut before its equal sign: reported as the 79 characters read.
        {"line of 1000 before the own rule", other(1000) + own, 10, 9, 17,
         Report("Equal sign missing", std::string(79, 'X'))},
        {"own rule with a long tail", "ANNA LEE=9-17" + std::string(200, ' ') + "\r\n", 10, 9,
         17, ""},
        {"own rule cut in its hours", "ANNA LEE=" + std::string(68, ' ') + "9-17\r\n", 10, 0, 23,
         Report("Terminator missing", "ANNA LEE=" + std::string(68, ' ') + "9-")},
        {"hours 0 and 23", "ANNA LEE=0-23\n", 10, 0, 23, ""},
        {"start -1", "ANNA LEE=-1-5\n", 10, 0, 23, Report("Invalid hours", "ANNA LEE=-1-5")},
        {"start -1 after a blank", "ANNA LEE= -1-5\n", 10, 0, 23,
         Report("Invalid hours", "ANNA LEE= -1-5")},
        {"level rule start -1", "LEVEL=10,-1-5\n", 10, 0, 23,
         Report("Invalid hours", "LEVEL=10,-1-5")},
        {"start -0 is 0", "ANNA LEE=-0-5\n", 10, 0, 5, ""},
        {"start 65536 is not 0", "ANNA LEE=65536-5\n", 10, 0, 23,
         Report("Invalid hours", "ANNA LEE=65536-5")},
        {"end 65559 is not 23", "ANNA LEE=1-65559\n", 10, 0, 23,
         Report("Invalid hours", "ANNA LEE=1-65559")},
        {"level 65546 is not 10", "LEVEL=65546,1-2\n", 10, 0, 23, ""},
        {"level 32767", "LEVEL=32767,1-2\n", 32767, 1, 2, ""},
        {"level -32768", "LEVEL=-32768,1-2\n", -32768, 1, 2, ""},
    };
    for (const auto& c : cases) {
        SetUp();
        ParseRules(c.rules, "Anna Lee", c.level);
        EXPECT_EQ(c.start, ChatWindow.start) << c.what;
        EXPECT_EQ(c.end, ChatWindow.end) << c.what;
        EXPECT_EQ(c.reports, ConsoleText()) << c.what;
        EXPECT_EQ(c.reports.empty() ? DW_STARTING : DW_QUIT, DoorwayState) << c.what;
        TearDown();
    }
}

// A missing file is no error: the open creates it and still delivers a stream, and parsing nothing
// leaves 0 to 23 with no report. The handle count at the end also covers any handle used for the
// creation.
TEST_F(DoorwayRulesTest, MissingRulesFileIsCreatedEmptyAndAllowsAnyHour) {
    OpenAccessRules();
    ASSERT_NE(nullptr, AccessRulesStream());
    ParseAccessRules();
    EXPECT_TRUE(root.Exists("VRLAUSER.DAT"));
    EXPECT_EQ("", root.Read("VRLAUSER.DAT"));
    EXPECT_EQ(0, ChatWindow.start);
    EXPECT_EQ(23, ChatWindow.end);
    EXPECT_EQ(DW_STARTING, DoorwayState);
    CloseAccessRules();
    EXPECT_EQ(nullptr, AccessRulesStream());
    EXPECT_EQ(0, SimDosOpenHandles());
}

TEST_F(DoorwayRulesTest, RulesFileThatCannotBeCreatedOrOpened) {
    SimDosClearStdout();
    SimDosFailCreates(60);   // a minute of tries, one a second
    OpenAccessRules();
    EXPECT_EQ(DW_QUIT, DoorwayState);
    EXPECT_EQ("Cannot create user file.\n", ConsoleText());
    EXPECT_FALSE(root.Exists("VRLAUSER.DAT"));

    // The first half left DoorwayState at DW_QUIT. Without a fresh fixture the same check below
    // would pass whatever the open did.
    TearDown();
    SetUp();
    root.Write("VRLAUSER.DAT", "ANNA LEE=9-17\n");
    SimDosClearStdout();
    SimDosFailNext(SIMDOS_OPEN, 60, 32);   // another program keeps it busy
    uint64_t before = SimNowUs();
    OpenAccessRules();
    EXPECT_EQ(nullptr, AccessRulesStream());
    EXPECT_EQ(DW_QUIT, DoorwayState);
    EXPECT_EQ("Cannot open user data file VRLAUSER.DAT.\n", ConsoleText());
    // Sixty failed tries a second apart have 59 waits between them, hence 59 and not 60. The time
    // is the simulation's, in microseconds.
    EXPECT_GE(SimNowUs() - before, 59ull * 1000000);   // waited about a minute
    // A file that exists but stays busy must not be created anew, which would empty the sysop's
    // rules.
    EXPECT_EQ("ANNA LEE=9-17\n", root.Read("VRLAUSER.DAT"));
}

// The first run of a busy system: four nodes start at the same moment and
// none finds "VRLAUSER.DAT". The create used to be tried once, and with the
// sharing module the create's compatibility handle keeps the others' opens
// out for a moment: some nodes reported "Cannot create user file.".
TEST_F(DoorwayRulesTest, NodesStartingTogetherAllMakeOrFindTheRulesFile) {
    enum { NODES = 4, TRIALS = 40 };   // the single try failed about one start in four
    SimDosSetShare(true);
    int failures = 0;
    for (int trial = 0; trial < TRIALS; trial++) {
        root.Write("OTHER", "");   // a fresh start: no rules file
        // The result is not checked, so it does not matter if there is no file to remove.
        unlink((root.path + "/VRLAUSER.DAT").c_str());
        // The pipe is the starting gate: nothing is ever written to it, and each child waits in
        // read() until the last write end is closed.
        int go[2];
        ASSERT_EQ(0, pipe(go));
        std::vector<pid_t> nodes;
        for (int n = 0; n < NODES; n++) {
            // Text still buffered at the fork would be copied into the child and could be printed
            // twice.
            fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                // A child that kept its own copy of the write end would never see the end of the
                // pipe and would wait for ever.
                close(go[1]);
                char c;
                // The end of the pipe gives 0, which is the signal to go; only a negative result
                // is an error.
                if (read(go[0], &c, 1) < 0) _exit(90);
                OpenAccessRules();
                // DoorwayState is the child's own copy, so the exit status carries the result
                // back. _exit() also keeps the child from running on into the rest of the test and
                // the fixture's TearDown.
                _exit(DoorwayState == DW_QUIT ? 1 : 0);
            }
            nodes.push_back(pid);
        }
        close(go[0]);
        close(go[1]);   // all at once
        for (pid_t pid : nodes) {
            int status = 0;
            waitpid(pid, &status, 0);
            // A node killed by a signal counts as failed, like one that exits with a status other
            // than 0.
            failures += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
        ASSERT_EQ("", root.Read("VRLAUSER.DAT"));
    }
    EXPECT_EQ(0, failures) << "node starts of " << NODES * TRIALS << " that found no rules file";
}

// Sets the window directly, without a rules file, so that only the wording of the refusal and its
// log line are tested.
class DoorwayRefusalTest : public DoorwayTest {
protected:
    // Reading CallerBytes() before the refusal drops earlier output. The node counts appear in the
    // log line but not in the caller's text.
    void Refuse(int start, int end) {
        ChatWindow.start = (int16_t)start;
        ChatWindow.end = (int16_t)end;
        DoorwayConfig.nodesInUse = 4;
        DoorwayConfig.nodesInUseForFull = 3;
        CallerBytes();
        ShowRefusal();
    }
};

// The order of the two hours picks the wording: 9 before 17 gives "between", 22 after 6 gives
// "after ... and before", and equal hours such as 8-8 mean never.
TEST_F(DoorwayRefusalTest, HoursAndNeverToTheCallerAndTheLog) {
    Refuse(9, 17);
    EXPECT_EQ("\x1b[0;5;31;40m\n\rI am sorry, but you are not allowed to chat at this time.\n\r"
              "You may chat between 9AM and 5PM.\n\r",
              CallerBytes());
    Refuse(22, 6);
    EXPECT_EQ("\nI am sorry, but you are not allowed to chat at this time.\n"
              "You may chat after 10PM and before 6AM.\n",
              CallerText());
    Refuse(8, 8);
    // NEVER has a colour of its own, and the refusal's colour must be sent again after it for the
    // rest of the line.
    EXPECT_EQ("\x1b[0;5;31;40m\n\rI am sorry, but you are not allowed to chat at this time.\n\r"
              "You may \x1b[0;30;41mNEVER\x1b[0;5;31;40m chat at your current security level.\n\r",
              CallerBytes());
    // One line per refusal, in the order of the calls. Log lines end in CR LF, whereas the
    // caller's lines end in LF CR.
    EXPECT_EQ("Anna Lee could not chat: hours between 9AM and 5PM; 4 in use, 3 if full.\r\n"
              "Anna Lee could not chat: hours after 10PM and before 6AM; 4 in use, 3 if full.\r\n"
              "Anna Lee could not chat: NEVER; 4 in use, 3 if full.\r\n",
              root.Read("VRLAERR.LOG"));
    EXPECT_EQ(0, SimDosOpenHandles());
}

// Hours 0 and 12 are the edges of the 12-hour clock: 12AM and 12PM, never 0AM or 0PM.
TEST_F(DoorwayRefusalTest, LogIsAppendedAndCallerNameIsNoFormat) {
    root.Write("VRLAERR.LOG", "earlier line\r\n");
    // Used as a format, this name would fetch arguments that do not exist, and %n would even write
    // to memory.
    DoorCopyText(DoorContext.callerName, "100% %s %n");
    Refuse(0, 12);
    EXPECT_EQ("earlier line\r\n"
              "100% %s %n could not chat: hours between 12AM and 12PM; 4 in use, 3 if full.\r\n",
              root.Read("VRLAERR.LOG"));
}

TEST_F(DoorwayRefusalTest, LogThatDoesNotOpenLosesTheLineSilently) {
    SimDosClearStdout();
    // A single failed create is enough to lose the line, while the rules file is tried for a
    // minute. The caller still gets the whole refusal.
    SimDosFailCreates(1);
    Refuse(12, 0);
    EXPECT_EQ("\nI am sorry, but you are not allowed to chat at this time.\n"
              "You may chat after 12PM and before 12AM.\n",
              CallerText());
    EXPECT_FALSE(root.Exists("VRLAERR.LOG"));
    EXPECT_EQ("", ConsoleText());
    EXPECT_EQ(0, SimDosOpenHandles());
}

}  // namespace
