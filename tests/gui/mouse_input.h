// Real mouse input, for the GUI tests and the demo's probe alike.
#pragma once

#include <windows.h>

// Real mouse input at a point of the screen: a move, with the buttons' flags
// (MOUSEEVENTF_RIGHTDOWN...) when given.
inline void MouseAt(int x, int y, DWORD buttons = 0)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | buttons;
    SendInput(1, &input, sizeof input);
}
