#include "tray/click_time.h"

int ClickAfterCycle(uint32_t message_time, uint32_t cycle_end)
{
    // The shell sends its callback, which then carries the time of the last
    // message the thread took from its queue: 0 while it has taken none, and
    // every cycle starts from one (the tick timer's), so none held it.
    if (message_time == 0)
        return 1;
    return (int32_t)(message_time - cycle_end) >= 0;
}

uint32_t CatchUpCycleEnd(uint32_t cycle_end, uint32_t now)
{
    if (now - cycle_end > (uint32_t)CYCLE_END_LAG_LIMIT_MS)
        return now - (uint32_t)CYCLE_END_LAG_LIMIT_MS;
    return cycle_end;
}
