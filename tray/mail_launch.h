// Starting an account's mail program from a chosen message item, or bringing
// back the window it opened last time.
#pragma once

#include <windows.h>

// command: the chosen menu command; only a message item's starts anything.
void LaunchMailProgram(UINT command);

// EnumWindows callbacks: the snapshot of titled windows before the start,
// and the first visible, unowned, titled window not in it (of the started
// process when the shell named it), recorded for the account index.
BOOL CALLBACK CollectWindows(HWND window, LPARAM parameter);
BOOL CALLBACK FindNewWindow(HWND window, LPARAM account_index);
