// The whole program, started as a process of its own on the test run's
// desktop, with its settings in the registry and its servers on port 110 of
// addresses of their own.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>

#include "config/settings.h"
#include "unit/test_state.h"
#include "win/support/servers.h"

namespace {

HANDLE StartProgram()
{
    std::string path = ProgramPath();
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(path.c_str(), 0, 0, 0, FALSE, 0, 0, 0, &startup, &started)) {
        ADD_FAILURE() << "cannot start " << path;
        return 0;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

class Program : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        const char *servers[2][2] = {{"127.0.0.2", "short"}, {"127.0.0.3", "second"}};
        for (int a = 0; a < 2; a++) {
            Account *account = &app->accounts[a];
            CopyText(account->server, sizeof account->server, servers[a][0]);
            CopyText(account->user, sizeof account->user, servers[a][1]);
            snprintf(account->password, sizeof account->password, "pw-%s", servers[a][1]);
            account->interval_seconds = 3600;
        }
        SaveSettings();
    }
    void TearDown() override
    {
        if (program) {
            // Closing the main window is the program's orderly end.
            HWND main = FindWindowA("Quorvel", "Quorvel");
            if (main)
                PostMessageA(main, WM_CLOSE, 0, 0);
            if (WaitForSingleObject(program, 10000) != WAIT_OBJECT_0)
                TerminateProcess(program, 1);
            CloseHandle(program);
        }
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        FreshState::TearDown();
    }

    HANDLE program = 0;
};

TEST_F(Program, ChecksEveryActiveAccountRightAfterStartAndRunsOnce)
{
    int short_before = DovecotLogins("short", "127.0.0.2");
    int second_before = DovecotLogins("second", "127.0.0.3");
    program = StartProgram();
    ASSERT_NE(program, nullptr);

    // Both accounts are due at the first whole second; their interval is an
    // hour, so a check within this wait can only be the one after start.
    bool both = false;
    for (int attempt = 0; attempt < 200 && !both; attempt++) {
        Sleep(100);
        both = DovecotLogins("short", "127.0.0.2") > short_before && DovecotLogins("second", "127.0.0.3") > second_before;
    }
    EXPECT_TRUE(both);

    HANDLE second = StartProgram();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(WaitForSingleObject(second, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(second, &code);
    CloseHandle(second);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(WaitForSingleObject(program, 0), (DWORD)WAIT_TIMEOUT);

    HWND main = FindWindowA("Quorvel", "Quorvel");
    ASSERT_NE(main, nullptr);
    PostMessageA(main, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(program, 20000), WAIT_OBJECT_0);
    GetExitCodeProcess(program, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(program);
    program = 0;
}

}  // namespace

namespace {

struct WindowSearch {
    DWORD process;
    const char *class_name;
    const char *title;     // nullptr: any
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    WindowSearch *search = (WindowSearch *)parameter;
    DWORD process;
    GetWindowThreadProcessId(window, &process);
    char name[64] = "", title[64] = "";
    GetClassNameA(window, name, sizeof name);
    GetWindowTextA(window, title, sizeof title);
    if (process == search->process && strcmp(name, search->class_name) == 0 &&
        (!search->title || strcmp(title, search->title) == 0)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A top-level window of the process, waited for a bounded while.
HWND WaitForWindow(HANDLE process, const char *class_name, const char *title, bool visible)
{
    for (int round = 0; round < 200; round++) {
        WindowSearch search = {GetProcessId(process), class_name, title, nullptr};
        EnumWindows(MatchWindow, (LPARAM)&search);
        if (search.found && (!visible || IsWindowVisible(search.found)))
            return search.found;
        Sleep(50);
    }
    return nullptr;
}

bool IconOf(HWND message_window)
{
    NOTIFYICONDATAA record = {};
    record.cbSize = NOTIFYICONDATAA_V1_SIZE;
    record.hWnd = message_window;
    record.uFlags = NIF_TIP;
    return Shell_NotifyIconA(NIM_MODIFY, &record) != FALSE;
}

// Right-clicks the program's tray icon as the shell reports it, chooses
// "Exit Quorvel" with the keys a user would press, and answers the question.
std::string AnswerExitQuestion(HANDLE program, HWND message_window, WPARAM answer)
{
    PostMessageA(message_window, 1158, 0, WM_RBUTTONDOWN);
    HWND menu = WaitForWindow(program, "#32768", nullptr, true);
    if (!menu)
        return "no menu";
    // Longer than the half second in which a closed menu is shown again.
    Sleep(700);
    for (int press = 0; press < 3; press++)
        PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
    HWND box = WaitForWindow(program, "#32770", "Quorvel", true);
    if (!box)
        return "no question";
    char text[512] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    return text;
}

TEST_F(Program, TheExitQuestionEndsTheProgramOnlyOnYes)
{
    program = StartProgram();
    ASSERT_NE(program, nullptr);
    HWND message_window = WaitForWindow(program, "#32770", nullptr, false);
    ASSERT_NE(message_window, nullptr);
    for (int round = 0; round < 100 && !IconOf(message_window); round++)
        Sleep(50);
    ASSERT_TRUE(IconOf(message_window));

    std::string expected = "Are you sure you want to quit Quorvel?\n\nTo re-launch, run: " + ProgramPath();

    EXPECT_EQ(AnswerExitQuestion(program, message_window, IDNO), expected);
    EXPECT_EQ(WaitForSingleObject(program, 1500), (DWORD)WAIT_TIMEOUT);
    EXPECT_TRUE(IconOf(message_window));

    EXPECT_EQ(AnswerExitQuestion(program, message_window, IDYES), expected);
    ASSERT_EQ(WaitForSingleObject(program, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(program, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(IconOf(message_window));
    CloseHandle(program);
    program = 0;
}

}  // namespace

namespace {

void ClickAt(int x, int y, bool left)
{
    INPUT input[3] = {};
    for (INPUT &each : input)
        each.type = INPUT_MOUSE;
    input[0].mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input[0].mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input[0].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    input[1].mi.dwFlags = left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN;
    input[2].mi.dwFlags = left ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP;
    SendInput(3, input, sizeof input[0]);
}

// Where the virtual desktop's task bar shows the program's icon.
const int TRAY_ICON_X = 1013, TRAY_ICON_Y = 757;

int SilentConnections()
{
    std::string log = ReadWholeFile(RequiredEnvironment("QUORVEL_SCRIPTED_LOGS") + "/silent_server.log");
    int count = 0;
    for (size_t at = log.find("--- connection"); at != std::string::npos; at = log.find("--- connection", at + 1))
        count++;
    return count;
}

// One account, on a server that accepts and never answers: its check waits
// the program's thirty seconds for the greeting.
class SilentProgram : public Program {
protected:
    void SetUp() override
    {
        Program::SetUp();
        memset(app->accounts, 0, sizeof app->accounts);
        Account *account = &app->accounts[0];
        CopyText(account->server, sizeof account->server, "127.0.0.20");
        CopyText(account->user, sizeof account->user, "silent");
        CopyText(account->password, sizeof account->password, "pw-silent");
        account->interval_seconds = 3600;
        SaveSettings();
    }
};

TEST_F(SilentProgram, TheMenuOpensAndExitEndsTheProgramWhileACheckWaits)
{
    int before = SilentConnections();
    program = StartProgram();
    ASSERT_NE(program, nullptr);
    HWND message_window = WaitForWindow(program, "#32770", nullptr, false);
    ASSERT_NE(message_window, nullptr);
    bool waiting = false;
    for (int round = 0; round < 200 && !waiting; round++) {
        Sleep(50);
        waiting = SilentConnections() > before && IconOf(message_window);
    }
    ASSERT_TRUE(waiting);

    // A click on the icon opens the menu while the check waits.
    ClickAt(TRAY_ICON_X, TRAY_ICON_Y, true);
    HWND menu = WaitForWindow(program, "#32768", nullptr, true);
    ASSERT_NE(menu, nullptr);
    Sleep(700);
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    for (int round = 0; round < 100 && IsWindowVisible(menu); round++)
        Sleep(20);

    // Exit from the right menu, and Yes: the program ends at once, with 0.
    ClickAt(TRAY_ICON_X, TRAY_ICON_Y, false);
    menu = WaitForWindow(program, "#32768", nullptr, true);
    ASSERT_NE(menu, nullptr);
    Sleep(700);
    for (int press = 0; press < 3; press++)
        PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
    HWND box = WaitForWindow(program, "#32770", "Quorvel", true);
    ASSERT_NE(box, nullptr);
    HWND yes = GetDlgItem(box, IDYES);
    ASSERT_NE(yes, nullptr);
    RECT frame;
    GetWindowRect(yes, &frame);
    ClickAt((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2, true);
    // Well inside the check's thirty seconds.
    ASSERT_EQ(WaitForSingleObject(program, 5000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(program, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(program);
    program = 0;
}

}  // namespace
