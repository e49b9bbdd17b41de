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
