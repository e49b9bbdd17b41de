#include "gui/gui_driver.h"

#include <shellapi.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "app/account_setup.h"
#include "config/account_dialog.h"
#include "config/startup_entry.h"
#include "core/state.h"
#include "gui/mouse_input.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

void Pump(DWORD milliseconds)
{
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 ms. Testing at the end serves messages once even for 0 milliseconds.
    DWORD start = GetTickCount();
    do {
        PumpPending();
        Sleep(5);
    } while (GetTickCount() - start < milliseconds);
}

void PumpPending()
{
    MSG message;
    // A null window takes messages of every window of this thread and also those with no window,
    // which is how the timers made with SetTimer(0, ...) get to run.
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

// A window is kept only when it passes every filter that is set. Each path returns TRUE, since
// FALSE would stop the enumeration at the first mismatch.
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
        // With TITLE_PREFIX only the length of the wanted title is compared, so "Quor" finds
        // "Quorvel"; without it the two must be equal.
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
    // The lambda assigns the outer variable, so the last search's result, null on a timeout, is
    // what gets returned. Eventually sleeps without serving messages, so this suits windows that
    // another thread or process brings up.
    Eventually([&] { return (window = FindFirstWindow(process, class_name, title, match)) != nullptr; },
               limit_ms);
    return window;
}

HWND OpenMenuWindow()
{
    // "#32768" is the system's window class for menus.
    return FindFirstWindow(0, "#32768", nullptr);
}

std::string ControlText(HWND dialog, int id)
{
    char text[512] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

void ChooseByLetter(HWND dialog, int id, char letter)
{
    HWND list = GetDlgItem(dialog, id);
    SetFocus(list);
    // The cast through unsigned char keeps a letter above 127 from being sign-extended: 0xE4 would
    // otherwise arrive as a huge value. Being sent, not posted, the choice is made before this
    // returns.
    SendMessageA(list, WM_CHAR, (WPARAM)(unsigned char)letter, 1);
}

bool ChooseWithKeys(HWND dialog, int id, char letter)
{
    HWND list = GetDlgItem(dialog, id);
    // A click soon after the last one on the same spot would be a double
    // click, which the list takes otherwise.
    Pump(GetDoubleClickTime() + 100);
    ClickWindow(list);
    if (!PumpUntil([&] { return SendMessageA(list, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 10000))
        return false;
    TypeKey((WORD)letter);
    TypeKey(VK_RETURN);
    return PumpUntil([&] {
        return SendMessageA(list, CB_GETDROPPEDSTATE, 0, 0) == 0 && ChosenText(dialog, id)[0] == letter;
    }, 10000);
}

bool ClickAccountTab(HWND dialog, int index)
{
    HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
    RECT place;
    if (!SendMessageA(tabs, TCM_GETITEMRECT, index, (LPARAM)&place))
        return false;
    MapWindowPoints(tabs, 0, (POINT *)&place, 2);
    ClickAt((place.left + place.right) / 2, (place.top + place.bottom) / 2);
    return PumpUntil([&] { return SendMessageA(tabs, TCM_GETCURSEL, 0, 0) == index; }, 10000);
}

std::string ListEntryText(HWND list, LRESULT index)
{
    // The length leaves out the terminating zero, so "Red" gives 3 and a buffer of 4, cut back to
    // the 3 bytes copied. A bad index gives CB_ERR, which is negative.
    LRESULT length = SendMessageA(list, CB_GETLBTEXTLEN, index, 0);
    if (length < 0)
        return "";
    std::string text((size_t)length + 1, '\0');
    LRESULT copied = SendMessageA(list, CB_GETLBTEXT, index, (LPARAM)&text[0]);
    text.resize(copied < 0 ? 0 : (size_t)copied);
    return text;
}

std::string ChosenText(HWND dialog, int id)
{
    LRESULT choice = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    if (choice < 0)
        return "(none selected)";
    return ListEntryText(GetDlgItem(dialog, id), choice);
}

VOID CALLBACK AbandonAccountDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(0, timer);
    if (account_dialog && IsWindow(account_dialog))
        EndDialog(account_dialog, 99);
}

namespace {

// A timer procedure gets no argument of the caller's, so the script and its limit are passed in
// these variables.
std::function<void(HWND)> account_script;
DWORD account_limit_ms;
UINT_PTR account_runner, account_abandon;

// Starts once the dialog is on the screen, so that it can be clicked.
VOID CALLBACK RunAccountScript(HWND, UINT, UINT_PTR, DWORD)
{
    if (!account_dialog || !IsWindowVisible(account_dialog))
        return;
    KillTimer(0, account_runner);
    account_runner = 0;
    account_abandon = SetTimer(0, 0, account_limit_ms, AbandonAccountDialog);
    account_script(account_dialog);
    KillTimer(0, account_abandon);
    account_abandon = SetTimer(0, 0, 1000, AbandonAccountDialog);
}

}  // namespace

INT_PTR RunAccountDialog(std::function<void(HWND)> script, DWORD limit_ms)
{
    account_script = script;
    account_limit_ms = limit_ms;
    account_abandon = 0;
    account_runner = SetTimer(0, 0, 10, RunAccountScript);
    INT_PTR result = OpenAccountSetup();
    KillTimer(0, account_runner);
    KillTimer(0, account_abandon);
    account_runner = account_abandon = 0;
    return result;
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

namespace {

const char MARK_PAGE[] = "http://mark.quorvel.test/";
std::string page_log;
std::string saved_handlers[2];
// How many records from the start of the log were already handed out. The log is read whole each
// time, and this index marks where the new ones begin.
size_t pages_taken;

std::string HandlerKey(int k)
{
    return std::string("Software\\Classes\\") + (k ? "https" : "http") + "\\shell\\open\\command";
}

std::vector<OpenedPage> ReadPages()
{
    std::vector<OpenedPage> pages;
    std::string text = ReadWholeFile(page_log);
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        size_t first = line.find('\t'), second = line.find('\t', first + 1),
               third = line.find('\t', second + 1);
        if (third == std::string::npos)
            continue;
        pages.push_back({line.substr(0, first), atoi(line.c_str() + first + 1),
                         atoi(line.c_str() + second + 1), line.substr(third + 1)});
    }
    return pages;
}

}  // namespace

void StartRecordingPages()
{
    std::string folder = TestProgramFolder();
    page_log = folder + "\\opened-urls.txt";
    DeleteFileA(page_log.c_str());
    pages_taken = 0;
    // A process copies its parent's environment when it is created, so programs started before
    // this do not have the variable.
    SetEnvironmentVariableA("QUORVEL_URL_LOG", page_log.c_str());
    std::string command = "\"" + folder + "\\url_recorder.exe\" \"%1\"";
    for (int k = 0; k < 2; k++) {
        char saved[MAX_PATH] = "";
        DWORD size = sizeof saved;
        // The old command is saved before the next call replaces it. Starting twice without a stop
        // between would save the recorder's own command as the one to restore.
        RegGetValueA(HKEY_LOCAL_MACHINE, HandlerKey(k).c_str(), 0, RRF_RT_REG_SZ, 0, saved, &size);
        saved_handlers[k] = saved;
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, HandlerKey(k).c_str(), 0, REG_SZ, command.c_str(),
                        (DWORD)command.size() + 1);
    }
}

void StopRecordingPages()
{
    for (int k = 0; k < 2; k++)
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, HandlerKey(k).c_str(), 0, REG_SZ,
                        saved_handlers[k].c_str(), (DWORD)saved_handlers[k].size() + 1);
    SetEnvironmentVariableA("QUORVEL_URL_LOG", 0);
    DeleteFileA(page_log.c_str());
}

std::vector<OpenedPage> OpenedPages(size_t count)
{
    std::vector<OpenedPage> pages;
    // The count is relative to what was taken: with 3 taken and 2 wanted, the wait ends at 5
    // records.
    Eventually([&] { return (pages = ReadPages()).size() >= pages_taken + count; }, 60000);
    // The smaller of the two keeps the start within the vector when the log holds fewer records
    // than were taken.
    std::vector<OpenedPage> fresh(pages.begin() + (long)std::min(pages_taken, pages.size()), pages.end());
    pages_taken = pages.size();
    return fresh;
}

std::vector<OpenedPage> OpenedPagesSoFar()
{
    // The mark goes through the same shell handler as the program's pages. It is dropped from the
    // result below but counted as taken, so the next call waits for a new mark.
    ShellExecuteA(0, "open", MARK_PAGE, 0, 0, SW_SHOWNORMAL);
    std::vector<OpenedPage> pages;
    Eventually([&] {
        pages = ReadPages();
        for (size_t i = pages_taken; i < pages.size(); i++)
            if (pages[i].address == MARK_PAGE)
                return true;
        return false;
    }, 60000);
    std::vector<OpenedPage> fresh;
    for (size_t i = pages_taken; i < pages.size(); i++)
        if (pages[i].address != MARK_PAGE)
            fresh.push_back(pages[i]);
    pages_taken = pages.size();
    return fresh;
}

HANDLE StartProgram(DWORD *process_id, const std::string &path)
{
    std::string program = path.empty() ? ProgramPath() : path;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    // The path is given as the application name, not as a command line, so spaces in it need no
    // quotes.
    if (!CreateProcessA(program.c_str(), 0, 0, 0, FALSE, 0, 0, 0, &startup, &started)) {
        ADD_FAILURE() << "cannot start " << program;
        return 0;
    }
    // The process handle goes to the caller, who must close it; EndProgram does so.
    CloseHandle(started.hThread);
    if (process_id)
        *process_id = started.dwProcessId;
    return started.hProcess;
}

bool WaitForEnd(HANDLE process, DWORD limit_ms, DWORD *exit_code)
{
    // On a timeout exit_code is left as it was; 99 stands for a code that could not be read. A
    // limit of 0 only asks whether the process has ended.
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
    // Posted, so that a program that no longer serves messages cannot block the test; the limit
    // then decides. The handle is closed either way and must not be used again.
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

ControlFont FontOfControl(HWND control)
{
    ControlFont font;
    HDC dc = GetDC(control);
    if (!dc)
        return font;
    // A control that was given no font answers 0; the selection then fails and the DC keeps its
    // default font.
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(control, WM_GETFONT, 0, 0));
    char face[LF_FACESIZE] = "";
    GetTextFaceA(dc, sizeof face, face);
    font.face = face;
    TEXTMETRICA metrics = {};
    if (GetTextMetricsA(dc, &metrics)) {
        font.truetype = (metrics.tmPitchAndFamily & TMPF_TRUETYPE) != 0;
        font.height = metrics.tmHeight;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return font;
}

std::wstring AnswerExitQuestion(HANDLE program, HWND message_window, WPARAM answer)
{
    if (!TrayIconExists(message_window))
        return L"no icon";
    ClickAt(TRAY_ICON_X, TRAY_ICON_Y, true);
    HWND menu = WaitForWindow(GetProcessId(program), "#32768", nullptr);
    if (!menu)
        return L"no menu";
    // Longer than the half second in which a closed menu is shown again.
    Sleep(700);
    // The last item, from no highlight.
    TypeKey(VK_UP);
    TypeKey(VK_RETURN);
    HWND box = WaitForWindow(GetProcessId(program), "#32770", "Quorvel");
    if (!box)
        return L"no question";
    WCHAR text[512] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, (int)(sizeof text / sizeof text[0]));
    HWND button = GetDlgItem(box, (int)answer);
    if (!button)
        return L"no such answer";
    ClickWindow(button);
    return text;
}
