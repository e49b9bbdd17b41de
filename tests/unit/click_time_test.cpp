// Tray clicks against the end of the last check cycle, at any uptime.
#include <gtest/gtest.h>

#include "tray/click_time.h"

namespace {

const uint32_t SECOND = 1000;
const uint32_t DAY = 24 * 60 * 60 * SECOND;

TEST(ClickTime, AClickBeforeTheCycleEndIsDroppedAndOneAfterItCounts)
{
    struct Case {
        uint32_t cycle_end, message_time;
        int counts;
    } cases[] = {
        {5000, 4999, 0},
        {5000, 5000, 1},
        {5000, 5001, 1},
        // Across the wrap of the tick count.
        {0xFFFFFF00u, 0xFFFFFEFFu, 0},
        {0xFFFFFF00u, 0x00000010u, 1},
        {0x00000010u, 0xFFFFFF00u, 0},
        // A click the shell sends before the thread took any message from
        // its queue, at any uptime.
        {5000, 0, 1},
        {0x90000000u, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClickAfterCycle(c.message_time, c.cycle_end), c.counts)
            << c.cycle_end << " " << c.message_time;
}

// The tick timer runs every half second while the program idles: 25 days
// after the last cycle, which ended shortly before the tick count wraps,
// every click still counts, and a cycle's own end still drops the clicks
// made during it.
TEST(ClickTime, TwentyFiveIdleDaysAcrossTheWrapStillTakeClicks)
{
    uint32_t now = 0xFFFFFFFFu - 3 * DAY;
    uint32_t cycle_end = now;
    uint32_t last_cycle_end = cycle_end;
    for (uint32_t elapsed = 0; elapsed < 25 * DAY; elapsed += SECOND / 2) {
        now += SECOND / 2;
        cycle_end = CatchUpCycleEnd(cycle_end, now);
        ASSERT_TRUE(ClickAfterCycle(now, cycle_end)) << elapsed;
        ASSERT_LE(now - cycle_end, (uint32_t)CYCLE_END_LAG_LIMIT_MS);
    }
    EXPECT_NE(cycle_end, last_cycle_end);
    EXPECT_TRUE(ClickAfterCycle(now + 1, cycle_end));

    // A cycle of 20 s ends; the clicks made during it arrive afterwards.
    uint32_t cycle_start = now;
    now += 20 * SECOND;
    cycle_end = now;
    EXPECT_FALSE(ClickAfterCycle(cycle_start + 5 * SECOND, cycle_end));
    EXPECT_TRUE(ClickAfterCycle(now + 300, CatchUpCycleEnd(cycle_end, now + 300)));
}

TEST(ClickTime, ARecentCycleEndIsLeftAlone)
{
    EXPECT_EQ(CatchUpCycleEnd(1000, 1000), 1000u);
    EXPECT_EQ(CatchUpCycleEnd(1000, 1000 + CYCLE_END_LAG_LIMIT_MS), 1000u);
    EXPECT_EQ(CatchUpCycleEnd(1000, 1001 + CYCLE_END_LAG_LIMIT_MS), 1001u);
    EXPECT_EQ(CatchUpCycleEnd(0xFFFFFFF0u, 0x10u), 0xFFFFFFF0u);
}

}  // namespace
