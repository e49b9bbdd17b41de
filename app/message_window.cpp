// The message window: the tray icon's callbacks, the check timer and the
// menu notifications arrive here.
#include <windows.h>

#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "app/frame.h"
#include "app/network_watch.h"
#include "app/session_events.h"
#include "core/state.h"
#include "app/tray_click.h"
#include "filter/quick_filter.h"
#include "tray/click_time.h"
#include "tray/menu_tip.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"

void HideTip(void)
{
    SetWindowPos(message_window, HWND_NOTOPMOST, GetSystemMetrics(SM_CXSCREEN) + 200, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    UpdateWindow(message_window);
    hover_slot = NO_SLOT;
}

INT_PTR CALLBACK MessageWndProc(HWND, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_TIMER:
        WatchSession();
        WatchResume();
        if (wparam == CHECK_TIMER_ID && !check_busy)
            cycle_end_time = CatchUpCycleEnd(cycle_end_time, GetTickCount());
        return OnCheckTick((unsigned)wparam);
    case TRAY_CALLBACK_MESSAGE:
        return OnTrayCallback(wparam, lparam);
    case NETWORK_CHANGE_MESSAGE:
        OnNetworkChange();
        return TRUE;
    case WM_WTSSESSION_CHANGE:
        OnSessionChange(wparam);
        return TRUE;
    case CHECK_DONE_MESSAGE:
        OnCheckDone((int)wparam);
        return TRUE;
    case WM_MENUSELECT:
        if (!ShowTip(LOWORD(wparam)))
            HideTip();
        return TRUE;
    case WM_ENTERMENULOOP:
        StartQuickFilterWatch();
        return TRUE;
    case WM_EXITMENULOOP:
        StopQuickFilterWatch();
        HideTip();
        return TRUE;
    case WM_MEASUREITEM:
        return MeasureLogoItem((MEASUREITEMSTRUCT *)lparam);
    case WM_DRAWITEM:
        return DrawLogoItem((const DRAWITEMSTRUCT *)lparam);
    case WM_CTLCOLORSTATIC:
        SetBkColor((HDC)wparam, GetSysColor(COLOR_INFOBK));
        SetTextColor((HDC)wparam, GetSysColor(COLOR_INFOTEXT));
        return (INT_PTR)info_brush;
    case WM_DPICHANGED:
        // The tip is measured for the monitor it opens on each time it is
        // shown (ShowTip): the size the system suggests is not taken.
        return TRUE;
    case WM_RBUTTONDOWN:
        return QuickFilterForHoveredItem();
    case WM_MENURBUTTONUP:
        return QuickFilterForMenuItem((HMENU)lparam, (UINT)wparam);
    case WM_RBUTTONUP:
        return TRUE;
    }
    if (message == TaskbarCreatedMessage() && message != 0) {
        RestoreTrayIcon();
        return TRUE;
    }
    return FALSE;
}
