// What Windows says of the user now, for the alerts that should not
// interrupt a presentation, a full-screen program or quiet time, or act
// while nobody is there.
#pragma once

#include <windows.h>

enum UserAvailability {
    USER_AVAILABLE = 0,
    USER_BUSY = 1,    // a presentation, a full-screen program, quiet time, busy
    USER_AWAY = 2     // the screen saver runs, the session is locked or not shown
};

UserAvailability QueryUserPresence(void);

// 1 while the user is busy or away as QueryUserPresence tells, or there
// has been no input since last_input_tick for away_after_ms.
// last_input_tick is the user's last input as the caller knows it; 0 takes
// the system's (LastInputTick), which counts synthesized input as well.
int UserIsBusyOrAway(DWORD last_input_tick, DWORD away_after_ms);

// The tick of the last input to the session, synthesized or not; 0 when
// the platform does not tell.
DWORD LastInputTick(void);
