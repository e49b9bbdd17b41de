// Whether the shell holds a tray icon, for the GUI tests and the demo's
// probe alike.
#pragma once

#include <windows.h>
#include <shellapi.h>

// Whether the shell holds the tray icon of the window now: a modify without
// flags succeeds only while the icon exists, and changes nothing.
inline bool TrayIconExists(HWND message_window)
{
    NOTIFYICONDATAA record = {};
    record.cbSize = NOTIFYICONDATAA_V1_SIZE;
    record.hWnd = message_window;
    record.uID = 0;
    return Shell_NotifyIconA(NIM_MODIFY, &record) != FALSE;
}
