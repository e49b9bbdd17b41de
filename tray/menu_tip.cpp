#include <windows.h>

#include "core/message_commands.h"
#include "core/state.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/menu_tip.h"
#include "tray/tip_placement.h"

enum { HELP_TEXT_SIZE = 1000 };

// The tip's text for the item, and the slot of a message item; 0 for an item
// without tip. A message's summary is UTF-8, every other text ANSI.
static int ChooseTipText(unsigned command, char *text, int size, int *slot_found, UINT *code_page)
{
    *slot_found = NO_SLOT;
    *code_page = CP_ACP;
    UINT help = 0;
    switch (command) {
    case IDM_HIDE_ALL:
        help = IDS_HIDE_ALL_HELP;
        break;
    case IDM_SUSPEND:
        help = suspended ? IDS_RESUME_HELP : IDS_SUSPEND_HELP;
        break;
    case IDM_CHECK_NOW:
        help = IDS_CHECK_NOW_HELP;
        break;
    case IDM_SHOW_ALL:
        help = IDS_SHOW_ALL_HELP;
        break;
    case IDM_STATUS:
        CopyText(text, (size_t)size, app->status_help);
        return 1;
    default: {
        int found = SlotOfCommand(command);
        if (found == NO_SLOT)
            return 0;
        MessageSlot *slot = &message_table[found];
        // Auto-hide: once pointed at, the message leaves the menu when it closes.
        if (app->accounts[slot->account].auto_hide)
            slot->visible = 0;
        CopyText(text, (size_t)size, slot->summary);
        *slot_found = found;
        *code_page = CP_UTF8;
        return 1;
    }
    }
    LoadStringA(instance, help, text, size);
    return 1;
}

// The tip keeps its width and grows to the height its text needs with the
// tip's font, never below its height in the resource.
static int TipHeightFor(const WCHAR *text)
{
    static int least_label_height;
    HWND label = GetDlgItem(message_window, IDC_MESSAGE_TEXT);
    RECT label_area, window_area, client_area;
    if (!GetClientRect(label, &label_area) || !GetWindowRect(message_window, &window_area) ||
        !GetClientRect(message_window, &client_area))
        return tip_height;
    if (!least_label_height)
        least_label_height = label_area.bottom;
    RECT needed = {0, 0, label_area.right, 0};
    HDC dc = GetDC(label);
    HGDIOBJ old_font = SelectObject(dc, (HFONT)SendMessageW(label, WM_GETFONT, 0, 0));
    DrawTextW(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    SelectObject(dc, old_font);
    ReleaseDC(label, dc);
    int label_height = needed.bottom > least_label_height ? needed.bottom : least_label_height;
    SetWindowPos(label, 0, 0, 0, label_area.right, label_height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    int frame = (window_area.bottom - window_area.top) - client_area.bottom;
    return label_height + frame;
}

int ShowTip(unsigned command)
{
    char text[HELP_TEXT_SIZE];
    int slot;
    UINT code_page;
    if (!ChooseTipText(command, text, sizeof text, &slot, &code_page))
        return 0;
    POINT cursor;
    if (!GetCursorPos(&cursor))
        return 0;
    RECT first, last;
    HWND desktop = GetDesktopWindow();
    if (!GetMenuItemRect(desktop, left_menu, 0, &first) ||
        !GetMenuItemRect(desktop, left_menu, (UINT)GetMenuItemCount(left_menu) - 1, &last))
        return 0;

    WCHAR wide[HELP_TEXT_SIZE];
    if (code_page == CP_UTF8)
        Utf8ToWide(text, wide, (int)COUNTOF(wide));
    else if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, (int)COUNTOF(wide)) <= 0)
        wide[0] = L'\0';
    wide[COUNTOF(wide) - 1] = L'\0';

    tip_height = TipHeightFor(wide);
    TipPlacement placement;
    placement.cursor_x = cursor.x;
    placement.cursor_y = cursor.y;
    placement.tray_x = tray_point.x;
    placement.last_tip_y = last_tip_y;
    placement.menu_width = last.right - first.left + 6;
    placement.first_item_height = first.bottom - first.top;
    placement.last_item_height = last.bottom - last.top;
    placement.tip_width = tip_width;
    placement.tip_height = tip_height;
    placement.screen_width = GetSystemMetrics(SM_CXSCREEN);
    placement.screen_height = GetSystemMetrics(SM_CYSCREEN);
    int x, y;
    PlaceTip(&placement, &x, &y);

    SetDlgItemTextW(message_window, IDC_MESSAGE_TEXT, wide);
    SetWindowPos(message_window, HWND_TOPMOST, x, y, tip_width, tip_height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    UpdateWindow(message_window);
    last_tip_y = cursor.y;
    hover_slot = slot;
    return 1;
}
