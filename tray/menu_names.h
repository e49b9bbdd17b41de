// The names a screen reader reads for the tray menus' items: the logo,
// which is drawn by the program and has no text, and the message items,
// whose account the colour mark alone tells; and for picture controls that
// act when clicked.
#pragma once

#include "core/state.h"

// At start-up, once the menus are loaded and COM is started; the end
// releases what it holds.
void StartMenuNames(void);
void EndMenuNames(void);
// The message item of the slot reads "sender, account n".
void NameMessageItem(const MessageSlot *slot);
// Forgets the name of an item that is deleted.
void ForgetItemName(int menu_id);
// A picture control that acts when clicked reads as the string name_id;
// its name is forgotten before the control is destroyed.
void NamePictureControl(HWND control, UINT name_id);
void ForgetPictureControlName(HWND control);
