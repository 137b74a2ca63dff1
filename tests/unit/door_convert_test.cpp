// The text-to-number conversion behind every number in the configuration
// and drop files, and the text field copy.
#include "door/door.h"
#include "door/startup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins the edge cases of turning configuration text into numbers and fixed-size text fields, and
// the state a reset leaves behind. The conversion tests are tables of input and expected result,
// while the last one overwrites the shared DoorContext and leaves it at its reset values.
TEST(DoorConvert, TextToNumber) {
    struct Case {
        const char* text;
        int32_t asLong;
        // The narrower result has its own limit: 65541 is 65536 + 5, so plain truncation to 16
        // bits would give 5 instead of 32767.
        int16_t asInt;
    };
    // Leading blanks and one sign are accepted and reading stops at the first non-digit; a sign
    // not directly followed by a digit gives 0.
    const Case cases[] = {
        {"19200", 19200, 19200},        {"  42", 42, 42},
        {"\t-7", -7, -7},               {"+15", 15, 15},
        {"2400 BAUD,N,8,1", 2400, 2400}, {"", 0, 0},
        {"x12", 0, 0},                  {"-", 0, 0},
        {"- 5", 0, 0},
        // Past a field's range a number holds the field's end, never wraps.
        {"32767", 32767, 32767},        {"32768", 32768, 32767},
        {"-32768", -32768, -32768},     {"-32769", -32769, -32768},
        {"43200", 43200, 32767},        {"65541", 65541, 32767},
        {"115200", 115200, 32767},      {"2147483647", 2147483647, 32767},
        {"2147483648", 2147483647, 32767},
        {"-2147483648", INT32_MIN, -32768},
        {"-2147483649", INT32_MIN, -32768},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DoorTextToLong(c.text), c.asLong) << '"' << c.text << '"';
        EXPECT_EQ(DoorTextToInt(c.text), c.asInt) << '"' << c.text << '"';
    }
}

TEST(DoorConvert, OverlongDigitStringsHoldTheFieldsEnd) {
    // 2^32 + 7 once wrapped to 7: a node, level or IRQ that looks valid.
    EXPECT_EQ(DoorTextToLong("4294967303"), INT32_MAX);
    EXPECT_EQ(DoorTextToLong("-4294967303"), INT32_MIN);
    // Too long for any integer type, so the limit has to hold while digits are still being added
    // up.
    EXPECT_EQ(DoorTextToLong(std::string(300, '9').c_str()), INT32_MAX);
    EXPECT_EQ(DoorTextToInt("65537"), 32767);
}

TEST(DoorConvert, NumberFromTheFourthCharacter) {
    struct Case {
        const char* line;
        int16_t value;
    };
    // "CO" ends before index 3, so the length matters before the fourth character is read.
    const Case cases[] = {{"COM2:", 2}, {"COM0:", 0}, {"COM", 0}, {"CO", 0},
                          {"", 0},      {"COM14", 14}, {"LOCAL", 0}};
    for (const Case& c : cases) EXPECT_EQ(DoorNumberFromFourth(c.line), c.value) << c.line;
}

TEST(DoorConvert, TextIsCutToTheField) {
    // The spare bytes make a write past the field visible.
    char field[DOOR_TEXT_SIZE + 8];
    memset(field, '#', sizeof field);
    DoorCopyText(field, std::string(200, 'a').c_str());
    EXPECT_EQ(std::string(field), std::string(80, 'a'));
    EXPECT_EQ(field[DOOR_TEXT_SIZE], '#');
    DoorCopyText(field, "Ada");
    // Without its own terminator the shorter copy would still show the earlier a's.
    EXPECT_STREQ(field, "Ada");
}

TEST(DoorConvert, ResetGivesTheLoadValues) {
    // Non-zero junk exposes any checked field the reset skips.
    memset(&DoorContext, 0x55, sizeof DoorContext);
    DoorContextReset();
    EXPECT_STREQ(DoorContext.callerName, "");
    EXPECT_STREQ(DoorContext.programTitle, "");
    EXPECT_STREQ(DoorContext.dropFileDir, "");
    // Clearing everything to zero would not be enough here, nor for the time limit and node.
    EXPECT_EQ(DoorContext.colorEnabled, 1);
    EXPECT_EQ(DoorContext.securityLevel, 0);
    EXPECT_EQ(DoorContext.timeLimit, 60);
    EXPECT_EQ(DoorContext.nodeNumber, 1);
    EXPECT_EQ(DoorContext.baudRate, 0);
    EXPECT_EQ(DoorContext.lockedBaudRate, 0);
    EXPECT_EQ(DoorContext.comPort, 0);
    EXPECT_EQ(DoorContext.startHour, 0);
}

}  // namespace
