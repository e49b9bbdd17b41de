// What Windows tells the program of the user's session: that it ends
// (logoff, restart, shutdown) and that it is locked or unlocked.
#pragma once

#include <windows.h>

// Asks Windows to tell the message window of the session's lock and unlock;
// asked again on each call until Windows has taken it (early in a logon
// the session service may not answer yet).
void WatchSession(void);
void StopWatchingSession(void);

// WM_QUERYENDSESSION and WM_ENDSESSION of the main window: 1 when the
// message was handled, with what to return in *result.
int OnSessionEndMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result);
// WM_WTSSESSION_CHANGE of the message window.
void OnSessionChange(WPARAM event);

// While the session is locked no light blinks and no notice opens: what
// comes meanwhile is announced at the unlock.
int SessionLocked(void);
