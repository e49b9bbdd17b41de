#include <windows.h>

#include "tray/mail_text_font.h"
#include "tray/message_commands.h"
#include "core/screen_scale.h"
#include "core/state.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/menu_tip.h"
#include "tray/tip_placement.h"

enum {
    HELP_TEXT_SIZE = 1000,
    START_TIP_WIDTH = 153  // until MeasureTip measures the tip window
};

// The tip window's size at the system's scale as the resource made it, and
// where the last placement was; the window thread's.
static struct {
    int32_t width;   // the tip window's width in pixels
    int32_t height;  // its height in the resource; the tip grows from it
    int32_t last_y;  // the cursor's y at the last placement
} tip = {START_TIP_WIDTH, 0, 0};

void MeasureTip(void)
{
    tip.width = START_TIP_WIDTH;
    tip.height = tip.last_y = 0;
    RECT outline;
    if (GetWindowRect(message_window, &outline)) {
        tip.width = outline.right - outline.left;
        tip.height = outline.bottom - outline.top;
    }
}

int TipWindowHeight(void)
{
    return tip.height;
}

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
        CopyText(text, (size_t)size, tray_model->status_help);
        return 1;
    default: {
        int found = SlotOfCommand(command);
        if (found == NO_SLOT)
            return 0;
        MessageSlot *slot = &message_table[found];
        // Auto-hide: once pointed at, the message leaves the menu when it closes.
        if (settings->accounts[slot->account].auto_hide)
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

// The tip's window height that shows all of the text at the width, never
// less than the window's own height at the scale; the text fills the window.
static int TipHeightFor(const WCHAR *text, int width, unsigned dpi)
{
    HWND label = GetDlgItem(message_window, IDC_MESSAGE_TEXT);
    RECT window, client;
    int least = MulDiv(tip.height, (int)dpi, (int)SystemDpi());
    if (!label || !GetWindowRect(message_window, &window) || !GetClientRect(message_window, &client))
        return least;
    int frame_width = (window.right - window.left) - client.right;
    int frame = (window.bottom - window.top) - (client.bottom - client.top);
    RECT needed = {0, 0, width - frame_width, 0};
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(label, WM_GETFONT, 0, 0));
    DrawTextW(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    int height = needed.bottom + frame;
    if (height < least)
        height = least;
    int screen = GetSystemMetrics(SM_CYSCREEN);
    return height < screen ? height : screen;
}

// Where the highlight is: the pointer when it is on the item, else the item
// itself, as when the keyboard moved the highlight.
static int HighlightPoint(unsigned command, POINT *point)
{
    if (!GetCursorPos(point))
        return 0;
    int count = GetMenuItemCount(left_menu);
    for (int position = 0; position < count; position++) {
        RECT item;
        // Without a window the rectangle is on the screen, as the pointer is.
        if (GetMenuItemID(left_menu, position) != command ||
            !GetMenuItemRect(0, left_menu, (UINT)position, &item))
            continue;
        if (!PtInRect(&item, *point)) {
            point->x = (item.left + item.right) / 2;
            point->y = item.top;
        }
        break;
    }
    return 1;
}

int ShowTip(unsigned command)
{
    char text[HELP_TEXT_SIZE];
    int slot;
    UINT code_page;
    if (!ChooseTipText(command, text, sizeof text, &slot, &code_page))
        return 0;
    POINT cursor;
    if (!HighlightPoint(command, &cursor))
        return 0;
    RECT first, last;
    // No window given: the open menu's own is found, and the rectangles
    // come in screen coordinates. A menu not on the screen has none: the
    // tip then stands at the highlight.
    int shown = GetMenuItemRect(0, left_menu, 0, &first) &&
                GetMenuItemRect(0, left_menu, (UINT)GetMenuItemCount(left_menu) - 1, &last);
    if (!shown) {
        SetRect(&first, cursor.x, cursor.y, cursor.x, cursor.y);
        last = first;
    }

    wchar_t wide[HELP_TEXT_SIZE];
    WidenText(text, code_page, wide, COUNTOF(wide));
    // Measured for the monitor the menu opened on: the tip's text at its
    // scale, and the width the window has at the system's, in proportion.
    unsigned dpi = PointDpi(cursor);
    UseMailTextFontAt(GetDlgItem(message_window, IDC_MESSAGE_TEXT), dpi);
    int width = MulDiv(tip.width, (int)dpi, (int)SystemDpi());

    TipPlacement placement;
    placement.cursor_y = cursor.y;
    placement.tray_x = tray_point.x;
    placement.last_tip_y = tip.last_y;
    // The items' rectangles lie inside the menu's frame of 3 pixels.
    placement.menu_left = shown ? first.left - 3 : cursor.x;
    placement.menu_right = shown ? last.right + 3 : cursor.x;
    placement.first_item_height = first.bottom - first.top;
    placement.last_item_height = last.bottom - last.top;
    placement.tip_width = width;
    int height = TipHeightFor(wide, width, dpi);
    placement.tip_height = height;
    placement.screen_width = GetSystemMetrics(SM_CXSCREEN);
    placement.screen_height = GetSystemMetrics(SM_CYSCREEN);
    int x, y;
    PlaceTip(&placement, &x, &y);

    SetDlgItemTextW(message_window, IDC_MESSAGE_TEXT, wide);
    SetWindowPos(message_window, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // The text fills the window.
    RECT client;
    GetClientRect(message_window, &client);
    SetWindowPos(GetDlgItem(message_window, IDC_MESSAGE_TEXT), 0, 0, 0, client.right, client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateWindow(message_window);
    tip.last_y = cursor.y;
    hover_slot = slot;
    return 1;
}
