#include <windows.h>

#include "app/frame.h"
#include "app/single_instance.h"

int WINAPI WinMain(HINSTANCE module, HINSTANCE, LPSTR, int show_state)
{
    if (AnotherCopyRunning(PROGRAM_MUTEX_NAME, OLDER_PROGRAM_MUTEX_NAME))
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
