// An IMAP account's check as the program runs it (the job built from the
// state, run, its result applied to the slots) against the test run's
// Dovecot: TLS, STARTTLS and a plain connection; only unread mail is listed,
// by "uidvalidity.uid", and a message another session marks read is gone
// after the next check.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "mail/account_check.h"
#include "mail/check_job.h"
#include "mail/check_result.h"
#include "mail/check_socket.h"
#include "mail/imap_check.h"
#include "mail/message_slots.h"
#include "win/support/job_check.h"
#include "win/support/raw_imap.h"
#include "win/support/servers.h"
#include "win/support/tls_check.h"

namespace {

class ImapCheck : public TlsCheckTest {
protected:
    void SetUp() override
    {
        TlsCheckTest::SetUp();
        PlainImapListener(&plain_imap_address, &plain_imap_port);
        ASSERT_NE(plain_imap_port, 0) << RequiredEnvironment("QUORVEL_DOVECOT_IMAP");
    }
    void TearDown() override
    {
        imap_port = IMAP_PORT;
        imap_tls_port = IMAP_TLS_PORT;
        TlsCheckTest::TearDown();
    }
    void UseImapAccount(const char *server, const char *user, int security)
    {
        UseAccount(server, user, security);
        settings->accounts[0].protocol = PROTOCOL_IMAP;
    }
    // The ids of account 0's tracked messages.
    std::set<std::string> Ids()
    {
        std::set<std::string> ids;
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present && message_table[i].account == 0)
                ids.insert(message_table[i].uidl);
        return ids;
    }
    std::string UidValidity(RawImap *raw, const char *user)
    {
        raw->Command(std::string("LOGIN ") + user + " pw-" + user);
        std::string status = raw->Command("STATUS INBOX (UIDVALIDITY)");
        size_t at = status.find("UIDVALIDITY ");
        return at == std::string::npos ? "" : std::to_string(strtoull(status.c_str() + at + 12, 0, 10));
    }

    std::string plain_imap_address;
    uint16_t plain_imap_port = 0;
};

TEST_F(ImapCheck, TheUnreadMailOfInboxIsListedOverTlsAndStartTls)
{
    RawImap raw(plain_imap_address, plain_imap_port);
    ASSERT_TRUE(raw.connected());
    std::string validity = UidValidity(&raw, "short");
    ASSERT_NE(validity, "");
    for (int security : {SECURITY_TLS, SECURITY_STARTTLS}) {
        SCOPED_TRACE(security);
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present)
                ReleaseSlot(&message_table[i]);
        UseImapAccount("tls.quorvel.test", "short", security);
        Check();
        EXPECT_EQ(last_error, nullptr) << last_error;
        std::set<std::string> expected;
        for (int n = 1; n <= 3; n++)
            expected.insert(validity + "." + std::to_string(n));
        EXPECT_EQ(Ids(), expected);
        std::set<std::string> subjects;
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present && message_table[i].account == 0)
                subjects.insert(std::string(message_table[i].summary).substr(
                    std::string(message_table[i].summary).find('\n') + 1));
        EXPECT_EQ(subjects, (std::set<std::string>{"Subject: Short note 1", "Subject: Short note 2",
                                                  "Subject: Short note 3"}));
    }
}

// 8-bit header text without encoded words is in the charset that its
// message's Content-Type names: the IMAP check asks for that field too and
// shows every message of the "people" mailbox (a raw GB2312 bounce among
// them) as the POP3 check of the same mailbox shows it.
TEST_F(ImapCheck, EightBitHeadersAreReadAsThePop3CheckReadsThem)
{
    auto shown = [] {
        std::multiset<std::string> texts;
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present && message_table[i].account == 0)
                texts.insert(std::string(message_table[i].sender) + "|" + message_table[i].summary);
        return texts;
    };
    pop3_port = plain_port;
    UseAccount(plain_address.c_str(), "people", SECURITY_NONE);
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    std::multiset<std::string> by_pop3 = shown();
    ASSERT_EQ(by_pop3.size(), 16u);
    const std::string bounce = "Subject: \xe9\x82\xae\xe4\xbb\xb6\xe4\xbc\xa0\xe8\xbe\x93"
                               "\xe5\xa4\xb1\xe8\xb4\xa5\xef\xbc\x81";   // in UTF-8
    EXPECT_EQ(std::count_if(by_pop3.begin(), by_pop3.end(),
                            [&](const std::string &text) { return text.find(bounce) != std::string::npos; }),
              1);

    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].present)
            ReleaseSlot(&message_table[i]);
    imap_port = plain_imap_port;
    UseImapAccount(plain_imap_address.c_str(), "people", SECURITY_NONE);
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(shown(), by_pop3);
}

// A message marked \Seen elsewhere leaves the list at the next check, and
// comes back once it is unread again; the check itself changes no flag.
TEST_F(ImapCheck, AMessageReadElsewhereIsGoneAfterTheNextCheck)
{
    imap_port = plain_imap_port;
    UseImapAccount(plain_imap_address.c_str(), "push", SECURITY_NONE);
    RawImap raw(plain_imap_address, plain_imap_port);
    ASSERT_TRUE(raw.connected());
    std::string validity = UidValidity(&raw, "push");
    ASSERT_NE(validity, "");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    std::set<std::string> all = Ids();
    ASSERT_EQ(all.size(), 3u);
    ASSERT_EQ(all.count(validity + ".2"), 1u);

    ASSERT_NE(raw.Command("SELECT INBOX").find(" OK"), std::string::npos);
    ASSERT_NE(raw.Command("UID STORE 2 +FLAGS (\\Seen)").find(" OK"), std::string::npos);
    Check();
    std::set<std::string> unread = all;
    unread.erase(validity + ".2");
    EXPECT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Ids(), unread);

    ASSERT_NE(raw.Command("UID STORE 2 -FLAGS (\\Seen)").find(" OK"), std::string::npos);
    Check();
    EXPECT_EQ(Ids(), all);
    // Nothing the checks did marked a message read.
    std::string search = raw.Command("UID SEARCH UNSEEN");
    EXPECT_NE(search.find("* SEARCH 1 2 3"), std::string::npos) << search;
    raw.Command("LOGOUT");
}

TEST_F(ImapCheck, FailuresKeepThePop3Texts)
{
    imap_port = plain_imap_port;
    UseImapAccount(plain_imap_address.c_str(), "push", SECURITY_NONE);
    CopyText(settings->accounts[0].password, PASSWORD_SIZE, "wrong");
    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(std::string(last_error), "Password denied: push at " + plain_imap_address);
    EXPECT_TRUE(Ids().empty());

    imap_port = 1;  // nothing listens there
    CopyText(settings->accounts[0].password, PASSWORD_SIZE, "pw-push");
    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(std::string(last_error), "No connection to server: " + plain_imap_address + ".");
}

// What Dovecot never does, from the scripted server: each failure gives the
// text the POP3 check gives for the same, a BYE at any step is a dropped
// connection, and a login refused for now is the busy mailbox.
TEST_F(ImapCheck, ScriptedServersGiveTheirFailureTexts)
{
    const std::string busy = "short@127.0.0.1 is busy; Quorvel tries again at the next check";
    const std::string dropped = "No connection to server: 127.0.0.1.";
    const struct {
        const char *transcript;
        std::string text;   // "" for none
        int busy, no_connection;
        size_t listed;
    } cases[] = {
        {"session", "", 0, 0, 2},
        {"bye_greeting", dropped, 0, 1, 0},
        {"bye_login", dropped, 0, 1, 0},
        {"bye_examine", dropped, 0, 1, 0},
        {"bye_search", dropped, 0, 1, 0},
        // The list came whole before the drop: it counts, as a POP3 list does.
        {"bye_fetch", dropped, 0, 1, 2},
        {"login_busy", busy, 1, 0, 0},
        {"login_in_use", busy, 1, 0, 0},
        {"login_denied", "Password denied: short at 127.0.0.1", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.transcript);
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present)
                ReleaseSlot(&message_table[i]);
        imap_port = ScriptedImapPort(c.transcript);
        ASSERT_NE(imap_port, 0);
        UseImapAccount("127.0.0.1", "short", SECURITY_NONE);
        mailbox_busy = 0;
        Check();
        EXPECT_EQ(std::string(last_error ? last_error : ""), c.text);
        EXPECT_EQ(mailbox_busy, c.busy);
        EXPECT_EQ(no_connection, c.no_connection);
        EXPECT_EQ(Ids().size(), c.listed);
        if (c.listed)
            EXPECT_EQ(Ids(), (std::set<std::string>{"7.1", "7.2"}));
    }
}

// A job whose connection may stay open, with the events a worker gives it.
class KeptImapCheck : public ImapCheck {
protected:
    void SetUp() override
    {
        ImapCheck::SetUp();
        wake = CreateEventA(0, FALSE, FALSE, 0);
        socket_event = WSACreateEvent();
        ASSERT_TRUE(wake && socket_event != WSA_INVALID_EVENT);
    }
    void TearDown() override
    {
        CheckJob *job = TestCheckJob();
        if (job->result.connection_kept)
            EndKeptConnection(job, 1000);
        job->wake_event = job->socket_event = nullptr;
        CloseHandle(wake);
        WSACloseEvent(socket_event);
        ImapCheck::TearDown();
    }
    // Account 0's first check, which keeps its connection.
    CheckJob *CheckAndKeep(void)
    {
        CheckJob *job = TestCheckJob();
        BuildCheckJob(job, 0, &settings->accounts[0], &tray_model->account_runtime[0].sign_in, 0, 0,
                      nullptr);
        job->keep_connection = 1;
        job->wake_event = wake;
        job->socket_event = socket_event;
        RunCheckJob(job);
        return job;
    }
    static DWORD WINAPI WatchThread(void *job)
    {
        return (DWORD)WatchKeptConnection((CheckJob *)job);
    }
    // The watch on a thread of its own; change runs once the server took
    // the IDLE. The watch's outcome, or -1 when it did not end in time.
    template <typename Change> int WatchWhile(CheckJob *job, Change change)
    {
        HANDLE thread = CreateThread(0, 0, WatchThread, job, 0, 0);
        for (int waited = 0; !job->imap.idling && waited < 20000; waited += 10)
            Sleep(10);
        EXPECT_TRUE(job->imap.idling) << "the IDLE did not begin";
        change();
        DWORD outcome = (DWORD)-1;
        if (WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0)
            GetExitCodeThread(thread, &outcome);
        else
            GiveUpCheckSocket(job), WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
        return (int)outcome;
    }
    // The listed ids of the job's result.
    static std::set<std::string> Listed(const CheckJob *job)
    {
        std::set<std::string> ids;
        for (uint32_t i = 0; i < job->result.listed_count; i++)
            ids.insert(job->result.listed[i].uidl);
        return ids;
    }
    // The result applied, and the job told what the window thread now has.
    static void Apply(CheckJob *job)
    {
        ApplyCheckResult(&job->result);
        RefreshKnownIds(job);
    }

    HANDLE wake = nullptr;
    WSAEVENT socket_event = WSA_INVALID_EVENT;
};

// Kept open in IDLE, plain and over TLS: a message another session
// delivers is heard and its header brought, its \Seen flag set elsewhere
// takes it out of the list, its expunge is heard, the wake ends the wait,
// and the logout closes the connection. The mailbox ends as it began.
TEST_F(KeptImapCheck, AKeptConnectionHearsMailReadAndExpungedElsewhere)
{
    RawImap raw(plain_imap_address, plain_imap_port);
    ASSERT_TRUE(raw.connected());
    std::string validity = UidValidity(&raw, "push");
    ASSERT_NE(raw.Command("SELECT INBOX").find(" OK"), std::string::npos);
    for (int security : {SECURITY_NONE, SECURITY_TLS}) {
        SCOPED_TRACE(security);
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present)
                ReleaseSlot(&message_table[i]);
        imap_port = plain_imap_port;
        UseImapAccount(security == SECURITY_TLS ? "tls.quorvel.test" : plain_imap_address.c_str(), "push",
                       security);
        CheckJob *job = CheckAndKeep();
        ASSERT_FALSE(job->result.failed) << job->result.error_text;
        ASSERT_TRUE(job->result.connection_kept);
        std::set<std::string> before = Listed(job);
        ASSERT_EQ(before.size(), 3u);
        Apply(job);

        std::string message = "From: Kept Sender <kept@example.test>\r\nSubject: Pushed to the menu\r\n\r\nBody.\r\n";
        std::string appended;
        ASSERT_EQ(WatchWhile(job, [&]() {
                      appended = raw.Command("APPEND INBOX {" + std::to_string(message.size()) + "+}\r\n" + message);
                  }),
                  KEPT_UPDATED)
            << job->result.error_text;
        ASSERT_NE(appended.find(" OK"), std::string::npos) << appended;
        std::set<std::string> after = Listed(job);
        ASSERT_EQ(after.size(), 4u);
        std::string added;
        for (const std::string &id : after)
            if (!before.count(id))
                added = id;
        ASSERT_EQ(added.rfind(validity + ".", 0), 0u) << added;
        ASSERT_EQ(job->result.header_count, 1u) << "only the new message's header";
        EXPECT_STREQ(job->result.headers[0].uidl, added.c_str());
        EXPECT_TRUE(job->result.connection_kept);
        Apply(job);
        std::string uid = added.substr(added.find('.') + 1);

        ASSERT_EQ(WatchWhile(job, [&]() { raw.Command("UID STORE " + uid + " +FLAGS (\\Seen)"); }), KEPT_UPDATED);
        EXPECT_EQ(Listed(job), before) << "read elsewhere";
        EXPECT_EQ(job->result.header_count, 0u);
        Apply(job);

        ASSERT_EQ(WatchWhile(job, [&]() {
                      raw.Command("UID STORE " + uid + " +FLAGS (\\Deleted)");
                      raw.Command("UID EXPUNGE " + uid);
                  }),
                  KEPT_UPDATED);
        EXPECT_EQ(Listed(job), before);
        Apply(job);

        ASSERT_EQ(WatchWhile(job, [&]() { SetEvent(wake); }), KEPT_WOKEN);
        EXPECT_TRUE(job->imap.idling);
        EndKeptConnection(job, 1000);
        EXPECT_TRUE(job->result.connection_ended);
        EXPECT_FALSE(job->result.connection_kept);
        EXPECT_EQ(job->socket_slot.socket, CHECK_SOCKET_NONE) << "closed";
        EXPECT_EQ(job->imap.failure, IMAP_FAILED_NOT) << "DONE and LOGOUT answered";
    }
    std::string search = raw.Command("UID SEARCH ALL");
    EXPECT_NE(search.find("* SEARCH 1 2 3\r\n"), std::string::npos) << search;
    raw.Command("LOGOUT");
}

// Kept against the scripted server: a BYE in IDLE is a dropped connection.
TEST_F(KeptImapCheck, AByeInIdleDropsTheKeptConnection)
{
    imap_port = ScriptedImapPort("bye_idle");
    ASSERT_NE(imap_port, 0);
    UseImapAccount("127.0.0.1", "short", SECURITY_NONE);
    CheckJob *job = CheckAndKeep();
    ASSERT_TRUE(job->result.connection_kept) << job->result.error_text;
    EXPECT_EQ(Listed(job), (std::set<std::string>{"7.1", "7.2"}));
    Apply(job);
    EXPECT_EQ(WatchKeptConnection(job), KEPT_DROPPED);
    EXPECT_TRUE(job->result.no_connection);
    EXPECT_STREQ(job->result.error_text, "No connection to server: 127.0.0.1.");
    EXPECT_FALSE(job->result.connection_kept);
    EXPECT_EQ(job->socket_slot.socket, CHECK_SOCKET_NONE);
}

// A server that does not offer IDLE is logged out of as before: its
// account is checked at its interval.
TEST_F(KeptImapCheck, AServerWithoutIdleIsLoggedOutOf)
{
    imap_port = ScriptedImapPort("uidvalidity_renewed");
    ASSERT_NE(imap_port, 0);
    UseImapAccount("127.0.0.1", "short", SECURITY_NONE);
    CheckJob *job = CheckAndKeep();
    EXPECT_FALSE(job->result.failed) << job->result.error_text;
    EXPECT_EQ(Listed(job).size(), 2u);
    EXPECT_FALSE(job->result.connection_kept);
    EXPECT_EQ(job->socket_slot.socket, CHECK_SOCKET_NONE) << "closed";
    std::vector<std::string> lines = ScriptedImapClientLines("uidvalidity_renewed");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" LOGOUT"), std::string::npos) << lines.back();
}

}  // namespace
