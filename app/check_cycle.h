// When accounts are checked, and what the user is told about it.
#pragma once

enum { CHECK_TIMER_ID = 1000, CHECK_TIMER_PERIOD_MS = 500 };

// WM_TIMER of the message window; 0 when the tick's second was not counted.
int OnCheckTick(unsigned timer_id);
// Starts a cycle: every due account is checked at once, each on a worker of
// its own, and each result is applied and shown as it comes (OnCheckDone).
void StartCheckCycle(void);
// A whole cycle, returning once it has ended; the thread's messages are
// served meanwhile.
void RunCheckCycle(void);
// The message of a worker that its check ended.
void OnCheckDone(int worker);
// Applies a result that waits, once no menu or dialog is open, and goes on.
void ServeCheckCycle(void);
// Whether a finished check's result waits to be applied.
int CheckResultWaiting(void);
void ShowCheckSummary(int use_found_icon);
