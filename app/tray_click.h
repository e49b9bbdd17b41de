// Clicks on the tray icon and the commands of its menus.
#pragma once

#include <windows.h>

// The tray icon's callback message: the event in lParam's low word, and
// with version 4 the icon's anchor point in wParam. 1 when a menu was shown.
int OnTrayCallback(WPARAM anchor, LPARAM callback);
// Shows the left or the right menu: at the pointer for a click (anchor 0),
// else at the anchor, as for the keyboard.
void OnTrayClick(int left, const POINT *anchor);
void DoCommand(unsigned command);
void ConfirmExit(void);
