// Clicks on the tray icon and the commands of its menus.
#pragma once

#include <windows.h>

// The tray icon's callback message; 1 when a click was handled.
int OnTrayCallback(LPARAM mouse_message);
void OnTrayClick(int left);
void DoCommand(unsigned command);
void ConfirmExit(void);
