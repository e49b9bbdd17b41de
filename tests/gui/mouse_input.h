// Real mouse and key input, for the GUI tests and the demo's probe alike.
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

// A click as a user makes it: move, press, release.
inline void ClickAt(int x, int y, bool right = false)
{
    MouseAt(x, y);
    MouseAt(x, y, right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
    MouseAt(x, y, right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
}

// A left click on the window's middle.
inline void ClickWindow(HWND window)
{
    RECT frame;
    GetWindowRect(window, &frame);
    ClickAt((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2);
}

// A real key press and release, with Shift held around it when asked, from
// a thread that does not serve the window the keys go to (a menu's own loop
// takes them there).
inline void TypeKey(WORD key, bool shift = false)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    if (shift) {
        input.ki.wVk = VK_SHIFT;
        SendInput(1, &input, sizeof input);
        Sleep(40);
    }
    input.ki.wVk = key;
    input.ki.dwFlags = 0;
    SendInput(1, &input, sizeof input);
    Sleep(60);
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
    if (shift) {
        Sleep(40);
        input.ki.wVk = VK_SHIFT;
        SendInput(1, &input, sizeof input);
    }
    // A person presses a few keys a second.
    Sleep(150);
}

// Where the virtual desktop's task bar shows the program's icon.
const int TRAY_ICON_X = 1013, TRAY_ICON_Y = 757;
