// New-mail notices, the Scroll Lock light and the new-mail sounds.
#pragma once

#include <windows.h>

enum { MAX_OPEN_NOTICES = 5 };

INT_PTR CALLBACK NoticeDlgProc(HWND notice, UINT message, WPARAM wparam, LPARAM lparam);
// A notice for each slot marked to notify, and the marks cleared. A message
// whose sender, date and subject an open notice already shows opens none; at
// most MAX_OPEN_NOTICES are open, and the newest then tells how many more
// VIP messages came than were shown.
void OpenNewMailNotices(void);
void BlinkKeyboardLight(void);
void StopKeyboardLight(void);
// One sound for the cycle's new mail, played while the thread goes on: the
// first account with new mail whose own wave file can play gives it, else
// the system's new-mail sound, or nothing when the user's sound scheme has
// none for new mail.
void PlayNewMailSounds(void);
