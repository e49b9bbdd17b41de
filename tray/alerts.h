// New-mail notices, the Scroll Lock light and the new-mail sounds.
#pragma once

#include <windows.h>

INT_PTR CALLBACK NoticeDlgProc(HWND notice, UINT message, WPARAM wparam, LPARAM lparam);
void BlinkKeyboardLight(void);
void StopKeyboardLight(void);
void PlayNewMailSounds(void);
