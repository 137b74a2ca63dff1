// Door output on an emulated PC: KITOUT.EXE starts the door for the caller
// BOB on COM1 (the door's own UART driver: DOSBox has no FOSSIL), then
// writes a fixed piece of text and colour. The caller on the nullmodem must
// receive exactly the bytes the output layer promises, and the local
// screen, written out before the exit routine blanks it, shows the same
// text with the status line on rows 24 and 25.
#include "tests/support/dosbox_harness.h"
#include "tests/dosbox/kit_support.h"

#include <gtest/gtest.h>

namespace {

const std::string kEsc = "\x1b";

dosbox::RunResult RunOutput(bool colour) {
    dosbox::RunSpec plan;
    plan.program = "KITOUT.EXE";
    plan.commandLine = "NODE.CFG";
    kit::Call call;
    call.colour = colour;
    kit::AddCall(call, &plan);
    plan.withCaller = true;
    plan.timeLimitSeconds = 20;
    return dosbox::Run(plan);
}

// The status line as the sysop sees it: the caller, the title, the minutes,
// the rate of the door's own driver (no "F"), all in black on grey.
void ExpectStatusLine(const kit::Screen& s, const std::string& title) {
    EXPECT_EQ(std::string(80, '\x70'), s.Attrs(24));
    EXPECT_EQ(std::string(80, '\x70'), s.Attrs(25));
    std::string top = s.Row(24), bottom = s.Row(25);
    EXPECT_EQ(" BOB ", top.substr(0, 5)) << top;
    EXPECT_EQ(title, top.substr(40 - title.size() / 2 - 1, title.size())) << top;
    EXPECT_EQ("Time On  :   0 ", top.substr(65)) << top;
    EXPECT_EQ(" Security Level: 10 ", bottom.substr(0, 20)) << bottom;
    EXPECT_EQ("[HOME] For Help", bottom.substr(32, 15)) << bottom;
    EXPECT_EQ("(115200)", bottom.substr(50, 8)) << bottom;
    EXPECT_EQ("Time Left:  30 ", bottom.substr(65)) << bottom;
}

TEST(DosboxKitOutput, TheCallerGetsTextAndColoursByteForByteAndTheLocalScreenShowsThem) {
    dosbox::RunResult r = RunOutput(true);
    ASSERT_RAN(r);
    ASSERT_EQ(0, r.exitCode) << r.Describe();
    std::string expected = kEsc + "[2J" + kEsc + "[H" +           // clear and home
                           kEsc + "[0;1;33;44m" + "A\n\rB\r\n\r" +  // yellow on blue; LF gets a CR
                           kEsc + "[5;10H" +                      // row 5, column 10
                           kEsc + "[0;5;1;37;41m" +               // white on red, blinking
                           "BOB has 30 minutes left!\xB0\xFF" +   // high bytes raw, FFh once
                           kEsc + "[0;37;40m" + "\n\r100% kept" +
                           kEsc + "[0;37;40m";                    // the exit routine's reset
    EXPECT_EQ(expected, r.received) << r.Describe();

    kit::Screen s = kit::ParseScreen(r.files["SCREEN.DAT"]);
    ASSERT_TRUE(s.Valid()) << r.files["SCREEN.DAT"].size();
    EXPECT_EQ("A", s.Text(1));
    EXPECT_EQ("B", s.Text(2));
    EXPECT_EQ(0x1E, s.Attr(1, 1));
    EXPECT_EQ(0x1E, s.Attr(2, 1));
    EXPECT_EQ("         BOB has 30 minutes left!\xB0\xFF", s.Text(5));
    EXPECT_EQ(std::string(26, '\xCF'), s.Attrs(5).substr(9, 26));
    EXPECT_EQ("100% kept", s.Text(6));
    EXPECT_EQ(0x07, s.Attr(6, 1));
    for (int row : {3, 4, 7, 23}) EXPECT_EQ("", s.Text(row)) << "row " << row;
    EXPECT_EQ(6, s.cursorRow);
    EXPECT_EQ(10, s.cursorCol);
    ExpectStatusLine(s, "Kit Output");
}

// Without colour: no colour or cursor sequence at all, a form feed for the
// clear; the local screen gets the text in the normal attribute.
TEST(DosboxKitOutput, WithoutColourOnlyTheTextAndAFormFeedGoOut) {
    dosbox::RunResult r = RunOutput(false);
    ASSERT_RAN(r);
    ASSERT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_EQ("\x0C" "A\n\rB\r\n\rBOB has 30 minutes left!\xB0\xFF\n\r100% kept", r.received) << r.Describe();
    kit::Screen s = kit::ParseScreen(r.files["SCREEN.DAT"]);
    ASSERT_TRUE(s.Valid());
    EXPECT_EQ("B", s.Text(2));
    EXPECT_EQ("BOB has 30 minutes left!\xB0\xFF", s.Text(3));
    EXPECT_EQ(std::string(26, '\x07'), s.Attrs(3).substr(0, 26));
    ExpectStatusLine(s, "Kit Output");
}

}  // namespace
