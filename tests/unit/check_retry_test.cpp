// The back-off after checks that did not reach their server.
#include <gtest/gtest.h>

#include <vector>

#include "mail/check_retry.h"

namespace {

TEST(CheckRetry, UnreachedServersAreTriedSoonerAndNothingElseIs)
{
    const CheckEnding G = CHECK_ENDED_GOOD, U = CHECK_ENDED_UNREACHED, R = CHECK_ENDED_REFUSED;
    struct Case {
        const char *what;
        uint32_t interval;
        std::vector<CheckEnding> endings;
        std::vector<uint32_t> waits;
    } cases[] = {
        {"doubling up to the interval", 900, {U, U, U, U, U, U}, {60, 120, 240, 480, 900, 900}},
        {"a good check starts over", 900, {U, U, G, U}, {60, 120, 900, 60}},
        {"a refused login waits the interval", 900, {R, R, U, R, U}, {900, 900, 60, 900, 60}},
        {"the shortest interval", 60, {U, U, G}, {60, 60, 60}},
        {"an interval between the steps", 200, {U, U, U, U}, {60, 120, 200, 200}},
        {"a day's interval", 86400, {U, U, U, U, U, U, U, U, U, U, U},
         {60, 120, 240, 480, 960, 1920, 3840, 7680, 15360, 30720, 61440}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CheckRetry retry = {};
        ASSERT_EQ(c.endings.size(), c.waits.size());
        for (size_t i = 0; i < c.endings.size(); i++)
            EXPECT_EQ(SecondsToNextCheck(&retry, c.endings[i], c.interval), c.waits[i]) << "check " << i;
    }
}

TEST(CheckRetry, AServerUnreachedForLongStillWaitsTheIntervalAtMost)
{
    CheckRetry retry = {};
    uint32_t wait = 0;
    for (int i = 0; i < 1000; i++)
        wait = SecondsToNextCheck(&retry, CHECK_ENDED_UNREACHED, 0xFFFFFFFFu);
    EXPECT_EQ(wait, 0xFFFFFFFFu);
    EXPECT_EQ(SecondsToNextCheck(&retry, CHECK_ENDED_GOOD, 600), 600u);
    EXPECT_EQ(SecondsToNextCheck(&retry, CHECK_ENDED_UNREACHED, 600), 60u);
}

}  // namespace
