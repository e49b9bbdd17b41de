// The font of the controls that show senders and subjects.
#pragma once

#include <windows.h>

// Creates the font once; the controls keep the dialog's font when it fails.
void CreateMailTextFont(void);
void DeleteMailTextFont(void);
// Gives the control the mail text font, before its text is set or measured.
void UseMailTextFont(HWND control);
