#include <windows.h>
#include <wtsapi32.h>

#include "app/frame.h"
#include "app/session_events.h"
#include "config/settings.h"
#include "core/state.h"
#include "tray/alerts.h"
#include "tray/new_mail_notification.h"

// The window thread's view of the session.
static struct {
    int watching;       // Windows took the request for lock and unlock
    int locked;
    int light_held;     // the light blinked as the lock came
} session;

void WatchSession(void)
{
    if (session.watching || !message_window)
        return;
    session.watching = WTSRegisterSessionNotification(message_window, NOTIFY_FOR_THIS_SESSION) != FALSE;
}

void StopWatchingSession(void)
{
    if (session.watching && message_window)
        WTSUnRegisterSessionNotification(message_window);
    session.watching = 0;
    session.locked = 0;
    session.light_held = 0;
}

// Windows ends the process once the last window has answered WM_ENDSESSION,
// without destroying the windows: what the user changed since the last
// cycle is stored now, and the checks in flight are closed.
static void EndWithSession(void)
{
    if (!settings)
        return;
    if (tray_model->filter_dirty)
        SaveFilterList();
    Shutdown();
}

int OnSessionEndMessage(UINT message, WPARAM wparam, LPARAM, LRESULT *result)
{
    if (message == WM_QUERYENDSESSION) {
        // Nothing the program holds needs the user: the end may go on.
        *result = TRUE;
        return 1;
    }
    if (message == WM_ENDSESSION) {
        if (wparam)
            EndWithSession();
        *result = 0;
        return 1;
    }
    return 0;
}

void OnSessionChange(WPARAM event)
{
    if (!settings)
        return;
    if (event == WTS_SESSION_LOCK && !session.locked) {
        session.locked = 1;
        // The light goes back to how the user left it until the unlock.
        session.light_held = tray_model->light_on;
        if (tray_model->light_on)
            StopKeyboardLight();
    } else if (event == WTS_SESSION_UNLOCK && session.locked) {
        session.locked = 0;
        if (session.light_held && settings->keyboard_light)
            tray_model->light_on = 1;
        session.light_held = 0;
        // The notices that wait open at the next tick.
        RaiseNewMailNotification();
    }
}

int SessionLocked(void)
{
    return session.locked;
}
