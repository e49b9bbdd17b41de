// Checks run on the worker thread: while one waits on a silent server the
// program answers its user at once, a result the account dialog made stale
// is not applied, and the chain engine is ready before the first check.
#include "gui/tray_fixture.h"

#include <string.h>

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
    EXPECT_GE(settings->accounts[0].elapsed_seconds, settings->accounts[0].interval_seconds);
    EXPECT_TRUE(FinishCycle());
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
    settings->accounts[0].elapsed_seconds = settings->accounts[0].interval_seconds;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(CertificateEngineWarmUps(), 1);

    ASSERT_TRUE(StopCheckWorker());
    ASSERT_TRUE(StartCheckWorker());
    settings->accounts[0].elapsed_seconds = settings->accounts[0].interval_seconds;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(CertificateEngineWarmUps(), 1);
}

}  // namespace
