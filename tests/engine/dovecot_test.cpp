// Account checks against a real POP3 server: the test run's Dovecot.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "win/support/job_check.h"
#include "mail/filter_list.h"
#include "unit/test_state.h"
#include "win/support/servers.h"

namespace {

class Dovecot : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        pop3_port = (uint16_t)atoi(RequiredEnvironment("QUORVEL_DOVECOT_PORT").c_str());
        address = RequiredEnvironment("QUORVEL_DOVECOT_ADDRESS");
    }
    void TearDown() override
    {
        pop3_port = POP3_PORT;
        WSACleanup();
        FreshState::TearDown();
    }

    void UseAccount(int index, const char *user)
    {
        Account *account = &settings->accounts[index];
        account->active = 1;
        account->interval_seconds = DEFAULT_INTERVAL_SECONDS;
        CopyText(account->server, sizeof account->server, address.c_str());
        CopyText(account->user, sizeof account->user, user);
        snprintf(account->password, sizeof account->password, "pw-%s", user);
    }

    // One check as a cycle runs it; false when it failed.
    bool Check(int index)
    {
        last_error = 0;
        no_connection = 0;
        new_visible_count = 0;
        CheckAccountHere(index);
        if (last_error)
            ADD_FAILURE() << last_error;
        return last_error == 0;
    }

    std::vector<const MessageSlot *> Tracked(int index)
    {
        // The pointers lead into message_table itself, so a later check can change what they show;
        // the order is that of the table, not of the message numbers.
        std::vector<const MessageSlot *> slots;
        for (int i = 0; i < MAX_MESSAGES; i++)
            if (message_table[i].present && message_table[i].account == index)
                slots.push_back(&message_table[i]);
        return slots;
    }

    const MessageSlot *Numbered(int index, uint32_t number)
    {
        for (const MessageSlot *slot : Tracked(index))
            if (slot->number == number)
                return slot;
        return nullptr;
    }

    // TOP commands of each of the user's sessions that Dovecot has logged so far.
    std::vector<int> SessionTops(const std::string &user)
    {
        std::istringstream log(ReadWholeFile(WinePath(RequiredEnvironment("QUORVEL_DOVECOT_LOG"))));
        std::vector<int> tops;
        std::string line;
        std::string session = "pop3(" + user + ")";
        while (std::getline(log, line)) {
            // The space in front keeps longer names ending in top= from matching. Adding 5 skips
            // the text " top=", and atoi() stops at the first character that is not a digit.
            size_t top = line.find(" top=");
            if (line.find(session) != std::string::npos && top != std::string::npos)
                tops.push_back(atoi(line.c_str() + top + 5));
        }
        return tops;
    }

    // The server logs a session when it notices the close; wait for it.
    std::vector<int> SessionTopsAfter(const std::string &user, size_t known)
    {
        std::vector<int> tops;
        // Waits at most 100 times 50 ms, about 5 seconds. On a timeout the last list read is
        // returned, and the caller notices by its size.
        for (int attempt = 0; attempt < 100; attempt++) {
            tops = SessionTops(user);
            if (tops.size() > known)
                break;
            Sleep(50);
        }
        return tops;
    }

    std::string address;
};

TEST_F(Dovecot, ShortMailboxIsCheckedEndToEndAndKnownMailIsNotFetchedAgain)
{
    UseAccount(0, "short");
    size_t sessions = SessionTops("short").size();
    ASSERT_TRUE(Check(0));
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(new_visible_count, 3u);
    ASSERT_EQ(Tracked(0).size(), 3u);
    for (const MessageSlot *slot : Tracked(0)) {
        EXPECT_FALSE(slot->fresh);
        EXPECT_TRUE(slot->visible);
        EXPECT_NE(slot->sender[0], '\0');
        EXPECT_NE(strstr(slot->summary, "\nSubject: "), nullptr) << slot->summary;
        EXPECT_EQ(strstr(slot->summary, "+0"), nullptr) << slot->summary;
    }
    std::vector<int> tops = SessionTopsAfter("short", sessions);
    ASSERT_EQ(tops.size(), sessions + 1);
    EXPECT_EQ(tops.back(), 3);

    // The senders went into the filter list, and from there into the settings.
    EXPECT_TRUE(tray_model->filter_dirty);
    SaveFilterList();
    EXPECT_FALSE(tray_model->filter_dirty);
    char stored[FILTER_LIST_SIZE] = "";
    DWORD size = sizeof stored;
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\Quorvel", "+", RRF_RT_REG_SZ, 0, stored, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(stored, filter_list);
    int entries = 0;
    for (const char *c = stored; *c; c++)
        entries += *c == '\t';
    EXPECT_EQ(entries, 3);
    for (const MessageSlot *slot : Tracked(0)) {
        char key[FILTER_KEY_SIZE];
        MakeFilterKey(slot->sender, key);
        EXPECT_NE(strstr(stored, key), nullptr) << key;
    }

    ASSERT_TRUE(Check(0));
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(new_visible_count, 0u);
    EXPECT_EQ(Tracked(0).size(), 3u);
    tops = SessionTopsAfter("short", sessions + 1);
    ASSERT_EQ(tops.size(), sessions + 2);
    EXPECT_EQ(tops.back(), 0);
}

// From, Subject and Date stand after the first 4000 bytes of headers of 5 to
// 12 KB, in any case of their names, folded, encoded in a dozen charsets or
// in raw UTF-8; each is found whatever its place and shown decoded, and the
// filter list keys on the raw From value's first line.
TEST_F(Dovecot, ModernHeadersGiveSenderAndSummary)
{
    std::vector<ModernMessage> rows = ModernMessages();
    ASSERT_EQ(rows.size(), 20u);

    UseAccount(0, "modern");
    ASSERT_TRUE(Check(0));
    ASSERT_EQ(Tracked(0).size(), rows.size());
    std::string keys;
    // Message numbers start at 1 and the rows at 0, so message n belongs to rows[n - 1].
    for (uint32_t number = 1; number <= rows.size(); number++) {
        const MessageSlot *slot = Numbered(0, number);
        ASSERT_NE(slot, nullptr);
        const ModernMessage &row = rows[number - 1];
        SCOPED_TRACE(row.from);
        EXPECT_EQ(std::string(slot->sender), row.sender);
        EXPECT_EQ(std::string(slot->summary), row.summary);
        EXPECT_EQ(std::string(slot->from_key), row.from_line);
        char key[FILTER_KEY_SIZE];
        MakeFilterKey(row.from_line.c_str(), key);
        keys += std::string("\x80\x80\x80\x80\x80") + key + "\t";
    }
    // Compared as a whole, so the list must have one entry per message in mailbox order and
    // nothing else.
    EXPECT_EQ(std::string(filter_list), keys);
}

// Message 2's first body line is 2 MiB long, message 4's header 1.1 MiB:
// the line is read through and dropped, the header's part over its limit
// too, and every sender is shown; the next check reads no header again.
TEST_F(Dovecot, ALongBodyLineAndAnOversizedHeaderCostOnlyTheirOwnMessage)
{
    UseAccount(0, "longlines");
    size_t sessions = SessionTops("longlines").size();
    for (int check = 0; check < 2; check++) {
        ASSERT_TRUE(Check(0)) << "check " << check;
        ASSERT_EQ(Tracked(0).size(), 5u);
        for (uint32_t number : {1u, 2u, 3u, 4u, 5u}) {
            const MessageSlot *slot = Numbered(0, number);
            ASSERT_NE(slot, nullptr) << number;
            char sender[SENDER_SIZE];
            snprintf(sender, sizeof sender, "Sender %04u", (unsigned)number);
            EXPECT_STREQ(slot->sender, sender);
            EXPECT_FALSE(slot->fresh) << number;
        }
    }
    std::vector<int> tops = SessionTopsAfter("longlines", sessions + 1);
    ASSERT_EQ(tops.size(), sessions + 2);
    EXPECT_EQ(tops[sessions], 5);
    EXPECT_EQ(tops[sessions + 1], 0);
}

TEST_F(Dovecot, BigMailboxShowsItsNewestAndFindsAddedMailWithOneTop)
{
    UseAccount(0, "grow");
    size_t before = SessionTops("grow").size();
    ASSERT_TRUE(Check(0));
    // The server logs a session when it notices the close: wait for this
    // one, so that the next check's session is told apart from it.
    size_t sessions = SessionTopsAfter("grow", before).size();
    std::vector<const MessageSlot *> tracked = Tracked(0);
    ASSERT_EQ(tracked.size(), (size_t)MAX_MESSAGES);
    for (uint32_t number = 4901; number <= 5000; number++) {
        const MessageSlot *slot = Numbered(0, number);
        ASSERT_NE(slot, nullptr) << number;
        char sender[SENDER_SIZE];
        snprintf(sender, sizeof sender, "Sender %04u", (unsigned)number);
        EXPECT_STREQ(slot->sender, sender);
    }

    std::string maildir = WinePath(RequiredEnvironment("QUORVEL_DOVECOT_MAIL") + "/grow/Maildir");
    std::string added = maildir + "\\new\\1990000000.quorvel-added.test";
    // The message goes again, wherever the server has moved it, also when
    // an assertion ends the test early: later tests and runs see the
    // mailbox as it was.
    struct TakeAway {
        std::string maildir;
        ~TakeAway()
        {
            for (const char *folder : {"\\new\\", "\\cur\\"}) {
                WIN32_FIND_DATAA found;
                std::string pattern = maildir + folder + "1990000000.quorvel-added.test*";
                HANDLE search = FindFirstFileA(pattern.c_str(), &found);
                if (search == INVALID_HANDLE_VALUE)
                    continue;
                DeleteFileA((maildir + folder + found.cFileName).c_str());
                FindClose(search);
            }
        }
    } take_away{maildir};
    FILE *file = fopen(added.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("From: Late Sender <late@example.test>\r\nSubject: Arrived later\r\n"
          "Date: Tue, 3 Jan 2023 09:00:00 +0100\r\n\r\nbody\r\n", file);
    fclose(file);

    ASSERT_TRUE(Check(0));
    EXPECT_TRUE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(new_visible_count, 1u);
    const MessageSlot *late = Numbered(0, 5001);
    ASSERT_NE(late, nullptr);
    EXPECT_STREQ(late->sender, "Late Sender");
    EXPECT_STREQ(late->summary, "Date: Tue, 3 Jan 2023 09:00:00\nSubject: Arrived later");
    EXPECT_EQ(Numbered(0, 4901), nullptr);
    EXPECT_EQ(Tracked(0).size(), (size_t)MAX_MESSAGES);
    std::vector<int> tops = SessionTopsAfter("grow", sessions);
    ASSERT_EQ(tops.size(), sessions + 1);
    EXPECT_EQ(tops.back(), 1);

}

TEST_F(Dovecot, SharesFollowTheActiveAccountsWithoutAnnouncingTwice)
{
    UseAccount(0, "big");
    UseAccount(1, "second");
    ASSERT_TRUE(Check(0));
    ASSERT_TRUE(Check(1));
    EXPECT_EQ(Tracked(0).size(), 50u);
    EXPECT_NE(Numbered(0, 5000), nullptr);
    EXPECT_NE(Numbered(0, 4951), nullptr);
    EXPECT_EQ(Tracked(1).size(), 7u);

    settings->accounts[1].active = 0;
    ASSERT_TRUE(Check(0));
    EXPECT_TRUE(Tracked(1).empty());
    EXPECT_EQ(Tracked(0).size(), 100u);
    EXPECT_NE(Numbered(0, 4901), nullptr);
    // The older half came into view from below: shown, not announced.
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(new_visible_count, 0u);
    for (uint32_t number = 4901; number <= 4950; number++)
        EXPECT_TRUE(Numbered(0, number)->quiet) << number;

    ASSERT_TRUE(Check(0));
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
    EXPECT_EQ(new_visible_count, 0u);
}

TEST_F(Dovecot, EmptyMailboxAndWrongPassword)
{
    UseAccount(0, "empty");
    ASSERT_TRUE(Check(0));
    EXPECT_TRUE(Tracked(0).empty());
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);

    UseAccount(1, "short");
    CopyText(settings->accounts[1].password, sizeof settings->accounts[1].password, "not-the-password");
    CheckAccountHere(1);
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(std::string(last_error), "Password denied: short at " + address);
    EXPECT_FALSE(no_connection);
}

}  // namespace
