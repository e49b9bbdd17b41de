#include <windows.h>

#include "core/state.h"
#include "tray/tray_click.h"

tagPOINT tray_point;

// Opens the left menu for a left click and the right menu for a right click.
void OnTrayClick(UINT button_message)
{
    click_active = 1;
    menu_open = 1;
    GetCursorPos(&tray_point);
    HMENU menu = button_message == WM_LBUTTONDOWN ? left_menu : right_menu;
    // Without being the foreground window, the menu would not close when the
    // user clicks elsewhere.
    SetForegroundWindow(message_window);
    TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, tray_point.x, tray_point.y, 0,
                   message_window, 0);
    PostMessageA(message_window, WM_NULL, 0, 0);
    menu_open = 0;
    click_active = 0;
}
