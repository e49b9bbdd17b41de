// A stand-in mail program for the launch tests: it notes its start, waits a
// little as real programs do before their first window, then opens one
// titled window and ends when it is closed. Its settings come from the
// environment, since the program is started without arguments:
//   QUORVEL_TOOL_TITLE  the window title
//   QUORVEL_TOOL_DELAY  milliseconds before the window opens (default 500)
//   QUORVEL_TOOL_LOG    a file that gets one line per start
//   QUORVEL_TOOL_DECOYS when "1", windows a tray must not take for the main
//                       one come first and lie above it: a hidden titled
//                       window (as every GUI thread on Windows owns), another
//                       process's titled window, and an owned titled window
//   QUORVEL_TOOL_TOPMOST when "1", the window is top-most (the decoy process)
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
    char decoys[4] = "", topmost[4] = "";
    GetEnvironmentVariableA("QUORVEL_TOOL_DECOYS", decoys, sizeof decoys);
    GetEnvironmentVariableA("QUORVEL_TOOL_TOPMOST", topmost, sizeof topmost);
    PROCESS_INFORMATION other = {};
    if (decoys[0] == '1') {
        CreateWindowExA(WS_EX_TOPMOST, "QuorvelWindowTool", "Quorvel hidden decoy", WS_POPUP, 0, 0,
                        10, 10, 0, 0, module, 0);
        char path[MAX_PATH];
        GetModuleFileNameA(0, path, sizeof path);
        SetEnvironmentVariableA("QUORVEL_TOOL_DECOYS", 0);
        SetEnvironmentVariableA("QUORVEL_TOOL_LOG", 0);
        SetEnvironmentVariableA("QUORVEL_TOOL_TOPMOST", "1");
        SetEnvironmentVariableA("QUORVEL_TOOL_DELAY", "0");
        SetEnvironmentVariableA("QUORVEL_TOOL_TITLE", "Quorvel other process decoy");
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        if (CreateProcessA(path, 0, 0, 0, FALSE, 0, 0, 0, &startup, &other)) {
            CloseHandle(other.hThread);
            // Not WaitForInputIdle: its message wait would report this
            // process idle to the tray before the main window exists.
            for (int round = 0; round < 250 && !FindWindowA(0, "Quorvel other process decoy"); round++)
                Sleep(20);
        }
    }
    HWND window = CreateWindowExA(topmost[0] == '1' ? WS_EX_TOPMOST : 0, "QuorvelWindowTool", title,
                                  WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, 0, 0, module, 0);
    if (!window)
        return 1;
    ShowWindow(window, show_state);
    if (decoys[0] == '1') {
        HWND owned = CreateWindowExA(WS_EX_TOPMOST, "QuorvelWindowTool", "Quorvel owned decoy",
                                     WS_POPUP | WS_CAPTION, 150, 150, 120, 60, window, 0, module, 0);
        ShowWindow(owned, SW_SHOWNOACTIVATE);
    }

    MSG message;
    while (GetMessageA(&message, 0, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (other.hProcess) {
        TerminateProcess(other.hProcess, 0);
        CloseHandle(other.hProcess);
    }
    return 0;
}
