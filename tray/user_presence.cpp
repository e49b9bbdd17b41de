#include <windows.h>
#include <shellapi.h>

#include "tray/user_presence.h"

UserAvailability QueryUserPresence(void)
{
    QUERY_USER_NOTIFICATION_STATE state;
    // When Windows cannot tell, nothing is held back.
    if (FAILED(SHQueryUserNotificationState(&state)))
        return USER_AVAILABLE;
    switch (state) {
    case QUNS_BUSY:
    case QUNS_RUNNING_D3D_FULL_SCREEN:
    case QUNS_PRESENTATION_MODE:
    case QUNS_QUIET_TIME:
        return USER_BUSY;
    case QUNS_NOT_PRESENT:
        return USER_AWAY;
    default:
        return USER_AVAILABLE;
    }
}

DWORD LastInputTick(void)
{
    LASTINPUTINFO input = {};
    input.cbSize = sizeof input;
    return GetLastInputInfo(&input) ? input.dwTime : 0;
}

int UserIsBusyOrAway(DWORD last_input_tick, DWORD away_after_ms)
{
    if (QueryUserPresence() != USER_AVAILABLE)
        return 1;
    DWORD last = last_input_tick ? last_input_tick : LastInputTick();
    // Unsigned, so that the tick count's wrap after 49 days does no harm.
    return last != 0 && GetTickCount() - last >= away_after_ms;
}
