// Checks run on the worker thread: while one waits on a silent server the
// program answers its user at once, a result the account dialog made stale
// is not applied, and the chain engine is ready before the first check.
#include "gui/tray_fixture.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/account_setup.h"
#include "config/account_dialog.h"
#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "mail/chain_warm_up.h"
#include "res/resource.h"
#include "win/support/servers.h"

namespace {

// Notes the open menu while a check is in flight, then dismisses it.
struct MenuWatch {
    bool seen;
    bool check_in_flight;
} menu_watch;

void CALLBACK WatchMenu(HWND, UINT, UINT_PTR, DWORD)
{
    HWND window = OpenMenuWindow();
    if (!window)
        return;
    if (!menu_watch.seen) {
        menu_watch.seen = true;
        menu_watch.check_in_flight = check_busy != 0;
    }
    // Every showing: a menu closed at once is shown again.
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
}

class CheckWorker : public TrayProgram {
protected:
    // Account 0 at the scripted server's silent transcript, due now; the
    // check waits there for the fixture's ten seconds.
    void StartSilentCheck()
    {
        pop3_port = ScriptedPort("silence_greeting");
        ASSERT_NE(pop3_port, 0);
        UseAccount(0, "silent", "127.0.0.1");
        connections_before = ScriptedConnections("silence_greeting");
        StartCheckCycle();
        ASSERT_TRUE(check_busy);
        // The worker is in the check once the server has the connection.
        ASSERT_TRUE(PumpUntil([] { return ScriptedConnections("silence_greeting") > connections_before; }, 5000));
    }

    static int connections_before;
};

int CheckWorker::connections_before;

TEST_F(CheckWorker, TheMenuOpensAndANoticeClosesWhileACheckWaits)
{
    const char vip[] = "\x82\x80\x80\x80\x80";
    std::string list = std::string(vip) + "ALICE EXAMPLE <ALICE@EXAMPLE.TEST>\t";
    CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    std::vector<HWND> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);

    StartSilentCheck();

    // The user clicks the icon: the menu opens while the check still waits.
    menu_watch = MenuWatch();
    UINT_PTR watch = SetTimer(0, 0, 20, WatchMenu);
    ClickAt(TRAY_ICON_X, TRAY_ICON_Y);
    EXPECT_TRUE(PumpUntil([] { return menu_watch.seen; }, 10000));
    KillTimer(0, watch);
    EXPECT_TRUE(menu_watch.check_in_flight);

    // And closes the notice with its button.
    HWND notice = notices[0];
    HWND ok = GetDlgItem(notice, IDOK);
    ASSERT_NE(ok, nullptr);
    static HWND closing;
    closing = notice;
    ClickWindow(ok);
    EXPECT_TRUE(PumpUntil([] { return !IsWindow(closing); }, 10000));
    EXPECT_TRUE(check_busy);

    // The check ends with its time-out as it always did.
    ASSERT_TRUE(FinishCycle());
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "TIME-OUT on 127.0.0.1 ");
}

// Presses the account dialog's OK once the check's result waits behind it.
bool ok_pressed;

void CALLBACK PressOkOnceTheResultWaits(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (!account_dialog || !IsWindowVisible(account_dialog) || !CheckResultWaiting())
        return;
    KillTimer(0, timer);
    ok_pressed = true;
    ClickWindow(GetDlgItem(account_dialog, IDOK));
}

TEST_F(CheckWorker, AResultThatCameWhileTheAccountDialogWasOkdIsNotApplied)
{
    UseAccount(0, "short");
    StartCheckCycle();
    // The dialog as the menu opens it, while the check runs.
    menu_open = 1;
    ok_pressed = false;
    UINT_PTR press = SetTimer(0, 0, 50, PressOkOnceTheResultWaits);
    UINT_PTR abandon = SetTimer(0, 0, 15000, AbandonAccountDialog);
    OpenAccountSetup();
    KillTimer(0, press);
    KillTimer(0, abandon);
    menu_open = 0;
    ASSERT_TRUE(ok_pressed);
    ASSERT_TRUE(CheckResultWaiting());
    ServeCheckCycle();

    // Nothing of that check reached the slots; the account is due again.
    for (int i = 0; i < MAX_MESSAGES; i++)
        EXPECT_FALSE(message_table[i].present && message_table[i].account == 0) << i;
    EXPECT_GE(tray_model->account_runtime[0].elapsed_seconds, settings->accounts[0].interval_seconds);
    EXPECT_TRUE(FinishCycle());
}

// A worker's word that its check is done may still wait in the queue when
// the program ends; once the state is released it is dropped, not served.
TEST_F(CheckWorker, AResultStillQueuedAtTheEndIsDropped)
{
    UseAccount(0, "short");
    StartCheckCycle();
    ASSERT_TRUE(check_busy);
    // Waits for the word without taking it from the queue.
    MSG queued;
    bool posted = false;
    for (int round = 0; round < 600 && !posted; round++) {
        posted = PeekMessageA(&queued, message_window, CHECK_DONE_MESSAGE, CHECK_DONE_MESSAGE,
                              PM_NOREMOVE) != 0;
        if (!posted)
            Sleep(50);
    }
    ASSERT_TRUE(posted);
    // The end takes the queued word in as the program's last loop would.
    StopInThisProcess();
    EXPECT_EQ(settings, nullptr);
}

// The worker builds its throwaway chain as it starts, before it takes a
// job: once a check's result is in, the warm-up is done, and neither later
// checks nor a new worker do it again.
TEST_F(CheckWorker, TheChainEngineIsWarmedOnceBeforeTheFirstCheck)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(CertificateEngineWarmUps(), 1);
    tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(CertificateEngineWarmUps(), 1);

    ASSERT_TRUE(StopCheckWorker());
    ASSERT_TRUE(StartCheckWorker());
    tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(CertificateEngineWarmUps(), 1);
}

// A person who clicks the icon once the menu should hold mail: the texts of
// the open menu's items as they saw them, and the menu closed again.
struct MenuLook {
    bool opened = false;
    bool closed = false;
    std::vector<std::string> texts;
};

DWORD WINAPI ClickAndReadMenu(void *parameter)
{
    MenuLook *look = (MenuLook *)parameter;
    MouseAt(10, 10);
    ClickAt(TRAY_ICON_X, TRAY_ICON_Y);
    look->opened = Eventually([] { return OpenMenuWindow() != nullptr; }, 15000);
    if (!look->opened)
        return 0;
    // Longer than the half second in which a closed menu is shown again.
    Sleep(700);
    HMENU menu = (HMENU)SendMessageA(OpenMenuWindow(), MN_GETHMENU, 0, 0);
    for (int position = 0; menu && position < GetMenuItemCount(menu); position++) {
        char text[256] = "";
        if (GetMenuStringA(menu, (UINT)position, text, sizeof text, MF_BYPOSITION) > 0)
            look->texts.push_back(text);
    }
    // Dismissed as the other menus of these tests are: what was in it is
    // what this test looks at.
    PostMessageA(OpenMenuWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
    look->closed = Eventually([] { return OpenMenuWindow() == nullptr; }, 10000);
    return 0;
}

// Two accounts, the first on a server that accepts and never answers: the
// second one's mail is in the menu while the first still waits, as a click
// on the icon shows.
TEST_F(CheckWorker, TheSecondAccountsMailIsShownWhileTheFirstStillWaits)
{
    // Dovecot and the silent server on port 110 of addresses of their own;
    // the first check's wait outlasts every bound of this test.
    pop3_port = 110;
    receive_timeout_ms = 120000;
    UseAccount(0, "silent", "127.0.0.20");
    UseAccount(1, "short", "127.0.0.2");
    int silent_before = ScriptedConnections("silent_server");
    StartCheckCycle();
    ASSERT_TRUE(PumpUntil([&] { return ScriptedConnections("silent_server") > silent_before; }, 10000))
        << "the first account's check did not reach its server";

    auto second_shown = [] {
        int shown = 0;
        for (int i = 0; i < MAX_MESSAGES; i++)
            shown += message_table[i].account == 1 && message_table[i].present &&
                     message_table[i].menu_id >= FIRST_MESSAGE_COMMAND;
        return shown == 3;
    };
    ASSERT_TRUE(PumpUntil(second_shown, 20000)) << "the second account waited for the first";
    ASSERT_TRUE(check_busy) << "the first account's check ended";

    MenuLook look;
    HANDLE person = CreateThread(nullptr, 0, ClickAndReadMenu, &look, 0, nullptr);
    ASSERT_NE(person, nullptr);
    PumpUntil([&] { return WaitForSingleObject(person, 0) == WAIT_OBJECT_0; }, 40000);
    CloseHandle(person);
    ASSERT_TRUE(look.opened);
    EXPECT_TRUE(look.closed);
    for (const char *sender : {"Alice Example", "Bob O'Neil", "Carol Jones"})
        EXPECT_EQ(std::count_if(look.texts.begin(), look.texts.end(),
                                [&](const std::string &text) { return text.find(sender) != std::string::npos; }),
                  1)
            << sender;
    // All the while the first account's check waited.
    EXPECT_TRUE(check_busy);
    EXPECT_EQ(last_error, nullptr);
}

}  // namespace
