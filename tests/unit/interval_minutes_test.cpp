/*
 * Checks the conversions between an interval in seconds, the whole minutes shown for it and the
 * text typed for it. Text that is no plain number reads as 0 minutes, and storing raises that 0 to
 * one minute.
 */
#include <gtest/gtest.h>

#include "config/interval_minutes.h"

namespace {

TEST(IntervalMinutes, AnIntervalShowsItsWholeMinutesAndAtLeastOne)
{
    // Division by 60 rounds down, and a result of 0 becomes 1: 59 and 119 both give 1, 120 gives
    // 2.
    struct Case {
        uint32_t seconds;
        unsigned minutes;
    } cases[] = {
        {0, 1}, {1, 1}, {59, 1}, {60, 1}, {90, 1}, {119, 1}, {120, 2},
        {900, 15}, {3599, 59}, {7200, 120}, {0xFFFFFFFFu, 71582788},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IntervalMinutes(c.seconds), c.minutes) << c.seconds;
}

TEST(IntervalMinutes, TheFieldsTextGivesWholeMinutesOrNothing)
{
    // Blanks around the digits are accepted; a sign, a tab, a letter or a second number makes the
    // whole text count as nothing.
    struct Case {
        const char *text;
        unsigned minutes;
    } cases[] = {
        {"15", 15},
        {"  7 ", 7},
        {"007", 7},
        {"", 0},
        {"   ", 0},
        {"7x", 0},
        {"-5", 0},
        {"+5", 0},
        {"1 2", 0},
        {"\t5", 0},
        // The settings read the interval back as a signed 32-bit number of
        // seconds: the minutes are held at 35791394 instead of wrapping.
        {"35791394", 35791394},
        {"35791395", 35791394},
        {"99999999999", 35791394},
        {"99999999999999999999999999999999", 35791394},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadMinutes(c.text), c.minutes) << '"' << c.text << '"';
}

TEST(IntervalMinutes, TheFieldsTextIsStoredAsAtLeastOneMinute)
{
    // The upper bound is 35791394 * 60 = 2147483640; one more minute would pass 2147483647.
    struct Case {
        const char *text;
        uint32_t seconds;
    } cases[] = {
        {"", 60}, {"0", 60}, {"1", 60}, {"2", 120}, {"15", 900}, {"abc", 60},
        {"99999999999", 2147483640u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IntervalFromMinutes(c.text), c.seconds) << '"' << c.text << '"';
}

}  // namespace
