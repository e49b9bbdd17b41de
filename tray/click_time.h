// Which tray clicks count: a click made while a check cycle blocked the
// thread is only delivered after it, and is dropped.
#pragma once

#include <stdint.h>

enum {
    // The last cycle's end is kept at most this far behind the tick count,
    // so the signed difference below stays right at any uptime.
    CYCLE_END_LAG_LIMIT_MS = 60 * 60 * 1000
};

// 1 when a click whose message time is message_time came after the cycle
// that ended at cycle_end; both are tick counts, which wrap after 49.7 days.
// A message time of 0 (no message taken from the queue yet) always counts.
int ClickAfterCycle(uint32_t message_time, uint32_t cycle_end);
// cycle_end moved forward to at most CYCLE_END_LAG_LIMIT_MS behind now;
// the tick timer calls it while no cycle runs.
uint32_t CatchUpCycleEnd(uint32_t cycle_end, uint32_t now);
