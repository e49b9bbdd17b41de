// The filter dialog: every sender of the filter list with its setting for
// the account whose page the account dialog shows (current_account).
#pragma once

#include <windows.h>

// Run modally from the account dialog with the template IDD_FILTER, after
// current_account and account_dialog are set; always ends with 1.
INT_PTR CALLBACK FilterDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Fills the list box from the filter list; the index of the last item
// added, or -1 when none was.
int FillFilterList(HWND dialog);
// Writes every item's setting into its entry's byte for current_account.
void StoreFilterList(HWND dialog);
// Gives every item the prefix of the chosen order, so the list re-sorts.
void ResortFilterList(HWND dialog, int sorted);
