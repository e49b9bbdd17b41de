// The account setup dialog: the five accounts on tabs, the start-with-Windows
// box, the filter dialog and the maker's pages.
#pragma once

#include <windows.h>

// Runs the dialog modally, owned by message_window; 1 after OK, Help, the
// logo or the title-bar close, -1 after Cancel or when it cannot be created.
// The settings are reloaded from the registry whenever it ends. An account
// the settings did not load as complete, and that has no encrypted choice,
// is offered with TLS.
INT_PTR OpenAccountDialog(void);

INT_PTR CALLBACK AccountDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
// The account of the selected tab into the fields, and back.
void ShowAccountPage(HWND dialog);
void ReadAccountPage(HWND dialog);
// The file-open chooser with filter (pairs of texts ended by an empty one):
// 1 with the chosen path in path (UTF-8, at most size-1 bytes), else 0 with
// the empty text.
int ChooseFile(HWND owner, const wchar_t *filter, char *path, size_t size);
