#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "core/screen_scale.h"
#include "core/state.h"
#include "res/resource.h"
#include "tray/tray_icon.h"

// The icon as it was last set, to add it again to a new task bar; the
// window thread's.
static struct {
    const char *icon_name;         // its picture's resource name; 0 until first set
    char tip[TRAY_TIP_LIMIT + 2];  // its tooltip
    int32_t added;                 // the task bar holds it
} shown_icon;

const char *TrayIconName(void)
{
    return shown_icon.icon_name;
}

const char *TrayIconTip(void)
{
    return shown_icon.tip;
}

// The record in the shell's layout since Windows Vista: the keyboard's
// callbacks and the notification's own icon need it.
static void FillIconRecord(NOTIFYICONDATAA *record, UINT flags)
{
    ZeroMemory(record, sizeof *record);
    record->cbSize = sizeof *record;
    record->hWnd = message_window;
    record->uID = 0;
    record->uFlags = flags;
    record->uCallbackMessage = TRAY_CALLBACK_MESSAGE;
}

typedef HRESULT(WINAPI *LoadIconMetricCall)(HINSTANCE, PCWSTR, int, HICON *);

HICON LoadTrayIconImage(const char *icon_name)
{
    // The shell's small-icon size at the screen's scale, from the image
    // drawn for it. Only the version-6 common controls have the call.
    HMODULE controls = GetModuleHandleA("comctl32.dll");
    LoadIconMetricCall load_metric =
        controls ? (LoadIconMetricCall)(void *)GetProcAddress(controls, "LoadIconMetric") : 0;
    WCHAR wide_name[32];
    if (load_metric && MultiByteToWideChar(CP_ACP, 0, icon_name, -1, wide_name, 32)) {
        HICON icon = 0;
        if (SUCCEEDED(load_metric(instance, wide_name, LIM_SMALL, &icon)) && icon)
            return icon;
    }
    // The task bar is drawn at the system's scale.
    unsigned dpi = SystemDpi();
    return (HICON)LoadImageA(instance, icon_name, IMAGE_ICON, MetricForDpi(SM_CXSMICON, dpi),
                             MetricForDpi(SM_CYSMICON, dpi), LR_DEFAULTCOLOR);
}

void SetTrayIcon(int add, const char *icon_name, const char *text)
{
    shown_icon.icon_name = icon_name;
    CopyText(shown_icon.tip, TRAY_TIP_LIMIT + 1, text[0] ? text : "Sleeping..");

    NOTIFYICONDATAA record;
    // With the version 4 callbacks the shell shows the tooltip only when asked.
    FillIconRecord(&record, NIF_ICON | NIF_TIP | NIF_SHOWTIP | NIF_MESSAGE);
    record.hIcon = LoadTrayIconImage(icon_name);
    CopyText(record.szTip, sizeof record.szTip, shown_icon.tip);
    // While Windows starts, the task bar may refuse the icon, and no
    // "TaskbarCreated" follows; a change that fails means the icon is gone.
    // An add that fails because the icon is there after all is a change.
    DWORD first = add || !shown_icon.added ? NIM_ADD : NIM_MODIFY;
    DWORD made = first;
    BOOL shown = Shell_NotifyIconA(first, &record);
    if (!shown) {
        made = first == NIM_ADD ? NIM_MODIFY : NIM_ADD;
        shown = Shell_NotifyIconA(made, &record);
    }
    shown_icon.added = shown != FALSE;
    // Each icon the shell adds starts with the old callbacks, which know no
    // keyboard: version 4 sends NIN_SELECT, NIN_KEYSELECT and WM_CONTEXTMENU
    // too. A shell without it keeps the old ones, which the callback reads alike.
    if (shown && made == NIM_ADD) {
        record.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconA(NIM_SETVERSION, &record);
    }
    // The shell keeps a copy of its own.
    if (record.hIcon)
        DestroyIcon(record.hIcon);
}

void ShowTrayNotification(const WCHAR *title, const WCHAR *text)
{
    if (!shown_icon.added)
        return;
    NOTIFYICONDATAW record;
    ZeroMemory(&record, sizeof record);
    record.cbSize = sizeof record;
    record.hWnd = message_window;
    record.uID = 0;
    record.uFlags = NIF_INFO;
    lstrcpynW(record.szInfoTitle, title, COUNTOF(record.szInfoTitle));
    lstrcpynW(record.szInfo, text, COUNTOF(record.szInfo));
    record.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    // Shared, so it stays valid for as long as the shell shows it.
    record.hBalloonIcon = (HICON)LoadImageA(instance, IDI_FOUND, IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON), LR_SHARED);
    Shell_NotifyIconW(NIM_MODIFY, &record);
}

void RetryTrayIcon(void)
{
    if (!shown_icon.added)
        RestoreTrayIcon();
}

void RemoveTrayIcon(void)
{
    NOTIFYICONDATAA record;
    FillIconRecord(&record, 0);
    record.uCallbackMessage = 0;
    Shell_NotifyIconA(NIM_DELETE, &record);
    shown_icon.added = 0;
}

unsigned TaskbarCreatedMessage(void)
{
    static UINT message;
    if (!message)
        message = RegisterWindowMessageA("TaskbarCreated");
    return message;
}

void RestoreTrayIcon(void)
{
    if (!shown_icon.icon_name)
        return;
    char tip[sizeof shown_icon.tip];
    CopyText(tip, sizeof tip, shown_icon.tip);
    SetTrayIcon(1, shown_icon.icon_name, tip);
}
