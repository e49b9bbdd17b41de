#include <windows.h>

#include "core/state.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/message_items.h"
#include "tray/tray_menus.h"

enum { FIRST_ITEM_POSITION = 2, MIN_ROWS = 8 };

void LoadTrayMenus(void)
{
    HMENU menus = LoadMenuA(instance, IDR_TRAY_MENUS);
    left_menu = GetSubMenu(menus, 0);
    right_menu = GetSubMenu(menus, 1);
    logo_bitmap = (HBITMAP)LoadImageA(instance, IDB_LOGO, IMAGE_BITMAP, 0, 0,
                                      LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT);
    ModifyMenuA(left_menu, 0, MF_BYPOSITION | MF_BITMAP, IDM_LOGO, (LPCSTR)logo_bitmap);
}

void RemoveStatusItem(void)
{
    DeleteMenu(left_menu, IDM_STATUS, MF_BYCOMMAND);
}

void SetStatusItem(const char *text)
{
    RemoveStatusItem();
    InsertMenuA(left_menu, FIRST_ITEM_POSITION, MF_BYPOSITION | MF_STRING, IDM_STATUS, text);
}

void RemoveMessageItem(int menu_id)
{
    DeleteMenu(left_menu, (UINT)menu_id, MF_BYCOMMAND);
}

void SetMessageItemBitmap(int slot_index)
{
    const MessageSlot *slot = &message_table[slot_index];
    HBITMAP mark = slot->visible ? (HBITMAP)app->account_bitmaps[slot->account] : 0;
    if (mark) {
        SetMenuItemBitmaps(left_menu, (UINT)slot->menu_id, MF_BYCOMMAND, mark, mark);
        EnableMenuItem(left_menu, (UINT)slot->menu_id, MF_BYCOMMAND | MF_ENABLED);
    } else {
        EnableMenuItem(left_menu, (UINT)slot->menu_id, MF_BYCOMMAND | MF_GRAYED);
    }
}

// How many items one column of the menu holds on this screen.
static int MenuRows(void)
{
    int bar = GetSystemMetrics(SM_CYMENU);
    int rows = bar > 0 ? GetSystemMetrics(SM_CYSCREEN) / bar - 4 : 0;
    return rows < MIN_ROWS ? MIN_ROWS : rows;
}

// The sender is UTF-8 and may hold any script: the item goes in wide.
static void InsertMessageItem(const MessageSlot *slot, int position, UINT flags)
{
    char text[2 * SENDER_SIZE];
    MakeItemText(slot->sender, text, sizeof text);
    WCHAR wide[2 * SENDER_SIZE];
    Utf8ToWide(text, wide, (int)COUNTOF(wide));
    InsertMenuW(left_menu, (UINT)position, MF_BYPOSITION | MF_STRING | flags, (UINT_PTR)slot->menu_id, wide);
}

void RebuildMessageItems(void)
{
    int rows = MenuRows();
    for (int i = 0; i < MAX_MESSAGES; i++) {
        if (message_table[i].menu_id != 0) {
            RemoveMessageItem(message_table[i].menu_id);
            message_table[i].menu_id = 0;
        }
    }
    SortMessageTable();

    int position = FIRST_ITEM_POSITION;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot *slot = &message_table[i];
        // A message whose header has not been read has nothing to show.
        if (!slot->present || !slot->visible || slot->fresh)
            continue;
        slot->menu_id = FIRST_MESSAGE_COMMAND + i;
        InsertMessageItem(slot, position, position % rows == 0 ? MF_MENUBARBREAK : 0);
        SetMessageItemBitmap(i);
        position++;
    }
}
