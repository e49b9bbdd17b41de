// The quick filter: one sender's setting for one account, chosen from the
// tray menu with a right click on the sender's message item.
#pragma once

#include <windows.h>

#include "core/state.h"

// Opens the quick filter for the slot's sender and account, and stores the
// choice when it changed the setting. Nothing opens for a sender that has no
// entry in the filter list.
void QuickFilter(MessageSlot *slot);

INT_PTR CALLBACK QuickFilterDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// A right click on a message item of the open menu ends the menu and marks
// its slot; OpenPendingQuickFilter, called once the menu has returned, opens
// the quick filter for it (1 when one was marked).
//
// The message window's WM_RBUTTONDOWN: for hover_slot when the pointer is on
// its item; FALSE (not handled) otherwise.
INT_PTR QuickFilterForHoveredItem(void);
// While a tray menu is tracked (WM_ENTERMENULOOP to WM_EXITMENULOOP): the
// menu loop keeps the right button from the message window and Wine sends
// no WM_MENURBUTTONUP, so a message filter hook watches for it.
void StartQuickFilterWatch(void);
void StopQuickFilterWatch(void);
// The message window's WM_MENURBUTTONUP (item position, menu): for a message
// item; FALSE for any other item.
INT_PTR QuickFilterForMenuItem(HMENU menu, UINT position);
int OpenPendingQuickFilter(void);
