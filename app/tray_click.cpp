#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include "build_settings.h"
#include "app/account_setup.h"
#include "config/account_dialog.h"
#include "config/settings.h"
#include "app/check_cycle.h"
#include "app/frame.h"
#include "core/state.h"
#include "app/check_worker.h"
#include "app/tray_click.h"
#include "filter/quick_filter.h"
#include "res/resource.h"
#include "tray/alerts.h"
#include "tray/click_time.h"
#include "tray/mail_launch.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"

enum { RESHOW_WITHIN_MS = 500, MAX_SHOWINGS = 3 };

static const char SUSPENDED_SUFFIX[] = " (Quorvel is suspended)";

tagPOINT tray_point;

static void CheckMailNow(void)
{
    // A kept connection brings its account up to date by itself.
    OrderKeptConnections(KEPT_ORDER_UPDATE);
    // A cycle runs already: it checks every due account.
    if (check_busy)
        return;
    int polled = 0, kept = 0;
    for (int a = 0; a < MAX_ACCOUNTS; a++) {
        if (!settings->accounts[a].active)
            continue;
        if (AccountConnectionKept(a)) {
            kept = 1;
            continue;
        }
        tray_model->account_runtime[a].elapsed_seconds = settings->accounts[a].interval_seconds - 1;
        polled = 1;
    }
    // With every account kept no cycle comes to end the request.
    if (polled || !kept)
        tray_model->check_now = 1;
}

static void ToggleSuspended(void)
{
    suspended = !suspended;
    ModifyMenuA(left_menu, IDM_SUSPEND, MF_BYCOMMAND | MF_STRING, IDM_SUSPEND,
                suspended ? "Re&sume" : "&Suspend");
    // Suspended, no connection stays open; resumed, they are opened again.
    if (suspended)
        OrderKeptConnections(KEPT_ORDER_LOG_OUT);
    else
        CheckMailNow();
}

static void SetAllVisible(int visible)
{
    int changed = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot *slot = &message_table[i];
        if (slot->present && slot->visible != visible) {
            slot->visible = visible;
            changed = 1;
        }
    }
    // Hiding always rebuilds; showing only when it made a message visible.
    if (!visible || changed) {
        if (visible)
            RemoveStatusItem();
        menu_dirty = 1;
    }
}

// Whether VIP notices blink the light, for every account; kept at once.
static void ToggleKeyboardLight(void)
{
    SaveKeyboardLightSetting(!settings->keyboard_light);
    if (!settings->keyboard_light && tray_model->light_on)
        StopKeyboardLight();
}

void ConfirmExit(void)
{
    // Wide, so that the path shown is one the user can run.
    WCHAR question[MODULE_PATH_SIZE + 80] = L"Are you sure you want to quit Quorvel?\n\nTo re-launch, run: ";
    size_t used = wcslen(question);
    wcsncpy(question + used, program_path, COUNTOF(question) - used - 1);
    question[COUNTOF(question) - 1] = L'\0';
    if (MessageBoxW(message_window, question, L"Quorvel", MB_YESNO | MB_ICONQUESTION) == IDYES)
        Shutdown();
}

void DoCommand(unsigned command)
{
    switch (command) {
    case IDM_LOGO:
        ShellExecuteA(main_window, "Open", SITE_ADDRESS "/products/", 0, 0, SW_SHOWNORMAL);
        break;
    case IDM_HIDE_ALL:
        SetAllVisible(0);
        break;
    case IDM_SUSPEND:
        ToggleSuspended();
        break;
    case IDM_ACCOUNT_SETUP:
        OpenAccountSetup();
        break;
    case IDM_EXIT:
        ConfirmExit();
        break;
    case IDM_CHECK_NOW:
        CheckMailNow();
        break;
    case IDM_SHOW_ALL:
        SetAllVisible(1);
        break;
    case IDM_KEYBOARD_LIGHT:
        ToggleKeyboardLight();
        break;
    default:
        // The launch takes only the message items' commands.
        LaunchMailProgram(command);
        break;
    }
}

static void AppendSuspendedSuffix(void)
{
    size_t length = strlen(tray_model->status_text);
    size_t suffix = sizeof SUSPENDED_SUFFIX - 1;
    if (length >= suffix && strcmp(tray_model->status_text + length - suffix, SUSPENDED_SUFFIX) == 0)
        return;
    AppendText(tray_model->status_text, sizeof tray_model->status_text, SUSPENDED_SUFFIX);
}

void OnTrayClick(int left, const POINT *anchor)
{
    if (tray_model->light_on)
        StopKeyboardLight();
    POINT right_point;
    POINT *point = left ? &tray_point : &right_point;
    // A click opens the menu at the pointer; the keyboard at the icon.
    if (anchor)
        *point = *anchor;
    else if (!GetCursorPos(point))
        return;
    menu_dirty = 0;
    RefreshMessageItemMarks();

    HMENU menu = left ? left_menu : right_menu;
    CheckMenuItem(right_menu, IDM_KEYBOARD_LIGHT,
                  MF_BYCOMMAND | (settings->keyboard_light ? MF_CHECKED : MF_UNCHECKED));
    // Only a mouse click's own release can dismiss its menu at once.
    int showings = anchor ? 1 : MAX_SHOWINGS;
    for (int showing = 1; showing <= showings; showing++) {
        DWORD opened = GetTickCount();
        // A notification-area menu closes on a click elsewhere only when its
        // owner is the foreground window, and the message after it lets the
        // menu loop end properly.
        SetForegroundWindow(message_window);
        UINT command = (UINT)TrackPopupMenu(menu, TPM_RETURNCMD, point->x, point->y, 0, message_window, 0);
        PostMessageA(message_window, WM_NULL, 0, 0);
        // A right click on a sender ended the menu for its quick filter;
        // the choice is stored and the menu is not shown again.
        if (OpenPendingQuickFilter())
            break;
        DoCommand(command);
        if (!settings || GetTickCount() - opened > RESHOW_WITHIN_MS)
            break;
    }
    if (!settings)
        return;
    if (menu_dirty)
        RebuildMessageItems();
    tray_model->found_mail_icon = 0;
    // During a cycle the icon keeps telling so; its end shows the summary.
    if (check_busy)
        return;
    ShowCheckSummary(tray_model->found_mail_icon);
    if (suspended) {
        AppendSuspendedSuffix();
        SetTrayIcon(0, IDI_DISABLED, tray_model->status_text);
    }
}

// The icon's last event but pointer moves, owned by the callback below.
static UINT last_tray_event;

// Which menu an event of the icon opens, and where; 0 for none. Version 4
// of the shell follows a click's release with NIN_SELECT (left) or
// WM_CONTEXTMENU (right), which the click's press has answered already;
// without a release just before them they come from the keyboard, and so
// does NIN_KEYSELECT.
static int MenuForTrayEvent(UINT event, UINT previous, int *left, int *at_point)
{
    *at_point = 0;
    switch (event) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        *left = event == WM_LBUTTONDOWN;
        return 1;
    case NIN_SELECT:
    case NIN_KEYSELECT:
        if (event == NIN_SELECT && previous == WM_LBUTTONUP)
            return 0;
        *left = 1;
        *at_point = 1;
        return 1;
    case WM_CONTEXTMENU:
        if (previous == WM_RBUTTONUP)
            return 0;
        *left = 0;
        *at_point = 1;
        return 1;
    case NIN_BALLOONUSERCLICK:
        // The notification was clicked where it stood, away from the icon.
        *left = 1;
        *at_point = 1;
        return 1;
    }
    return 0;
}

int OnTrayCallback(WPARAM anchor, LPARAM callback)
{
    UINT event = LOWORD(callback);
    UINT previous = last_tray_event;
    if (event != WM_MOUSEMOVE)
        last_tray_event = event;
    int left, at_point;
    // The network is the worker's: a click during a check is answered.
    if (click_active || !MenuForTrayEvent(event, previous, &left, &at_point))
        return 0;
    // A click made while a cycle blocked the thread arrives only after it.
    if (!ClickAfterCycle((uint32_t)GetMessageTime(), cycle_end_time))
        return 0;
    POINT point;
    if (event == NIN_BALLOONUSERCLICK) {
        if (!GetCursorPos(&point))
            return 0;
    } else {
        point.x = GET_X_LPARAM(anchor);
        point.y = GET_Y_LPARAM(anchor);
    }
    click_active = 1;
    menu_open = 1;
    OnTrayClick(left, at_point ? &point : 0);
    click_active = 0;
    menu_open = 0;
    if (settings)
        ServeCheckCycle();
    return 1;
}
