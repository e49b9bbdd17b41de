#include "filter/quick_filter.h"

#include <stdio.h>

#include "config/settings.h"
#include "tray/mail_text_font.h"
#include "tray/message_commands.h"
#include "core/wide_text.h"
#include "mail/filter_list.h"
#include "res/resource.h"

enum { CURSOR_OFFSET_X = 81, CURSOR_OFFSET_Y = 46 };

// What passes between QuickFilter and its dialog while it is open.
static const MessageSlot *quick_slot;
static unsigned quick_flags;

static void PlaceQuickFilter(HWND dialog)
{
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    RECT frame = {0, 0, 0, 0};
    GetWindowRect(dialog, &frame);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    int x = cursor.x - CURSOR_OFFSET_X;
    int y = cursor.y - CURSOR_OFFSET_Y;
    // Kept on screen by the dialog's real size, which depends on the font.
    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    if (x + width > screen_width)
        x = screen_width - width;
    if (y + height > screen_height)
        y = screen_height - height;
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    SetWindowPos(dialog, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
}

INT_PTR CALLBACK QuickFilterDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        PlaceQuickFilter(dialog);
        char question[64 + SENDER_SIZE];
        snprintf(question, sizeof question, "Treat messages from\n%.*s:", (int)(SENDER_SIZE - 1),
                 quick_slot->sender);
        WCHAR wide[COUNTOF(question)];
        Utf8ToWide(question, wide, (int)COUNTOF(wide));
        UseMailTextFont(GetDlgItem(dialog, IDC_QUICK_TEXT));
        SetDlgItemTextW(dialog, IDC_QUICK_TEXT, wide);
        int choice = quick_flags & FILTER_VIP    ? IDC_QUICK_VIP
                     : quick_flags & FILTER_HIDE ? IDC_QUICK_HIDE
                                                 : IDC_QUICK_SHOW;
        CheckRadioButton(dialog, IDC_QUICK_VIP, IDC_QUICK_HIDE, choice);
        return TRUE;
    }
    case WM_DPICHANGED:
        UseMailTextFontAt(GetDlgItem(dialog, IDC_QUICK_TEXT), HIWORD(wparam));
        return FALSE;
    case WM_COMMAND:
        // Any command ends it: one click on a choice both chooses and closes.
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

void QuickFilter(MessageSlot *slot)
{
    if (slot->account < 0 || slot->account >= MAX_ACCOUNTS)
        return;
    // The message's own entry, by the key its raw From value gave.
    char key[FILTER_KEY_SIZE];
    MakeFilterKey(slot->from_key, key);
    char *entry = FindFilterEntry(key, 1);
    if (!entry)
        return;
    unsigned current = (unsigned char)entry[slot->account];
    quick_slot = slot;
    quick_flags = current;
    INT_PTR result = DialogBoxParamA(instance, IDD_QUICK_FILTER, message_window, QuickFilterDlgProc, 0);
    quick_slot = 0;
    if (result == IDC_QUICK_VIP)
        quick_flags = FILTER_MARK | FILTER_VIP;
    else if (result == IDC_QUICK_SHOW)
        quick_flags = FILTER_SHOW;
    else if (result == IDC_QUICK_HIDE)
        quick_flags = FILTER_MARK | FILTER_HIDE;
    if (quick_flags != current) {
        entry[slot->account] = (char)quick_flags;
        SaveFilterList();
    }
}

// The slot whose quick filter opens once the menu has closed, or NO_SLOT.
// Opened inside the menu it would not get the mouse (the menu holds it),
// and on Windows the modal dialog disabling the menu's owner ends the menu
// anyway; so the menu always ends first, on both.
static int pending_slot = NO_SLOT;

static void OpenAfterMenu(int slot)
{
    pending_slot = slot;
    EndMenu();
}

// Whether the screen point lies on the left menu's item for the slot.
static int PointOnSlotItem(int slot, POINT point)
{
    int id = message_table[slot].menu_id;
    if (id < FIRST_MESSAGE_COMMAND)
        return 0;
    int count = GetMenuItemCount(left_menu);
    for (int position = 0; position < count; position++) {
        if ((int)GetMenuItemID(left_menu, position) != id)
            continue;
        RECT item;
        return GetMenuItemRect(0, left_menu, (UINT)position, &item) && PtInRect(&item, point);
    }
    return 0;
}

static int HoveredSlotAt(POINT point)
{
    if (hover_slot < 0 || hover_slot >= MAX_MESSAGES || !message_table[hover_slot].present)
        return NO_SLOT;
    return PointOnSlotItem(hover_slot, point) ? hover_slot : NO_SLOT;
}

INT_PTR QuickFilterForHoveredItem(void)
{
    POINT cursor;
    if (!GetCursorPos(&cursor))
        return FALSE;
    int slot = HoveredSlotAt(cursor);
    if (slot == NO_SLOT)
        return FALSE;
    OpenAfterMenu(slot);
    return TRUE;
}

INT_PTR QuickFilterForMenuItem(HMENU menu, UINT position)
{
    int slot = SlotOfCommand(GetMenuItemID(menu, (int)position));
    if (slot == NO_SLOT)
        return FALSE;
    if (message_table[slot].present)
        OpenAfterMenu(slot);
    return TRUE;
}

int OpenPendingQuickFilter(void)
{
    int slot = pending_slot;
    pending_slot = NO_SLOT;
    if (slot < 0 || slot >= MAX_MESSAGES)
        return 0;
    if (message_table[slot].present)
        QuickFilter(&message_table[slot]);
    return 1;
}

static HHOOK menu_hook;

// A right click on the highlighted message item itself opens the quick
// filter; its press and release are kept from the menu, which would
// otherwise ignore them. The highlight stays while the pointer is elsewhere
// (and after keyboard moves), so a right click anywhere else is the menu's.
static LRESULT CALLBACK WatchMenuClicks(int code, WPARAM wparam, LPARAM lparam)
{
    const MSG *message = (const MSG *)lparam;
    if (code == MSGF_MENU && (message->message == WM_RBUTTONDOWN || message->message == WM_RBUTTONUP)) {
        int slot = HoveredSlotAt(message->pt);
        if (slot != NO_SLOT) {
            if (message->message == WM_RBUTTONUP)
                OpenAfterMenu(slot);
            return 1;
        }
    }
    return CallNextHookEx(menu_hook, code, wparam, lparam);
}

void StartQuickFilterWatch(void)
{
    if (!menu_hook)
        menu_hook = SetWindowsHookExA(WH_MSGFILTER, WatchMenuClicks, 0, GetCurrentThreadId());
}

void StopQuickFilterWatch(void)
{
    if (menu_hook)
        UnhookWindowsHookEx(menu_hook);
    menu_hook = 0;
}
