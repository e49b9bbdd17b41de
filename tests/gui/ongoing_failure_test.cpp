// A failure that lasts from check to check: the tooltip and the status
// item's help name the account's server and the time the failure began, and
// the next good check ends it. The clock is the test's (the local time and
// the tick count the failure is measured by are put in front of the calls);
// the checks are real ones against closed ports, the scripted server and
// Dovecot.
#include "gui/tray_fixture.h"

#include <string>
#include <vector>

#include "app/check_cycle.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

WORD clock_hour, clock_minute;
ULONGLONG clock_ticks;

void WINAPI AnswerLocalTime(SYSTEMTIME *now)
{
    GetSystemTime(now);
    now->wHour = clock_hour;
    now->wMinute = clock_minute;
}

ULONGLONG WINAPI AnswerTicks(void)
{
    return clock_ticks;
}

class OngoingFailure : public TrayProgram {
protected:
    void SetUp() override
    {
        SetClock(9, 5);
        clock_ticks = 1000000;
        real_local_time = ReplaceImport("GetLocalTime", (void *)AnswerLocalTime);
        ASSERT_NE(real_local_time, nullptr);
        real_ticks = ReplaceImport("GetTickCount64", (void *)AnswerTicks);
        ASSERT_NE(real_ticks, nullptr);
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        ReplaceImport("GetLocalTime", real_local_time);
        ReplaceImport("GetTickCount64", real_ticks);
    }

    static void SetClock(WORD hour, WORD minute)
    {
        clock_hour = hour;
        clock_minute = minute;
    }
    // The clock on by seconds: the face by whole minutes from 09:05 on.
    static void Later(unsigned seconds)
    {
        clock_ticks += seconds * 1000ull;
        unsigned minutes = clock_hour * 60 + clock_minute + seconds / 60;
        SetClock((WORD)(minutes / 60 % 24), (WORD)(minutes % 60));
    }
    static void CheckAgain()
    {
        tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds;
        RunCheckCycle();
    }
    static void Ticks(int count)
    {
        for (int i = 0; i < count; i++)
            OnCheckTick(CHECK_TIMER_ID);
    }
    static std::string StatusItem()
    {
        for (const Item &item : LeftMenuItems())
            if (item.id == IDM_STATUS)
                return item.text;
        return "";
    }

    void *real_local_time = nullptr, *real_ticks = nullptr;
};

TEST_F(OngoingFailure, ALastingFailureNamesItsServerAndSinceWhenUntilAGoodCheck)
{
    struct Case {
        const char *what;
        const char *server;
        const char *user;
        const char *transcript;   // the scripted server's, or Dovecot for nullptr
        const char *icon;
        const char *status;
        const char *first_text;   // the failure's own text
        const char *kind;
    } cases[] = {
        {"unreachable", "127.0.0.9", "short", nullptr, IDI_DISABLED, "Status: no connection",
         "No connection to server: 127.0.0.9.", "no connection"},
        {"busy", "127.0.0.1", "tester", "pass_in_use", IDI_DISABLED, "Status: mailbox busy",
         "tester@127.0.0.1 is busy; Quorvel tries again at the next check", "mailbox busy"},
    };
    const uint16_t dovecot_port = pop3_port;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pop3_port = c.transcript ? ScriptedPort(c.transcript) : dovecot_port;
        ASSERT_NE(pop3_port, 0);
        SetClock(9, 5);
        UseAccount(0, c.user, c.server, c.user == std::string("tester") ? "pw-tester" : nullptr);
        RunCheckCycle();
        // A new failure shows its own text.
        ASSERT_NE(last_error, nullptr);
        EXPECT_STREQ(TrayIconTip(), std::string(c.first_text).substr(0, TRAY_TIP_LIMIT).c_str());
        EXPECT_STREQ(tray_model->status_help, c.first_text);

        const std::string since = std::string(c.server) + ": " + c.kind + " since 09:05";
        for (unsigned seconds : {61u, 15u * 60u}) {
            SCOPED_TRACE(seconds);
            Later(seconds);
            CheckAgain();
            ASSERT_NE(last_error, nullptr);
            EXPECT_EQ(std::string(TrayIconTip()), since);
            EXPECT_EQ(std::string(tray_model->status_help), since + "\n" + c.first_text);
            EXPECT_STREQ(TrayIconName(), c.icon);
            EXPECT_EQ(StatusItem(), c.status);
        }

        // A good check ends it.
        pop3_port = dovecot_port;
        UseAccount(0, "short");
        Later(60);
        CheckAgain();
        ASSERT_EQ(last_error, nullptr) << last_error;
        EXPECT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages.");
        EXPECT_EQ(StatusItem(), "") << "the failure is still shown";

        // The next failure starts anew, at its own time.
        pop3_port = c.transcript ? ScriptedPort(c.transcript) : dovecot_port;
        UseAccount(0, c.user, c.server, c.user == std::string("tester") ? "pw-tester" : nullptr);
        SetClock(10, 40);
        CheckAgain();
        EXPECT_STREQ(TrayIconTip(), std::string(c.first_text).substr(0, TRAY_TIP_LIMIT).c_str());
        Later(120);
        CheckAgain();
        EXPECT_EQ(std::string(TrayIconTip()), std::string(c.server) + ": " + c.kind + " since 10:40");

        // The account's server changed in Account Setup: a failure there is new.
        pop3_port = dovecot_port;
        UseAccount(0, "short", "127.0.0.8");
        Later(120);
        CheckAgain();
        EXPECT_STREQ(TrayIconTip(), "No connection to server: 127.0.0.8.");
        pop3_port = dovecot_port;
        UseAccount(0, "short");
        CheckAgain();
        ASSERT_EQ(last_error, nullptr) << last_error;
    }
}

// The seconds until each account's next check, as the timer counts them:
// a server that could not be reached or was busy is tried again sooner,
// doubling up to the interval; a refused login waits its whole interval.
TEST_F(OngoingFailure, AnUnreachedServerIsTriedAgainSoonerAndARefusedLoginIsNot)
{
    struct Case {
        const char *what;
        const char *server;       // nullptr: Dovecot
        const char *user;
        const char *password;
        const char *transcript;   // the scripted server's, or nullptr
        std::vector<uint32_t> waits;
    } cases[] = {
        {"unreachable", "127.0.0.9", "short", nullptr, nullptr, {60, 120, 240, 480, 900, 900}},
        {"busy", "127.0.0.1", "tester", "pw-tester", "pass_in_use", {60, 120, 240}},
        {"wrong password", nullptr, "short", "wrong", nullptr, {900, 900}},
        {"good", nullptr, "short", nullptr, nullptr, {900, 900}},
    };
    const uint16_t dovecot_port = pop3_port;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pop3_port = c.transcript ? ScriptedPort(c.transcript) : dovecot_port;
        ASSERT_NE(pop3_port, 0);
        UseAccount(0, c.user, c.server, c.password);
        settings->accounts[0].interval_seconds = 900;
        for (size_t check = 0; check < c.waits.size(); check++) {
            SCOPED_TRACE(check);
            CheckAgain();
            EXPECT_EQ(last_error != nullptr, std::string(c.what) != "good") << last_error;
            EXPECT_EQ(settings->accounts[0].interval_seconds - tray_model->account_runtime[0].elapsed_seconds, c.waits[check]);
        }
        // The seconds count to the next check: one second short of the
        // wait, no cycle; at the wait, one.
        tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds - 2;
        Ticks(2);
        EXPECT_FALSE(check_busy);
        Ticks(2);
        EXPECT_TRUE(check_busy) << "the account did not become due";
        ASSERT_TRUE(FinishCycle());
        // A good check ends the back-off.
        pop3_port = dovecot_port;
        UseAccount(0, "short");
        settings->accounts[0].interval_seconds = 900;
        CheckAgain();
        ASSERT_EQ(last_error, nullptr) << last_error;
        EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 0u);
    }
}

}  // namespace
