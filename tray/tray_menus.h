// The two tray menus and the message items of the left one.
#pragma once

#include <windows.h>

void LoadTrayMenus(void);
// The owner-drawn logo item of the left menu: WM_MEASUREITEM and
// WM_DRAWITEM of the menu's owner; 0 for any other item.
int MeasureLogoItem(MEASUREITEMSTRUCT *item);
int DrawLogoItem(const DRAWITEMSTRUCT *item);
// Makes text the status item, at position 2 of the left menu.
void SetStatusItem(const char *text);
void RemoveStatusItem(void);
// Deletes every message item, sorts the message table and inserts one item
// per shown message.
void RebuildMessageItems(void);
void SetMessageItemBitmap(int slot_index);
// The message items' marks as the theme now needs them (a frame in a
// high-contrast theme); just before the menu is shown.
void RefreshMessageItemMarks(void);
// Deletes the item of one message from the left menu.
void RemoveMessageItem(int menu_id);
