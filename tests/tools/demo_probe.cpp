// The demo's eyes and hands on the running program: it waits, with a bound,
// for what a person would see, and points and clicks with real input.
//
//   demo_probe first-check SECONDS PREFIX   the icon is there and its tooltip
//                                           says the first check ended with
//                                           a text that begins with PREFIX
//   demo_probe open-menu SECONDS            a click on the icon opens the menu
//   demo_probe point-first-sender SECONDS   the pointer on the first sender's
//                                           item shows the tip beside the menu
//
// Each prints what it saw and exits 0, or says what was not reached and exits 1.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/state.h"
#include "gui/mouse_input.h"
#include "gui/tray_presence.h"
#include "res/resource.h"
#include "tools/demo_probe_shared.h"

namespace {

const char SLEEPING_TIP[] = "Sleeping..";   // the tooltip until the first check ends

DWORD deadline;

bool TimeLeft()
{
    return (LONG)(deadline - GetTickCount()) > 0;
}

// The program has handled what it was sent, drawing included, before a
// screenshot is taken.
void WaitForProgramIdle(DWORD process)
{
    HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process);
    if (handle) {
        WaitForInputIdle(handle, 2000);
        CloseHandle(handle);
    }
}

int Fail(const char *what)
{
    fprintf(stderr, "demo_probe: %s\n", what);
    return 1;
}

struct Search {
    DWORD process;
    const char *class_name;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    Search *search = (Search *)parameter;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    if ((!search->process || process == search->process) && strcmp(name, search->class_name) == 0 &&
        IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND VisibleWindow(DWORD process, const char *class_name)
{
    Search search = {process, class_name, 0};
    EnumWindows(MatchWindow, (LPARAM)&search);
    return search.found;
}

// The program's tip window: its own dialog with the tip's text control.
BOOL CALLBACK MatchTipWindow(HWND window, LPARAM parameter)
{
    Search *search = (Search *)parameter;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process && GetDlgItem(window, IDC_MESSAGE_TEXT)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

DWORD ProgramProcess()
{
    HWND main = FindWindowA("Quorvel", "Quorvel");
    DWORD process = 0;
    if (main)
        GetWindowThreadProcessId(main, &process);
    return process;
}

// Names and subjects may be in any script: printed as UTF-8.
void ToUtf8(const WCHAR *text, char *out, int size)
{
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, 0, 0))
        out[0] = '\0';
    for (char *c = out; *c; c++)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
}

// Where the icon is. Wine 8 answers E_NOTIMPL to Shell_NotifyIconGetRect;
// its task bar then draws the icons from its right end, one small icon and a
// 2-pixel border each side apart, and ours is the only one.
bool IconCentre(HWND tip_window, POINT *centre)
{
    NOTIFYICONIDENTIFIER identifier = {};
    identifier.cbSize = sizeof identifier;
    identifier.hWnd = tip_window;
    identifier.uID = 0;
    RECT place;
    if (Shell_NotifyIconGetRect(&identifier, &place) == S_OK) {
        centre->x = (place.left + place.right) / 2;
        centre->y = (place.top + place.bottom) / 2;
        return true;
    }
    HWND task_bar = FindWindowA("Shell_TrayWnd", 0);
    if (!task_bar || !GetWindowRect(task_bar, &place))
        return false;
    int icon_width = GetSystemMetrics(SM_CXSMICON) + 4;
    centre->x = place.right - icon_width / 2;
    centre->y = (place.top + place.bottom) / 2;
    return true;
}

// The program's tip window and icon, waited for.
HWND WaitForIcon(DWORD *process, POINT *centre)
{
    while (TimeLeft()) {
        *process = ProgramProcess();
        Search search = {*process, 0, 0};
        if (*process)
            EnumWindows(MatchTipWindow, (LPARAM)&search);
        if (search.found && TrayIconExists(search.found) && IconCentre(search.found, centre))
            return search.found;
        Sleep(100);
    }
    return 0;
}

// Points at the icon until the shell's tooltip shows, and reads it.
bool ReadIconTooltip(POINT centre, char *text, int size)
{
    MouseAt(centre.x, centre.y);
    DWORD shown_by = GetTickCount() + 3000;
    while (TimeLeft() && (LONG)(shown_by - GetTickCount()) > 0) {
        // GetWindowText does not ask another process's window for its text.
        HWND tooltip = VisibleWindow(0, "tooltips_class32");
        DWORD_PTR length = 0;
        if (tooltip && SendMessageTimeoutA(tooltip, WM_GETTEXT, (WPARAM)size, (LPARAM)text, SMTO_BLOCK, 1000,
                                           &length) && length > 0)
            return true;
        Sleep(50);
    }
    // Away and back: a tooltip shows again only for a new hover.
    MouseAt(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
    Sleep(300);
    return false;
}

int FirstCheck(const char *prefix)
{
    DWORD process;
    POINT centre;
    if (!WaitForIcon(&process, &centre))
        return Fail("the program's tray icon did not appear");
    printf("icon at %ld,%ld\n", centre.x, centre.y);
    char text[128] = "";
    while (TimeLeft()) {
        if (!ReadIconTooltip(centre, text, sizeof text))
            continue;
        if (strcmp(text, SLEEPING_TIP) == 0) {
            MouseAt(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
            Sleep(500);
            continue;
        }
        printf("tooltip \"%s\"\n", text);
        if (strncmp(text, prefix, strlen(prefix)) != 0)
            return Fail("the first check ended otherwise than expected");
        return 0;
    }
    if (text[0])
        fprintf(stderr, "demo_probe: the tooltip still says \"%s\"\n", text);
    return Fail("the first check did not end in time (no tooltip with its result)");
}

int OpenMenu()
{
    DWORD process;
    POINT centre;
    if (!WaitForIcon(&process, &centre))
        return Fail("the program's tray icon did not appear");
    MouseAt(centre.x, centre.y);
    Sleep(100);
    MouseAt(centre.x, centre.y, MOUSEEVENTF_LEFTDOWN);
    MouseAt(centre.x, centre.y, MOUSEEVENTF_LEFTUP);
    while (TimeLeft()) {
        HWND menu = VisibleWindow(process, "#32768");
        RECT place;
        if (menu && GetWindowRect(menu, &place)) {
            WaitForProgramIdle(process);
            printf("menu at %ld,%ld-%ld,%ld\n", place.left, place.top, place.right, place.bottom);
            return 0;
        }
        Sleep(50);
    }
    return Fail("the menu did not open after a click on the icon");
}

// The open menu's items, measured inside the program by the hook.
bool MeasureMenu(HWND menu, DemoProbeItems *items)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(0, path, sizeof path);
    char *slash = strrchr(path, '\\');
    if (!length || !slash || (size_t)(slash + 1 - path) + sizeof "demo_probe_hook.dll" > sizeof path)
        return false;
    memcpy(slash + 1, "demo_probe_hook.dll", sizeof "demo_probe_hook.dll");
    HMODULE hook_module = LoadLibraryA(path);
    HOOKPROC hook_procedure = hook_module ? (HOOKPROC)(void *)GetProcAddress(hook_module, "DemoProbeHook") : 0;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, 0, PAGE_READWRITE, 0, sizeof *items,
                                        DEMO_PROBE_MAPPING);
    DemoProbeItems *shared =
        mapping ? (DemoProbeItems *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof *items) : 0;
    bool measured = false;
    if (hook_procedure && shared) {
        shared->count = -1;
        HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, hook_procedure, hook_module,
                                       GetWindowThreadProcessId(menu, 0));
        DWORD_PTR ignored;
        if (hook && SendMessageTimeoutA(menu, RegisterWindowMessageA(DEMO_PROBE_MESSAGE), 0, 0, SMTO_BLOCK,
                                        5000, &ignored)) {
            measured = shared->count >= 0;
            *items = *shared;
        }
        if (hook)
            UnhookWindowsHookEx(hook);
    }
    if (shared)
        UnmapViewOfFile(shared);
    if (mapping)
        CloseHandle(mapping);
    return measured;
}

int PointFirstSender()
{
    DWORD process = ProgramProcess();
    HWND menu = 0;
    while (TimeLeft() && !(menu = VisibleWindow(process, "#32768")))
        Sleep(50);
    if (!menu)
        return Fail("no open menu of the program");
    static DemoProbeItems items;
    if (!MeasureMenu(menu, &items))
        return Fail("the open menu's items could not be measured");
    const DemoProbeItem *sender = 0;
    for (int i = 0; i < items.count && !sender; i++)
        if (items.item[i].id >= FIRST_MESSAGE_COMMAND && items.item[i].id < FIRST_MESSAGE_COMMAND + MAX_MESSAGES)
            sender = &items.item[i];
    if (!sender)
        return Fail("the open menu lists no sender");
    const RECT *r = &sender->rect;
    char name[3 * ARRAYSIZE(sender->text)];
    ToUtf8(sender->text, name, sizeof name);
    printf("first sender \"%s\" at %ld,%ld-%ld,%ld\n", name, r->left, r->top, r->right, r->bottom);
    MouseAt((r->left + r->right) / 2, (r->top + r->bottom) / 2);

    Search search = {process, 0, 0};
    EnumWindows(MatchTipWindow, (LPARAM)&search);
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    while (TimeLeft() && search.found) {
        RECT place;
        WCHAR wide[256] = L"";
        char text[3 * 256];
        // Hidden, the tip waits beyond the screen's right edge.
        if (IsWindowVisible(search.found) && GetWindowRect(search.found, &place) && place.left < width &&
            place.top < height &&
            GetDlgItemTextW(search.found, IDC_MESSAGE_TEXT, wide, ARRAYSIZE(wide)) > 0) {
            ToUtf8(wide, text, sizeof text);
            WaitForProgramIdle(process);
            printf("tip at %ld,%ld-%ld,%ld \"%s\"\n", place.left, place.top, place.right, place.bottom, text);
            return 0;
        }
        Sleep(50);
    }
    return Fail("the tip did not show beside the first sender");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Fail("usage: demo_probe first-check|open-menu|point-first-sender SECONDS [PREFIX]");
    deadline = GetTickCount() + (DWORD)atoi(argv[2]) * 1000;
    if (strcmp(argv[1], "first-check") == 0 && argc == 4)
        return FirstCheck(argv[3]);
    if (strcmp(argv[1], "open-menu") == 0)
        return OpenMenu();
    if (strcmp(argv[1], "point-first-sender") == 0)
        return PointFirstSender();
    return Fail("unknown command");
}
