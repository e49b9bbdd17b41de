// The filter dialog: every sender of the filter list with its setting for
// the account whose page the account dialog shows.
#pragma once

#include <windows.h>

#include <stdint.h>

// What the dialog is opened for, handed to it through the dialog's
// parameter; it must outlast the dialog. Without one it is for account 1.
struct FilterDialogContext {
    int32_t account;          // whose settings the list shows and sets
    const char *user;         // that account's user name, for the caption
    HWND beside;              // the dialog opens over this window (the account dialog); may be 0
};

// Run modally from the account dialog with the template IDD_FILTER and a
// FilterDialogContext; always ends with 1.
INT_PTR CALLBACK FilterDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Fills the list box from the filter list; the index of the last item
// added, or -1 when none was.
int FillFilterList(HWND dialog);
// Writes every item's setting into its entry's byte for the dialog's account.
void StoreFilterList(HWND dialog);
// Gives every item the prefix of the chosen order, so the list re-sorts.
void ResortFilterList(HWND dialog, int sorted);
