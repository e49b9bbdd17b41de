// The user's session as Windows tells the program of it: the messages that
// Windows sends at a logoff, restart or shutdown and at a lock and unlock are
// sent to the program's windows as Windows sends them. Wine never locks a
// session, so its session service's registration is answered by the test
// (and passed on to Wine's own); the rest is the real program on real
// windows, sockets and registry.
#include "gui/tray_fixture.h"

#include <shellapi.h>
#include <wtsapi32.h>

#include <string>
#include <vector>

#include "app/check_cycle.h"
#include "config/seen_store.h"
#include "config/settings.h"
#include "mail/filter_list.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

// What the program asked of the session service, and the service's answers.
typedef BOOL(WINAPI *RegisterCall)(HWND, DWORD);
RegisterCall real_register;
struct Registration {
    HWND window;
    DWORD flags;
};
std::vector<Registration> registrations;
int refusals_left;   // answers as early in a logon, before the service runs

BOOL WINAPI AnswerRegistration(HWND window, DWORD flags)
{
    registrations.push_back({window, flags});
    if (refusals_left > 0) {
        refusals_left--;
        SetLastError(RPC_S_INVALID_BINDING);
        return FALSE;
    }
    return real_register(window, flags);
}

// The notifications raised through the shell, on their way to it.
typedef BOOL(WINAPI *NotifyCallW)(DWORD, PNOTIFYICONDATAW);
NotifyCallW real_notify;
int notifications;

BOOL WINAPI RecordNotification(DWORD message, PNOTIFYICONDATAW record)
{
    if (message == NIM_MODIFY && (record->uFlags & NIF_INFO))
        notifications++;
    return real_notify(message, record);
}

class Session : public TrayProgram {
protected:
    void SetUp() override
    {
        registrations.clear();
        refusals_left = 1;
        notifications = 0;
        real_register = (RegisterCall)ReplaceImport("WTSRegisterSessionNotification",
                                                    (void *)AnswerRegistration);
        ASSERT_NE(real_register, nullptr);
        real_notify = (NotifyCallW)ReplaceImport("Shell_NotifyIconW", (void *)RecordNotification);
        ASSERT_NE(real_notify, nullptr);
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        for (HWND notice : Notices())
            SendMessageA(notice, WM_SYSCOMMAND, SC_CLOSE, 0);
        TrayProgram::TearDown();
        ReplaceImport("WTSRegisterSessionNotification", (void *)real_register);
        ReplaceImport("Shell_NotifyIconW", (void *)real_notify);
    }

    // Sent as Windows sends them: the question, then the end, to each of
    // the program's top-level windows; what the question was answered.
    static LRESULT EndSession(LPARAM reason)
    {
        HWND windows[] = {main_window, message_window};
        LRESULT answer = TRUE;
        for (HWND window : windows)
            if (IsWindow(window))
                answer &= SendMessageA(window, WM_QUERYENDSESSION, 0, reason);
        for (HWND window : windows)
            if (IsWindow(window))
                SendMessageA(window, WM_ENDSESSION, TRUE, reason);
        return answer;
    }
    static void ChangeSession(WPARAM event)
    {
        SendMessageA(message_window, WM_WTSSESSION_CHANGE, event, (LPARAM)WTSGetActiveConsoleSessionId());
    }
    static void Ticks(int count)
    {
        for (int i = 0; i < count; i++)
            OnCheckTick(CHECK_TIMER_ID);
    }
};

// A POP3 server that takes connections and never greets: a check on it is
// in flight until its connection is closed.
struct SilentServer {
    SOCKET listener = INVALID_SOCKET;
    SilentServer(const char *address, uint16_t port)
    {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = inet_addr(address);
        if (bind(listener, (sockaddr *)&where, sizeof where) != 0 || listen(listener, 4) != 0) {
            closesocket(listener);
            listener = INVALID_SOCKET;
        }
    }
    ~SilentServer()
    {
        if (listener != INVALID_SOCKET)
            closesocket(listener);
    }
    bool ConnectionWaits() const
    {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        timeval now = {0, 0};
        return select(0, &ready, nullptr, nullptr, &now) == 1;
    }
    // Whether the waiting connection's client closed it, within a bound.
    bool ClientClosed() const
    {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return false;
        DWORD limit = 10000;
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, (const char *)&limit, sizeof limit);
        char byte;
        int got = recv(client, &byte, 1, 0);
        closesocket(client);
        return got == 0 || (got < 0 && WSAGetLastError() == WSAECONNRESET);
    }
};

TEST_F(Session, LockAndUnlockAreAskedForAgainUntilWindowsTakesTheRequest)
{
    // Refused at start-up, as early in a logon.
    ASSERT_EQ(registrations.size(), 1u);
    Ticks(1);
    EXPECT_TRUE(PumpUntil([] { return registrations.size() >= 2; }, 15000))
        << "the registration was not asked for again";
    size_t taken = registrations.size();
    for (const Registration &registration : registrations) {
        EXPECT_EQ(registration.window, message_window);
        EXPECT_EQ(registration.flags, (DWORD)NOTIFY_FOR_THIS_SESSION);
    }
    Pump(1500);
    EXPECT_EQ(registrations.size(), taken) << "asked again once Windows had taken it";
}

// Windows ends the process once its windows have answered WM_ENDSESSION,
// without destroying them: what the user hid since the last cycle and the
// senders a cycle still in flight brought are stored by then, and the
// check in flight is closed.
TEST_F(Session, TheEndOfTheSessionStoresWhatTheUserChangedAndClosesTheChecks)
{
    UseAccount(0, "short");
    UseAccount(1, "second");
    settings->accounts[1].active = 0;
    SaveSettings();
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);

    // The user has hidden a message since (the scene: the slot as the
    // menu's commands leave it).
    MessageSlot *hidden = nullptr;
    for (int i = 0; i < MAX_MESSAGES && !hidden; i++)
        if (message_table[i].present && message_table[i].visible && message_table[i].account == 0)
            hidden = &message_table[i];
    ASSERT_NE(hidden, nullptr);
    std::string hidden_id = hidden->uidl;
    hidden->visible = 0;

    // A cycle of two accounts: the first one's new senders are in, the
    // second one's check waits on a server that never answers.
    SilentServer silent("127.0.0.66", pop3_port);
    ASSERT_NE(silent.listener, INVALID_SOCKET) << "no listener on 127.0.0.66";
    tray_model->account_runtime[0].elapsed_seconds = 0;
    UseAccount(1, "second");
    UseAccount(2, "silent", "127.0.0.66");
    StartCheckCycle();
    // (Each result is shown and its senders stored as it comes.)
    auto second_in = [] {
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present && message_table[i].account == 1 && !message_table[i].fresh)
                return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil([&] { return second_in() && silent.ConnectionWaits(); }, 30000))
        << "the cycle did not reach the silent server";
    ASSERT_TRUE(check_busy);
    std::vector<std::string> new_keys;
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].present && message_table[i].account == 1) {
            char key[FILTER_KEY_SIZE];
            MakeFilterKey(message_table[i].sender, key);
            new_keys.push_back(key);
        }
    ASSERT_FALSE(new_keys.empty());

    EXPECT_EQ(EndSession(ENDSESSION_LOGOFF), TRUE);
    // Nothing of this thread runs after the answer: Windows may end the
    // process at once.
    EXPECT_EQ(settings, nullptr) << "the program did not end with the session";
    EXPECT_FALSE(TrayIconExists(message_window));
    EXPECT_TRUE(silent.ClientClosed()) << "the check in flight was left open";
    std::string stored_list = ReadUserText(SETTINGS_KEY, "+");
    for (const std::string &key : new_keys)
        EXPECT_NE(stored_list.find(key), std::string::npos) << key << " was not stored";

    // The next logon: the hidden message stays hidden.
    StopInThisProcess();
    StartInThisProcess(false);
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(account_dialog, nullptr) << "the settings did not load";
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    bool found = false;
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].present && message_table[i].account == 0 && hidden_id == message_table[i].uidl) {
            found = true;
            EXPECT_FALSE(message_table[i].visible) << "the hidden message came back";
        }
    EXPECT_TRUE(found);
}

// VIP mail that comes while the session is locked opens no notice, blinks no
// light and raises no notification; the unlock gives all three. A light that
// blinks as the lock comes is put back and blinks again after the unlock.
TEST_F(Session, ALockedSessionHoldsTheAlertsUntilTheUnlock)
{
    const char vip[] = "\x82\x80\x80\x80\x80";
    std::string list = std::string(vip) + "ALICE EXAMPLE <ALICE@EXAMPLE.TEST>\t" + vip +
                       "BOB O'NEIL <BOB@EXAMPLE.TEST>\t";
    CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
    UseAccount(0, "short");
    settings->accounts[0].windows_notification = 1;
    settings->keyboard_light = 1;
    bool scroll_before = GetKeyState(VK_SCROLL) & 1;

    ChangeSession(WTS_SESSION_LOCK);
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages.");
    Ticks(6);
    Pump(300);
    EXPECT_TRUE(Notices().empty()) << "a notice opened on the locked session";
    EXPECT_FALSE(tray_model->light_on);
    EXPECT_EQ(notifications, 0);

    ChangeSession(WTS_SESSION_UNLOCK);
    EXPECT_EQ(notifications, 1) << "the mail that came was not announced at the unlock";
    EXPECT_TRUE(PumpUntil([] { return Notices().size() == 2; }, 15000)) << "the notices did not open";
    EXPECT_TRUE(tray_model->light_on);

    ChangeSession(WTS_SESSION_LOCK);
    EXPECT_FALSE(tray_model->light_on);
    // A press that puts the light back reaches the key state a while later.
    auto as_before = [&] { return (bool)(GetKeyState(VK_SCROLL) & 1) == scroll_before; };
    EXPECT_TRUE(PumpUntil(as_before, 10000)) << "Scroll Lock was not put back";
    Ticks(6);
    Pump(500);
    EXPECT_FALSE(tray_model->light_on);
    EXPECT_TRUE(as_before()) << "the light blinked on the locked session";
    EXPECT_EQ(Notices().size(), 2u) << "the open notices stay";

    ChangeSession(WTS_SESSION_UNLOCK);
    EXPECT_TRUE(tray_model->light_on);
    EXPECT_EQ(notifications, 1) << "mail already announced was announced again";
}

}  // namespace
