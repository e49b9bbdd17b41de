// The tray program ended and started again against the test run's Dovecot:
// what it knew of the waiting mail is still known, and only news is
// announced.
#include "gui/tray_fixture.h"

#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/seen_store.h"
#include "config/settings.h"
#include "app/check_cycle.h"
#include "app/frame.h"
#include "mail/filter_list.h"
#include "res/resource.h"
#include "tray/alerts.h"
#include "tray/menu_tip.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"
#include "win/support/raw_imap.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

class RestartMemory : public TrayProgram {
protected:
    // Ends the program as the exit command does and starts it again in
    // this process, with the settings it stored.
    void Restart()
    {
        Stop();
        Start();
    }
    void Stop()
    {
        StopInThisProcess();
        suspended = check_busy = menu_open = click_active = 0;
    }
    void Start()
    {
        StartInThisProcess(false);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(account_dialog, nullptr) << "the settings did not load";
    }

    // The senders of the message items, in menu order.
    static std::vector<std::string> Senders()
    {
        std::vector<std::string> senders;
        for (const Item &item : LeftMenuItems())
            if (item.id >= FIRST_MESSAGE_COMMAND && item.id < FIRST_MESSAGE_COMMAND + MAX_MESSAGES)
                senders.push_back(item.text);
        return senders;
    }

    static MessageSlot *SlotOf(const std::string &sender)
    {
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present && sender.find(message_table[i].sender) == 0)
                return &message_table[i];
        return nullptr;
    }
};

// A message in the "short" mailbox for as long as it lives, taken away
// also when an assertion ends the test early.
struct AddedMessage {
    std::string maildir;
    explicit AddedMessage(const std::string &dir) : maildir(dir)
    {
        EXPECT_TRUE(PutMailboxMessage(maildir, "1990000001.quorvel-restart.test",
                                      "From: Came Later <later@example.test>\r\n"
                                      "Subject: While away\r\n"
                                      "Date: Wed, 4 Jan 2023 10:00:00 +0100\r\n\r\nbody\r\n"));
    }
    ~AddedMessage() { TakeAwayMailboxMessage(maildir, "1990000001.quorvel-restart.test"); }
};

TEST_F(RestartMemory, KnownMailIsShownAsItWasAndOnlyNewsIsAnnounced)
{
    UseAccount(0, "short");
    settings->accounts[0].auto_hide = 1;
    SaveSettings();
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_EQ(new_visible_count, 3u);
    std::vector<std::string> before = Senders();
    ASSERT_EQ(before.size(), 3u);

    // The user points at one message (auto-hide takes it out of the menu)
    // and makes another one's sender a VIP.
    MessageSlot *pointed = SlotOf(before[1]);
    ASSERT_NE(pointed, nullptr);
    ASSERT_TRUE(ShowTip((unsigned)pointed->menu_id));
    ASSERT_FALSE(pointed->visible);
    std::string hidden_sender = before[1];
    char key[FILTER_KEY_SIZE];
    MakeFilterKey(SlotOf(before[0])->sender, key);
    char *entry = FindFilterEntry(key, 0);
    ASSERT_NE(entry, nullptr);
    entry[0] = (char)(FILTER_MARK | FILTER_VIP);
    SaveFilterList();
    RebuildMessageItems();

    Restart();
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_EQ(new_visible_count, 0u) << "known mail was announced again";
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_TRUE(Notices().empty()) << "a notice opened for mail already seen";
    EXPECT_STREQ(TrayIconName(), IDI_IDLE);
    EXPECT_STREQ(tray_model->status_text, "You've got mail! - 2 new messages.");
    std::vector<std::string> shown = before;
    shown.erase(std::find(shown.begin(), shown.end(), hidden_sender));
    std::vector<std::string> after = Senders();
    std::sort(shown.begin(), shown.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, shown) << "not the same items, or the hidden one came back";

    // Mail that arrived while the program was away is news.
    AddedMessage added(WinePath(RequiredEnvironment("QUORVEL_DOVECOT_MAIL") + "/short/Maildir"));
    Restart();
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    EXPECT_EQ(new_visible_count, 1u);
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_STREQ(TrayIconName(), IDI_FOUND);
    std::vector<std::string> now = Senders();
    EXPECT_EQ(now.size(), 3u);
    EXPECT_EQ(std::count_if(now.begin(), now.end(),
                            [](const std::string &s) { return s.find("Came Later") == 0; }),
              1);
    EXPECT_EQ(std::count(now.begin(), now.end(), hidden_sender), 0);
    EXPECT_TRUE(Notices().empty());
}

TEST_F(RestartMemory, ADamagedOrForeignMemoryMeansNothingKnown)
{
    UseAccount(0, "short");
    SaveSettings();
    RunCheckCycle();
    ASSERT_EQ(new_visible_count, 3u);
    Restart();   // stores what it knew
    bool found = false;
    std::string stored = ReadUserText(SEEN_KEY, "1", &found);
    ASSERT_TRUE(found);
    ASSERT_EQ(stored.compare(0, dovecot_address.size(), dovecot_address), 0) << stored;

    const std::string damaged[] = {
        "junk",
        stored.substr(0, stored.size() - 1),                 // an entry cut short
        "127.0.0.99\tshort\n" + stored.substr(stored.find('\n') + 1),   // another server
        stored + std::string(20000, 'V'),                    // too long to read
    };
    for (const std::string &text : damaged) {
        SCOPED_TRACE(text.substr(0, 40));
        Stop();
        WriteUserText(SEEN_KEY, "1", text);
        Start();
        RunCheckCycle();
        ASSERT_EQ(last_error, nullptr);
        EXPECT_EQ(new_visible_count, 3u) << "a damaged memory hid news";
        WriteUserText(SEEN_KEY, "1", stored);
    }
}

// An IMAP account's memory holds its messages by "uidvalidity.uid": after
// a restart the unread mail is shown, not announced again.
TEST_F(RestartMemory, AnImapAccountsMailIsRememberedByUidValidityAndUid)
{
    UseAccount(0, "push", "127.0.0.2");   // Dovecot's IMAP on the standard port
    settings->accounts[0].protocol = PROTOCOL_IMAP;
    SaveSettings();
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(new_visible_count, 3u);
    std::vector<std::string> before = Senders();
    ASSERT_EQ(before.size(), 3u);
    Restart();   // stores what it knew
    EXPECT_EQ(settings->accounts[0].protocol, PROTOCOL_IMAP);
    bool found = false;
    std::string stored = ReadUserText(SEEN_KEY, "1", &found);
    ASSERT_TRUE(found);
    RawImap raw("127.0.0.2", 143);
    ASSERT_TRUE(raw.connected());
    raw.Command("LOGIN push pw-push");
    std::string status = raw.Command("STATUS INBOX (UIDVALIDITY)");
    raw.Command("LOGOUT");
    size_t at = status.find("UIDVALIDITY ");
    ASSERT_NE(at, std::string::npos) << status;
    std::string validity = std::to_string(strtoull(status.c_str() + at + 12, 0, 10));
    for (const char *uid : {"1", "2", "3"})
        EXPECT_NE(stored.find(validity + "." + uid), std::string::npos) << stored;

    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(new_visible_count, 0u) << "known mail was announced again";
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(Senders(), before);
}

// What Windows answers the program's question whether the user is busy:
// Wine knows no presentation mode or quiet time, so the answer is put in
// front of the call.
QUERY_USER_NOTIFICATION_STATE presence_answer = QUNS_ACCEPTS_NOTIFICATIONS;

HRESULT WINAPI AnswerPresence(QUERY_USER_NOTIFICATION_STATE *state)
{
    *state = presence_answer;
    return S_OK;
}

// One account whose two VIP messages come at once, and one on a server that
// accepts and never answers; the program ends while the second still waits.
// A notice that opened was announced and is not announced again; one that
// waited (Windows said the user was busy) is announced by the next start.
TEST_F(RestartMemory, AnExitInTheMiddleOfACycleKeepsTheNoticesThatWereDue)
{
    struct Row {
        const char *what;
        QUERY_USER_NOTIFICATION_STATE presence;
        size_t notices_before_exit;
        size_t notices_after_restart;
    } rows[] = {
        {"the user free", QUNS_ACCEPTS_NOTIFICATIONS, 2, 0},
        {"the user busy", QUNS_PRESENTATION_MODE, 0, 2},
    };
    struct PresenceAnswered {
        void *real = ReplaceImport("SHQueryUserNotificationState", (void *)AnswerPresence);
        ~PresenceAnswered() { ReplaceImport("SHQueryUserNotificationState", real); }
    } answered;
    ASSERT_NE(answered.real, nullptr);
    const char vip[] = "\x82\x80\x80\x80\x80";
    const std::string list = std::string(vip) + "ALICE EXAMPLE <ALICE@EXAMPLE.TEST>\t" + vip +
                             "BOB O'NEIL <BOB@EXAMPLE.TEST>\t";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Stop();
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        StartInThisProcess(true);
        ASSERT_NE(settings, nullptr);
        // Dovecot and the silent server on port 110 of addresses of their own.
        pop3_port = 110;
        UseAccount(0, "short", "127.0.0.2");
        UseAccount(1, "silent", "127.0.0.20");
        settings->installed = 1;
        CopyText(filter_list, FILTER_LIST_SIZE, list.c_str());
        SaveFilterList();
        SaveSettings();
        presence_answer = row.presence;

        int silent_before = ScriptedConnections("silent_server");
        StartCheckCycle();
        ASSERT_TRUE(PumpUntil([&] {
            return Senders().size() == 3 && ScriptedConnections("silent_server") > silent_before;
        }, 20000)) << "the first account's mail was not shown while the second one waited";
        EXPECT_TRUE(PumpUntil([&] { return Notices().size() == row.notices_before_exit; }, 10000));
        Pump(1000);
        EXPECT_EQ(Notices().size(), row.notices_before_exit);
        ASSERT_TRUE(check_busy) << "the cycle ended before the exit";

        // The exit, in the middle of the cycle; then a start with the user free.
        Stop();
        presence_answer = QUNS_ACCEPTS_NOTIFICATIONS;
        Start();
        ASSERT_FALSE(HasFatalFailure());
        pop3_port = 110;
        settings->accounts[1].active = 0;
        RunCheckCycle();
        ASSERT_EQ(last_error, nullptr) << last_error;
        EXPECT_TRUE(PumpUntil([&] { return Notices().size() == row.notices_after_restart; }, 10000));
        Pump(1000);
        EXPECT_EQ(Notices().size(), row.notices_after_restart);
        EXPECT_EQ(new_visible_count, (uint32_t)row.notices_after_restart);
        EXPECT_EQ(Senders().size(), 3u);
    }
}

}  // namespace
