// The demo's eyes and hands on the running program: it waits, with a bound,
// for what a person would see, and points and clicks with real input.
//
//   demo_probe first-check SECONDS PREFIX   the icon is there and its tooltip
//                                           says the first check ended with
//                                           a text that begins with PREFIX
//   demo_probe tooltip SECONDS PREFIX       the icon's tooltip comes to begin
//                                           with PREFIX (a later result)
//   demo_probe open-menu SECONDS            a click on the icon opens the menu
//   demo_probe point-first-sender SECONDS   the pointer on the first sender's
//                                           item shows the tip beside the menu
//   demo_probe open-account-setup SECONDS   a right click on the icon and a click
//                                           on Account Setup open the dialog
//   demo_probe window SECONDS TITLE         the program's window whose title
//                                           begins so is shown and drawn; prints
//                                           where
//   demo_probe click SECONDS TITLE ID       a click on the window's control ID
//   demo_probe choose SECONDS TITLE ID N    a click that drops the list ID down and
//                                           one on its entry N (0 the first)
//   demo_probe drop SECONDS TITLE ID        a click that drops the list ID down;
//                                           prints where the dropped list is
//   demo_probe text SECONDS TITLE ID PREFIX the control ID's text begins with
//                                           PREFIX; prints it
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

int WaitForTooltip(const char *prefix)
{
    DWORD process;
    POINT centre;
    if (!WaitForIcon(&process, &centre))
        return Fail("the program's tray icon did not appear");
    char text[128] = "";
    while (TimeLeft()) {
        if (ReadIconTooltip(centre, text, sizeof text)) {
            if (strncmp(text, prefix, strlen(prefix)) == 0) {
                printf("tooltip \"%s\"\n", text);
                return 0;
            }
            // Away and back, for a tooltip with the text of now.
            MouseAt(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
            Sleep(500);
        }
    }
    if (text[0])
        fprintf(stderr, "demo_probe: the tooltip still says \"%s\"\n", text);
    return Fail("the tooltip did not come to say what was awaited");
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

struct TitleSearch {
    DWORD process;
    const char *title;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM parameter)
{
    TitleSearch *search = (TitleSearch *)parameter;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char text[256] = "";
    GetWindowTextA(window, text, sizeof text);
    if (process == search->process && IsWindowVisible(window) &&
        strncmp(text, search->title, strlen(search->title)) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The program's visible top-level window whose title begins with title
// (the filter's names its account), waited for.
HWND WaitForTitledWindow(const char *title)
{
    while (TimeLeft()) {
        TitleSearch search = {ProgramProcess(), title, 0};
        if (search.process)
            EnumWindows(MatchTitle, (LPARAM)&search);
        if (search.found) {
            WaitForProgramIdle(search.process);
            return search.found;
        }
        Sleep(50);
    }
    return 0;
}

void PrintPlace(const char *what, HWND window)
{
    RECT place;
    GetWindowRect(window, &place);
    printf("%s at %ld,%ld-%ld,%ld\n", what, place.left, place.top, place.right, place.bottom);
}

int ShowWindowPlace(const char *title)
{
    HWND window = WaitForTitledWindow(title);
    if (!window)
        return Fail("the window did not show");
    PrintPlace("window", window);
    return 0;
}

int OpenAccountSetup()
{
    DWORD process;
    POINT centre;
    if (!WaitForIcon(&process, &centre))
        return Fail("the program's tray icon did not appear");
    ClickAt(centre.x, centre.y, true);
    HWND menu = 0;
    while (TimeLeft() && !(menu = VisibleWindow(process, "#32768")))
        Sleep(50);
    if (!menu)
        return Fail("the right menu did not open after a right click on the icon");
    WaitForProgramIdle(process);
    static DemoProbeItems items;
    if (!MeasureMenu(menu, &items))
        return Fail("the open menu's items could not be measured");
    for (int i = 0; i < items.count; i++) {
        if (items.item[i].id != IDM_ACCOUNT_SETUP)
            continue;
        const RECT *r = &items.item[i].rect;
        ClickAt((r->left + r->right) / 2, (r->top + r->bottom) / 2);
        return ShowWindowPlace("Account Property");
    }
    return Fail("the right menu has no Account Setup");
}

HWND WaitForControl(const char *title, int id)
{
    HWND window = WaitForTitledWindow(title);
    HWND control = window ? GetDlgItem(window, id) : 0;
    if (!control)
        Fail("no such window or control");
    return control;
}

int ClickControl(const char *title, int id)
{
    HWND control = WaitForControl(title, id);
    if (!control)
        return 1;
    ClickWindow(control);
    WaitForProgramIdle(ProgramProcess());
    return 0;
}

// The list a click on a drop-down list opened, waited for.
HWND DropList(const char *title, int id)
{
    HWND control = WaitForControl(title, id);
    if (!control)
        return 0;
    ClickWindow(control);
    HWND list = 0;
    while (TimeLeft() && !(list = VisibleWindow(ProgramProcess(), "ComboLBox")))
        Sleep(50);
    if (list)
        WaitForProgramIdle(ProgramProcess());
    return list;
}

int ShowDroppedList(const char *title, int id)
{
    HWND list = DropList(title, id);
    if (!list)
        return Fail("the list did not drop down");
    PrintPlace("list", list);
    return 0;
}

int ChooseEntry(const char *title, int id, int entry)
{
    HWND list = DropList(title, id);
    if (!list)
        return Fail("the list did not drop down");
    LRESULT height = SendMessageA(WaitForControl(title, id), CB_GETITEMHEIGHT, 0, 0);
    RECT place;
    GetWindowRect(list, &place);
    if (height <= 0)
        return Fail("the list's entries could not be measured");
    ClickAt((place.left + place.right) / 2, place.top + 1 + (int)height * entry + (int)height / 2);
    while (TimeLeft() && IsWindowVisible(list))
        Sleep(50);
    WaitForProgramIdle(ProgramProcess());
    return IsWindowVisible(list) ? Fail("the list stayed open") : 0;
}

int WaitForText(const char *title, int id, const char *prefix)
{
    HWND control = WaitForControl(title, id);
    if (!control)
        return 1;
    // GetWindowText does not ask another process's window for its text.
    char text[256] = "";
    while (TimeLeft()) {
        DWORD_PTR length = 0;
        if (SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_BLOCK, 1000, &length) &&
            length > 0 && strncmp(text, prefix, strlen(prefix)) == 0) {
            WaitForProgramIdle(ProgramProcess());
            printf("text \"%s\"\n", text);
            return 0;
        }
        Sleep(100);
    }
    fprintf(stderr, "demo_probe: the text is \"%s\"\n", text);
    return Fail("the control's text did not come");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Fail("usage: demo_probe COMMAND SECONDS [ARGUMENTS] (see its source)");
    deadline = GetTickCount() + (DWORD)atoi(argv[2]) * 1000;
    if (strcmp(argv[1], "first-check") == 0 && argc == 4)
        return FirstCheck(argv[3]);
    if (strcmp(argv[1], "tooltip") == 0 && argc == 4)
        return WaitForTooltip(argv[3]);
    if (strcmp(argv[1], "open-menu") == 0)
        return OpenMenu();
    if (strcmp(argv[1], "point-first-sender") == 0)
        return PointFirstSender();
    if (strcmp(argv[1], "open-account-setup") == 0)
        return OpenAccountSetup();
    if (strcmp(argv[1], "window") == 0 && argc == 4)
        return ShowWindowPlace(argv[3]);
    if (strcmp(argv[1], "click") == 0 && argc == 5)
        return ClickControl(argv[3], atoi(argv[4]));
    if (strcmp(argv[1], "drop") == 0 && argc == 5)
        return ShowDroppedList(argv[3], atoi(argv[4]));
    if (strcmp(argv[1], "text") == 0 && argc == 6)
        return WaitForText(argv[3], atoi(argv[4]), argv[5]);
    if (strcmp(argv[1], "choose") == 0 && argc == 6)
        return ChooseEntry(argv[3], atoi(argv[4]), atoi(argv[5]));
    return Fail("unknown command");
}
