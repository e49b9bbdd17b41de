#include <windows.h>

#include "core/frame.h"

int WINAPI WinMain(HINSTANCE module, HINSTANCE, LPSTR, int show_state)
{
    // The mutex is held, never released, until the process ends.
    HANDLE single = CreateMutexA(0, TRUE, "MyGgMutex");
    if (single && GetLastError() == ERROR_ALREADY_EXISTS)
        return 0;
    if (!RegisterMainClass(module))
        return 0;
    if (!CreateMainWindow(module, show_state))
        return 0;
    Initialize();

    MSG message;
    while (GetMessageA(&message, 0, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}
