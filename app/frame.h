// The application frame: the windows, the start-up and the one way to end.
#pragma once

#include <windows.h>

ATOM RegisterMainClass(HINSTANCE module);
int CreateMainWindow(HINSTANCE module, int show_state);
void Initialize(void);
void Shutdown(void);

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK MessageWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Takes the message window, which doubles as the help tip, off the screen.
void HideTip(void);
