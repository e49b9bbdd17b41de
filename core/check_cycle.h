// When accounts are checked, and what the user is told about it.
#pragma once

enum { CHECK_TIMER_ID = 1000, CHECK_TIMER_PERIOD_MS = 500 };

// WM_TIMER of the message window; 0 when the tick's second was not counted.
int OnCheckTick(unsigned timer_id);
void RunCheckCycle(void);
void ShowCheckSummary(int use_found_icon);
// 1 to check the account's server, 0 to skip it this time.
int ServerReachable(const char *server);
