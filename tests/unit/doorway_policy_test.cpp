// The chat decision, the refusal's 12-hour text and the node number typed
// at the roster prompt: pure functions of their inputs.
#include <gtest/gtest.h>

#include <string>

#include "doorway/config.h"
#include "doorway/entry.h"
#include "doorway/roster.h"
#include "doorway/rules.h"

namespace {

struct PolicyCase {
    int inUse, full, start, end, hour;
    int expected;
};

TEST(DoorwayPolicy, BusyWindowsAndQuietSystem) {
    const PolicyCase cases[] = {
        // Not busy: any window, NEVER included, allows.
        {3, 4, 8, 8, 8, DW_MAY_CHAT},
        {0, 1, 9, 17, 3, DW_MAY_CHAT},
        // Busy (in use equal to or above full): the window decides.
        {4, 4, 9, 17, 9, DW_MAY_CHAT},
        {4, 4, 9, 17, 17, DW_MAY_CHAT},   // 17:59 is still hour 17
        {4, 4, 9, 17, 18, DW_REFUSED},
        {4, 4, 9, 17, 8, DW_REFUSED},
        {5, 4, 22, 6, 23, DW_MAY_CHAT},
        {5, 4, 22, 6, 22, DW_MAY_CHAT},
        {5, 4, 22, 6, 5, DW_MAY_CHAT},    // 5:59
        {5, 4, 22, 6, 6, DW_MAY_CHAT},
        {5, 4, 22, 6, 7, DW_REFUSED},
        {5, 4, 22, 6, 12, DW_REFUSED},
        {4, 4, 8, 8, 8, DW_REFUSED},      // start equal to end: never
        {4, 4, 8, 8, 3, DW_REFUSED},
        {4, 4, 0, 23, 0, DW_MAY_CHAT},    // the default window
        {4, 4, 0, 23, 23, DW_MAY_CHAT},
    };
    for (const PolicyCase& c : cases) {
        DoorwayConfig.nodesInUse = (int16_t)c.inUse;
        DoorwayConfig.nodesInUseForFull = (int16_t)c.full;
        DoorwayConfig.checkTime.time.hour = (uint8_t)c.hour;
        ChatWindow.start = (int16_t)c.start;
        ChatWindow.end = (int16_t)c.end;
        DoorwayState = DW_STARTING;
        DecideChatPolicy();
        EXPECT_EQ(c.expected, DoorwayState) << c.inUse << " in use, " << c.full << " full, "
                                            << c.start << "-" << c.end << " at " << c.hour;
    }
}

std::string HoursText(int start, int end) {
    RefusalHours h;
    RefusalHoursOf((int16_t)start, (int16_t)end, &h);
    char text[80];
    snprintf(text, sizeof text, "chat %s %d%s and%s %d%s.", h.firstWord, h.startHour,
             h.startSuffix, h.secondWord, h.endHour, h.endSuffix);
    return text;
}

TEST(DoorwayPolicy, RefusalHoursInTwelveHourForm) {
    EXPECT_EQ("chat between 9AM and 5PM.", HoursText(9, 17));
    EXPECT_EQ("chat after 10PM and before 6AM.", HoursText(22, 6));
    EXPECT_EQ("chat between 12AM and 12PM.", HoursText(0, 12));
    EXPECT_EQ("chat after 12PM and before 12AM.", HoursText(12, 0));
    EXPECT_EQ("chat between 11AM and 11PM.", HoursText(11, 23));
    EXPECT_EQ("chat after 1PM and before 1AM.", HoursText(13, 1));
}

TEST(DoorwayPolicy, NodeChoiceNumber) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"3", 3}, {" 3", 3}, {"\t3", 3}, {"3abc", 3}, {"+2", 2}, {"-3", -3},
        {"0", 0}, {"abc", 0}, {"Go", 0}, {"", 0}, {"- 3", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, RosterChoiceNumber(c.text)) << c.text;
    // Long digit strings never wrap round into a small node number.
    EXPECT_GT(RosterChoiceNumber("65539"), 30);
    EXPECT_GT(RosterChoiceNumber("4294967299"), 30);
    EXPECT_LT(RosterChoiceNumber("-4294967295"), 1);
}

}  // namespace
