// The program's one icon in the notification area.
#pragma once

#include <windows.h>

// The callback is the one private message with a fixed number, 1158
// (WM_USER + 134): the number every version has given the shell with its
// icon, which the shell hands back for each mouse event on it. It lies clear
// of the dialog class's own messages (DM_ ones: WM_USER + 0 to 2) that the
// message window, a dialog, receives. Every other private message is
// WM_APP + n.
enum { TRAY_CALLBACK_MESSAGE = 1158, TRAY_TIP_LIMIT = 62 };
// The shell's notification text field, in UTF-16 units with its NUL.
enum { TRAY_NOTIFICATION_TEXT_SIZE = 256 };

// Adds the icon (add set) or changes its picture and tooltip; an empty text
// shows "Sleeping..".
void SetTrayIcon(int add, const char *icon_name, const char *text);
void RemoveTrayIcon(void);
// The icon's picture (its resource name; null before the first) and its
// tooltip as last set.
const char *TrayIconName(void);
const char *TrayIconTip(void);
// Adds the icon again while the task bar has not taken it; every timer tick.
void RetryTrayIcon(void);
// A notification from the icon: a toast on Windows 10 and 11, with the
// program's large icon. Texts longer than the shell's fields are cut.
void ShowTrayNotification(const WCHAR *title, const WCHAR *text);
// The named icon at the size the shell shows it; the caller destroys it.
HICON LoadTrayIconImage(const char *icon_name);

// Explorer announces a new task bar with this message; the icon must be
// added again then, or it is gone for good.
unsigned TaskbarCreatedMessage(void);
void RestoreTrayIcon(void);
