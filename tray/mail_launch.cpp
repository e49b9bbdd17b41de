#include <windows.h>
#include <shellapi.h>

#include "tray/message_commands.h"
#include "core/state.h"
#include "core/wide_text.h"
#include "tray/mail_launch.h"

enum {
    TITLE_BUFFER_SIZE = 80,
    WINDOW_LIST_SIZE = 200,
    // The shell returns before the started program has opened its window;
    // waiting until it is ready for input lets the window be found, and the
    // bound keeps a program that never gets there from holding up the tray.
    READY_WAIT_MS = 5000
};

static int HasTitle(HWND window)
{
    char title[TITLE_BUFFER_SIZE];
    return GetWindowTextA(window, title, sizeof title) > 0;
}

// The titled windows there were before a launch, so that the started
// program's new one can be told from them; one launch at a time, on the
// window thread.
static uint32_t window_count;
static HWND window_list[WINDOW_LIST_SIZE];

BOOL CALLBACK CollectWindows(HWND window, LPARAM)
{
    if (window_count < WINDOW_LIST_SIZE && HasTitle(window))
        window_list[window_count++] = window;
    return TRUE;
}

// The started program's process, when the shell gave it; 0 takes any.
static DWORD started_process;

// Every GUI thread owns hidden titled windows (the input method's among
// them), and a program may open owned tool windows first: only a visible,
// unowned window of the started program can be brought forward later.
static int IsMainWindowCandidate(HWND window)
{
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) || !HasTitle(window))
        return 0;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return !started_process || process == started_process;
}

BOOL CALLBACK FindNewWindow(HWND window, LPARAM account_index)
{
    if (!IsMainWindowCandidate(window))
        return TRUE;
    for (uint32_t i = 0; i < window_count; i++)
        if (window_list[i] == window)
            return TRUE;
    tray_model->account_runtime[account_index].program_window = window;
    return FALSE;
}

void LaunchMailProgram(UINT command)
{
    int slot = SlotOfCommand(command);
    if (slot == NO_SLOT)
        return;
    int index = message_table[slot].account;
    if (index < 0 || index >= MAX_ACCOUNTS)
        return;
    const Account *account = &settings->accounts[index];
    if (account->mail_program[0] == '\0' || account->mail_program[0] == ' ')
        return;

    AccountRuntime *runtime = &tray_model->account_runtime[index];
    if (runtime->program_window) {
        if (IsWindow(runtime->program_window)) {
            ShowWindow(runtime->program_window, SW_SHOWNORMAL);
            SetForegroundWindow(runtime->program_window);
            return;
        }
        runtime->program_window = 0;
    }

    window_count = 0;
    EnumWindows(CollectWindows, 0);

    // The user's command is the file to open, never part of a command line;
    // wide, so that a folder name outside the ANSI code page is kept.
    wchar_t program[PROGRAM_SIZE];
    WidenText(account->mail_program, CP_UTF8, program, COUNTOF(program));
    SHELLEXECUTEINFOW start = {};
    start.cbSize = sizeof start;
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    start.hwnd = message_window;
    start.lpFile = program;
    start.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&start);
    started_process = 0;
    if (start.hProcess) {
        WaitForInputIdle(start.hProcess, READY_WAIT_MS);
        started_process = GetProcessId(start.hProcess);
    }

    EnumWindows(FindNewWindow, index);
    started_process = 0;
    if (start.hProcess)
        CloseHandle(start.hProcess);
}
