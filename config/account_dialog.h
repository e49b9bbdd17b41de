// The account setup dialog: the five accounts on tabs, the start-with-Windows
// box, the filter dialog and the maker's pages.
#pragma once

#include <windows.h>

#include "config/account_test.h"
#include "core/state.h"

// What one run of the dialog works on, handed to it through DialogBoxParam's
// parameter and kept in the window's DWLP_USER.
struct AccountDialogContext {
    // The accounts as the dialog edits them, copied when it opens; OK writes
    // them back through the settings store, any other ending drops them.
    Account accounts[MAX_ACCOUNTS];
    // Their sign-ins in memory, copied when it opens; a sign-in or a test's
    // renewal changes them. The OK's reload forgets the window thread's.
    SignInState sign_ins[MAX_ACCOUNTS];
    int32_t current_account;      // the page shown; the filter dialog's account
    const AccountTestCalls *test; // the program's account test
    // The account test the dialog waits for (0: none), the account it tests
    // and who that account was signed in as when the test began.
    uint32_t pending_test;
    int32_t pending_test_account;
    int32_t pending_test_sign_in;
    char pending_test_address[ADDRESS_SIZE];
    // Loaded when the dialog opens, released when it is destroyed.
    HBITMAP open_file_bitmap;
    HBITMAP setup_logo_bitmap;
    // The tab page's own colour, for the labels drawn on it.
    HBRUSH page_brush;
    COLORREF page_colour;
};

// Runs the dialog modally, owned by message_window, with the program's
// account test; 1 after OK, Help, the logo or the title-bar close, -1 after
// Cancel or when it cannot be created. OK saves the settings and loads them
// again; every other ending leaves them as they were. An account the
// settings did not load as complete, and that has no encrypted choice, is
// offered with TLS.
INT_PTR OpenAccountDialog(const AccountTestCalls *test);

INT_PTR CALLBACK AccountDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// The context of an open account dialog.
AccountDialogContext *AccountDialogContextOf(HWND dialog);
// The file-open chooser with filter (pairs of texts ended by an empty one):
// 1 with the chosen path in path (UTF-8, at most size-1 bytes), else 0 with
// the empty text.
int ChooseFile(HWND owner, const wchar_t *filter, char *path, size_t size);
