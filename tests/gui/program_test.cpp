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
#include "app/single_instance.h"
#include "gui/gui_driver.h"
#include "unit/test_state.h"
#include "win/support/servers.h"

namespace {

class Program : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        const char *servers[2][2] = {{"127.0.0.2", "short"}, {"127.0.0.3", "second"}};
        for (int a = 0; a < 2; a++) {
            Account *account = &settings->accounts[a];
            CopyText(account->server, sizeof account->server, servers[a][0]);
            CopyText(account->user, sizeof account->user, servers[a][1]);
            snprintf(account->password, sizeof account->password, "pw-%s", servers[a][1]);
            account->interval_seconds = 3600;
        }
        SaveSettings();
    }
    void TearDown() override
    {
        EndTrayProgram(program);
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        FreshState::TearDown();
    }

    // The settings' only account: user on server, checked once an hour.
    static Account *OnlyAccount(const char *server, const char *user)
    {
        memset(settings->accounts, 0, sizeof settings->accounts);
        Account *account = &settings->accounts[0];
        CopyText(account->server, sizeof account->server, server);
        CopyText(account->user, sizeof account->user, user);
        snprintf(account->password, sizeof account->password, "pw-%s", user);
        account->interval_seconds = 3600;
        return account;
    }

    // Exit from the right menu, chosen with the keyboard, and Yes clicked:
    // the program ends at once, with 0, well inside a check's thirty seconds.
    void ExitWithYes(DWORD process)
    {
        ClickAt(TRAY_ICON_X, TRAY_ICON_Y, true);
        HWND menu = WaitForWindow(process, "#32768", nullptr, VISIBLE_ONLY, 10000);
        ASSERT_NE(menu, nullptr);
        Sleep(700);
        // The last item, from no highlight.
        TypeKey(VK_UP);
        TypeKey(VK_RETURN);
        HWND box = WaitForWindow(process, "#32770", "Quorvel", VISIBLE_ONLY, 10000);
        ASSERT_NE(box, nullptr);
        HWND yes = GetDlgItem(box, IDYES);
        ASSERT_NE(yes, nullptr);
        ClickWindow(yes);
        DWORD code = 99;
        ASSERT_TRUE(WaitForEnd(program, 5000, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(program);
        program = 0;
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
    DWORD code = 99;
    bool ended = WaitForEnd(second, 20000, &code);
    CloseHandle(second);
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(WaitForEnd(program, 0));

    HWND main = MainWindowOf(program);
    ASSERT_NE(main, nullptr);
    PostMessageA(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitForEnd(program, 20000, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(program);
    program = 0;
}

// A copy of an older version holds only the mutex name it always had; the
// program started beside it ends at once, and runs once that copy is gone,
// holding its own name.
TEST_F(Program, ACopyOfTheOlderVersionStillRunningIsFound)
{
    HANDLE older = CreateMutexA(0, TRUE, OLDER_PROGRAM_MUTEX_NAME);
    ASSERT_NE(older, nullptr);
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    HANDLE beside = StartProgram();
    ASSERT_NE(beside, nullptr);
    DWORD code = 99;
    bool ended = WaitForEnd(beside, 20000, &code);
    if (!ended)
        EndTrayProgram(beside);
    else
        CloseHandle(beside);
    CloseHandle(older);
    ASSERT_TRUE(ended) << "the program ran beside an older copy";
    EXPECT_EQ(code, 0u);

    DWORD process = 0;
    program = StartProgram(&process);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(WaitForWindow(process, "#32770", nullptr, ANY_WINDOW), nullptr);
    HANDLE own = OpenMutexA(SYNCHRONIZE, FALSE, PROGRAM_MUTEX_NAME);
    EXPECT_NE(own, nullptr) << "the running program does not hold " PROGRAM_MUTEX_NAME;
    if (own)
        CloseHandle(own);
    EXPECT_FALSE(WaitForEnd(program, 0));
}

TEST_F(Program, TheExitQuestionEndsTheProgramOnlyOnYes)
{
    program = StartProgram();
    ASSERT_NE(program, nullptr);
    HWND message_window = WaitForWindow(GetProcessId(program), "#32770", nullptr, ANY_WINDOW);
    ASSERT_NE(message_window, nullptr);
    ASSERT_TRUE(Eventually([&] { return TrayIconExists(message_window); }));

    std::string path = ProgramPath();
    std::wstring expected = L"Are you sure you want to quit Quorvel?\n\nTo re-launch, run: " +
                            std::wstring(path.begin(), path.end());

    EXPECT_EQ(AnswerExitQuestion(program, message_window, IDNO), expected);
    EXPECT_FALSE(WaitForEnd(program, 1500));
    EXPECT_TRUE(TrayIconExists(message_window));

    EXPECT_EQ(AnswerExitQuestion(program, message_window, IDYES), expected);
    DWORD code = 99;
    ASSERT_TRUE(WaitForEnd(program, 20000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(TrayIconExists(message_window));
    CloseHandle(program);
    program = 0;
}

// The icon is clicked the moment the shell holds it: the click is the
// first the program sees, and it opens the menu.
TEST_F(Program, AClickTheMomentTheIconAppearsOpensTheMenu)
{
    DWORD process = 0;
    program = StartProgram(&process);
    ASSERT_NE(program, nullptr);
    HWND message_window = WaitForWindow(process, "#32770", nullptr, ANY_WINDOW);
    ASSERT_NE(message_window, nullptr);
    // Asked again and again without a pause, so that the click follows the
    // icon's arrival as closely as it can.
    DWORD start = GetTickCount();
    bool shown = false;
    while (!(shown = TrayIconExists(message_window)) && GetTickCount() - start < 30000) {
    }
    ASSERT_TRUE(shown);
    ClickAt(TRAY_ICON_X, TRAY_ICON_Y, true);
    HWND menu = WaitForWindow(process, "#32768", nullptr, VISIBLE_ONLY, 10000);
    ASSERT_NE(menu, nullptr);
    // Longer than the half second in which a closed menu is shown again.
    Sleep(700);
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(menu); }, 10000));
}

}  // namespace

namespace {

// One account, on a server that accepts and never answers: its check waits
// the program's thirty seconds for the greeting.
class SilentProgram : public Program {
protected:
    void SetUp() override
    {
        Program::SetUp();
        OnlyAccount("127.0.0.20", "silent");
        SaveSettings();
    }
};

TEST_F(SilentProgram, TheMenuOpensAndExitEndsTheProgramWhileACheckWaits)
{
    int before = ScriptedConnections("silent_server");
    DWORD process = 0;
    program = StartProgram(&process);
    ASSERT_NE(program, nullptr);
    HWND message_window = WaitForWindow(process, "#32770", nullptr, ANY_WINDOW);
    ASSERT_NE(message_window, nullptr);
    ASSERT_TRUE(Eventually([&] { return ScriptedConnections("silent_server") > before && TrayIconExists(message_window); }, 10000));

    // A click on the icon opens the menu while the check waits.
    ClickAt(TRAY_ICON_X, TRAY_ICON_Y);
    HWND menu = WaitForWindow(process, "#32768", nullptr, VISIBLE_ONLY, 10000);
    ASSERT_NE(menu, nullptr);
    // Longer than the half second in which a closed menu is shown again.
    Sleep(700);
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(Eventually([&] { return !IsWindowVisible(menu); }, 10000));

    // Exit while the check still waits.
    ExitWithYes(process);
}

// One IMAP account on Dovecot, whose connection stays open in IDLE after
// the first check.
class IdlingProgram : public Program {
protected:
    void SetUp() override
    {
        Program::SetUp();
        Account *account = OnlyAccount("127.0.0.2", "push");
        account->protocol = PROTOCOL_IMAP;
        account->security = SECURITY_NONE;
        account->active = 1;
        SaveSettings();
    }
};

TEST_F(IdlingProgram, ExitWhileIdlingLogsOutAndEndsTheProgram)
{
    int logins = DovecotLogins("push", "127.0.0.2");
    int logouts = DovecotLogouts("push");
    DWORD process = 0;
    program = StartProgram(&process);
    ASSERT_NE(program, nullptr);
    HWND message_window = WaitForWindow(process, "#32770", nullptr, ANY_WINDOW);
    ASSERT_NE(message_window, nullptr);
    ASSERT_TRUE(Eventually([&] { return DovecotLogins("push", "127.0.0.2") > logins && TrayIconExists(message_window); },
                           20000));
    // A check that did not keep its connection logs out at once.
    Sleep(1500);
    ASSERT_EQ(DovecotLogouts("push"), logouts) << "the connection was not kept";

    ExitWithYes(process);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(Eventually([&] { return DovecotLogouts("push") == logouts + 1; }, 10000)) << "no logout at the end";
}

}  // namespace
