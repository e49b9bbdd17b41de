#include "gui/gui_driver.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string.h>

#include "config/startup_entry.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

void Pump(DWORD milliseconds)
{
    DWORD start = GetTickCount();
    do {
        PumpPending();
        Sleep(5);
    } while (GetTickCount() - start < milliseconds);
}

void PumpPending()
{
    MSG message;
    while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

namespace {

struct WindowSearch {
    DWORD process;
    const char *class_name;
    const char *title;
    int match;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter)
{
    WindowSearch *search = (WindowSearch *)parameter;
    if ((search->match & VISIBLE_ONLY) && !IsWindowVisible(window))
        return TRUE;
    if (search->process) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != search->process)
            return TRUE;
    }
    if (search->class_name) {
        char name[64] = "";
        GetClassNameA(window, name, sizeof name);
        if (strcmp(name, search->class_name) != 0)
            return TRUE;
    }
    if (search->title) {
        char text[256] = "";
        GetWindowTextA(window, text, sizeof text);
        bool same = search->match & TITLE_PREFIX
                        ? strncmp(text, search->title, strlen(search->title)) == 0
                        : strcmp(text, search->title) == 0;
        if (!same)
            return TRUE;
    }
    search->found.push_back(window);
    return TRUE;
}

}  // namespace

std::vector<HWND> FindWindows(DWORD process, const char *class_name, const char *title, int match)
{
    WindowSearch search = {process, class_name, title, match, {}};
    EnumWindows(CollectWindow, (LPARAM)&search);
    return search.found;
}

HWND FindFirstWindow(DWORD process, const char *class_name, const char *title, int match)
{
    std::vector<HWND> found = FindWindows(process, class_name, title, match);
    return found.empty() ? nullptr : found[0];
}

HWND WaitForWindow(DWORD process, const char *class_name, const char *title, int match,
                   DWORD limit_ms)
{
    HWND window = nullptr;
    Eventually([&] { return (window = FindFirstWindow(process, class_name, title, match)) != nullptr; },
               limit_ms);
    return window;
}

HWND OpenMenuWindow()
{
    return FindFirstWindow(0, "#32768", nullptr);
}

void MouseAt(int x, int y, DWORD buttons)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | buttons;
    SendInput(1, &input, sizeof input);
}

std::string RunValue(bool *found)
{
    return ReadUserText(RUN_KEY, RUN_VALUE, found);
}

void DeleteRunValue()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, RUN_VALUE);
        RegCloseKey(key);
    }
}

bool TrayIconExists(HWND message_window)
{
    NOTIFYICONDATAA record = {};
    record.cbSize = NOTIFYICONDATAA_V1_SIZE;
    record.hWnd = message_window;
    record.uID = 0;
    return Shell_NotifyIconA(NIM_MODIFY, &record) != FALSE;
}

HANDLE StartProgram(DWORD *process_id, const std::string &path)
{
    std::string program = path.empty() ? ProgramPath() : path;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(program.c_str(), 0, 0, 0, FALSE, 0, 0, 0, &startup, &started)) {
        ADD_FAILURE() << "cannot start " << program;
        return 0;
    }
    CloseHandle(started.hThread);
    if (process_id)
        *process_id = started.dwProcessId;
    return started.hProcess;
}

bool WaitForEnd(HANDLE process, DWORD limit_ms, DWORD *exit_code)
{
    if (WaitForSingleObject(process, limit_ms) != WAIT_OBJECT_0)
        return false;
    if (exit_code && !GetExitCodeProcess(process, exit_code))
        *exit_code = 99;
    return true;
}

HWND MainWindowOf(HANDLE process)
{
    return FindFirstWindow(GetProcessId(process), "Quorvel", "Quorvel", ANY_WINDOW);
}

void EndProgram(HANDLE process, HWND window, DWORD limit_ms)
{
    if (!process)
        return;
    if (window)
        PostMessageA(window, WM_CLOSE, 0, 0);
    if (!WaitForEnd(process, limit_ms))
        TerminateProcess(process, 1);
    CloseHandle(process);
}

void EndTrayProgram(HANDLE process)
{
    if (process)
        EndProgram(process, MainWindowOf(process));
}
