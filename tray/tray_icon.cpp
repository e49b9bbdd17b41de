#include <windows.h>
#include <shellapi.h>

#include "core/state.h"
#include "res/resource.h"
#include "tray/tray_icon.h"

const char *tray_icon_name;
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
    FillIconRecord(&record, NIF_ICON | NIF_TIP | (add ? NIF_MESSAGE : 0));
    record.hIcon = LoadIconA(instance, icon_name);
    CopyText(record.szTip, sizeof record.szTip, tray_tip);
    Shell_NotifyIconA(add ? NIM_ADD : NIM_MODIFY, &record);
}

void RemoveTrayIcon(void)
{
    NOTIFYICONDATAA record;
    FillIconRecord(&record, 0);
    record.uCallbackMessage = 0;
    Shell_NotifyIconA(NIM_DELETE, &record);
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
