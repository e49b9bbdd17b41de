#include <windows.h>
#include <shellapi.h>

#include "core/state.h"
#include "res/resource.h"
#include "tray/tray_icon.h"

const char *tray_icon_name;
int32_t tray_icon_added;
char tray_tip[TRAY_TIP_LIMIT + 2];

// The record of the shell's first published layout for this architecture.
static void FillIconRecord(NOTIFYICONDATAA *record, UINT flags)
{
    ZeroMemory(record, sizeof *record);
    record->cbSize = NOTIFYICONDATAA_V1_SIZE;
    record->hWnd = message_window;
    record->uID = 0;
    record->uFlags = flags;
    record->uCallbackMessage = TRAY_CALLBACK_MESSAGE;
}

void SetTrayIcon(int add, const char *icon_name, const char *text)
{
    tray_icon_name = icon_name;
    CopyText(tray_tip, TRAY_TIP_LIMIT + 1, text[0] ? text : "Sleeping..");

    NOTIFYICONDATAA record;
    FillIconRecord(&record, NIF_ICON | NIF_TIP | NIF_MESSAGE);
    record.hIcon = LoadIconA(instance, icon_name);
    CopyText(record.szTip, sizeof record.szTip, tray_tip);
    // While Windows starts, the task bar may refuse the icon, and no
    // "TaskbarCreated" follows; a change that fails means the icon is gone.
    // An add that fails because the icon is there after all is a change.
    DWORD first = add || !tray_icon_added ? NIM_ADD : NIM_MODIFY;
    BOOL shown = Shell_NotifyIconA(first, &record);
    if (!shown)
        shown = Shell_NotifyIconA(first == NIM_ADD ? NIM_MODIFY : NIM_ADD, &record);
    tray_icon_added = shown != FALSE;
}

void RetryTrayIcon(void)
{
    if (!tray_icon_added)
        RestoreTrayIcon();
}

void RemoveTrayIcon(void)
{
    NOTIFYICONDATAA record;
    FillIconRecord(&record, 0);
    record.uCallbackMessage = 0;
    Shell_NotifyIconA(NIM_DELETE, &record);
    tray_icon_added = 0;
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
    if (!tray_icon_name)
        return;
    char tip[sizeof tray_tip];
    CopyText(tip, sizeof tip, tray_tip);
    SetTrayIcon(1, tray_icon_name, tip);
}
