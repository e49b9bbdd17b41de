// The font of the controls that show senders and subjects.
#pragma once

#include <windows.h>

// Creates the font once; the controls keep the dialog's font when it fails.
void CreateMailTextFont(void);
void DeleteMailTextFont(void);
// Gives the control the mail text font at its window's scale, before its
// text is set or measured; the dialog manager then leaves it alone.
void UseMailTextFont(HWND control);
// The same at a scale its window is about to have (WM_DPICHANGED).
void UseMailTextFontAt(HWND control, unsigned dpi);
// The font at a DPI, kept to the end; the system's when it cannot be made.
HFONT MailTextFontAt(unsigned dpi);
