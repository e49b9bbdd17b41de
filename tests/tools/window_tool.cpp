// A stand-in mail program for the launch tests: it notes its start, waits a
// little as real programs do before their first window, then opens one
// titled window and ends when it is closed. Its settings come from the
// environment, since the program is started without arguments:
//   QUORVEL_TOOL_TITLE  the window title
//   QUORVEL_TOOL_DELAY  milliseconds before the window opens (default 500)
//   QUORVEL_TOOL_LOG    a file that gets one line per start
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static LRESULT CALLBACK ToolWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE module, HINSTANCE, LPSTR, int show_state)
{
    char title[80] = "Quorvel test mail program";
    char delay[16] = "500";
    char log[MAX_PATH] = "";
    GetEnvironmentVariableA("QUORVEL_TOOL_TITLE", title, sizeof title);
    GetEnvironmentVariableA("QUORVEL_TOOL_DELAY", delay, sizeof delay);
    if (GetEnvironmentVariableA("QUORVEL_TOOL_LOG", log, sizeof log) && log[0]) {
        FILE *file = fopen(log, "a");
        if (file) {
            fprintf(file, "started %lu\n", GetCurrentProcessId());
            fclose(file);
        }
    }
    Sleep((DWORD)atoi(delay));

    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = ToolWndProc;
    window_class.hInstance = module;
    window_class.hCursor = LoadCursorA(0, (LPCSTR)IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszClassName = "QuorvelWindowTool";
    RegisterClassA(&window_class);
    HWND window = CreateWindowExA(0, "QuorvelWindowTool", title, WS_OVERLAPPEDWINDOW, 100, 100,
                                  300, 200, 0, 0, module, 0);
    if (!window)
        return 1;
    ShowWindow(window, show_state);

    MSG message;
    while (GetMessageA(&message, 0, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
