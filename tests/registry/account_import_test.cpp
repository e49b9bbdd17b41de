#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "config/account_import.h"
#include "win/support/registry_support.h"
#include "unit/test_state.h"

namespace {

const char *const manager_key = "Software\\Microsoft\\Internet Account Manager";

// One key of the mail software: its number and its values.
struct SourceKey {
    unsigned number;
    std::vector<std::pair<std::string, std::string>> values;
};

// Uses the shared IMPORT_KEY_FORMAT instead of a path spelled out here, so a change of the format
// reaches the tests as well.
std::string KeyPath(unsigned number)
{
    char path[128];
    snprintf(path, sizeof(path), IMPORT_KEY_FORMAT, number);
    return path;
}

// File-wide because the hook has the fixed signature of a system call and cannot be handed a
// context.
int opens;
void *real_open_key;

// Counts, then passes the call on, so the import still reads the real keys. Counting comes before
// the call, so an attempt on a missing key counts too. The trailing backslashes in the search text
// leave out an open of the Accounts key itself.
LONG WINAPI CountOpenKey(HKEY root, LPCSTR path, DWORD options, REGSAM access, HKEY *key)
{
    if (path && strstr(path, "Internet Account Manager\\Accounts\\"))
        opens++;
    typedef LONG(WINAPI * OpenKey)(HKEY, LPCSTR, DWORD, REGSAM, HKEY *);
    return ((OpenKey)real_open_key)(root, path, options, access, key);
}

class Import : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        DeleteUserTree(manager_key);
    }
    void TearDown() override
    {
        DeleteUserTree(manager_key);
        FreshState::TearDown();
    }
    // Accounts as loaded from an older set of settings, so that fields the
    // import must not touch hold something.
    void PrepareAccounts()
    {
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            Account *account = &settings->accounts[a];
            snprintf(account->server, sizeof(account->server), "old.server.%d.example.org", a + 1);
            snprintf(account->user, sizeof(account->user), "old-user-%d", a + 1);
            CopyText(account->password, sizeof(account->password), "kept");
            account->interval_seconds = 900 + a;
            snprintf(account->mail_program, sizeof(account->mail_program), "mail%d.exe", a + 1);
        }
        before_ = *settings;
    }
    // Runs the import and counts the account keys it opened.
    void RunImport()
    {
        opens = 0;
        real_open_key = ReplaceImport("RegOpenKeyExA", (void *)CountOpenKey);
        ImportAccounts();
        ReplaceImport("RegOpenKeyExA", real_open_key);
    }
    Settings before_;
};

TEST_F(Import, FillsAccountsInKeyOrderAndStopsAtTheFirstGap)
{
    const std::string server60(60, 's');
    struct Case {
        const char *title;
        std::vector<SourceKey> keys;
        // server and user of the accounts expected to be replaced, from 1 up
        std::vector<std::pair<std::string, std::string>> imported;
        int expected_opens;
    };
    const Case cases[] = {
        {"a news account before two POP3 accounts",
         {{1, {{"Account Name", "News"}, {"NNTP Server", "news.example"}}},
          {2, {{"POP3 Server", "pop.two.example"}, {"POP3 User Name", "two"}}},
          {3, {{"POP3 Server", "pop.three.example"}, {"POP3 User Name", "three"}}}},
         {{"pop.two.example", "two"}, {"pop.three.example", "three"}},
         4},
        {"a gap after the first key",
         {{1, {{"POP3 Server", "pop.one.example"}, {"POP3 User Name", "one"}}},
          {3, {{"POP3 Server", "pop.three.example"}, {"POP3 User Name", "three"}}}},
         {{"pop.one.example", "one"}},
         2},
        {"seven POP3 accounts",
         {{1, {{"POP3 Server", "p1"}, {"POP3 User Name", "u1"}}},
          {2, {{"POP3 Server", "p2"}, {"POP3 User Name", "u2"}}},
          {3, {{"POP3 Server", "p3"}, {"POP3 User Name", "u3"}}},
          {4, {{"POP3 Server", "p4"}, {"POP3 User Name", "u4"}}},
          {5, {{"POP3 Server", "p5"}, {"POP3 User Name", "u5"}}},
          {6, {{"POP3 Server", "p6"}, {"POP3 User Name", "u6"}}},
          {7, {{"POP3 Server", "p7"}, {"POP3 User Name", "u7"}}}},
         {{"p1", "u1"}, {"p2", "u2"}, {"p3", "u3"}, {"p4", "u4"}, {"p5", "u5"}},
         5},
        {"a user name without a server, and names in other letter case",
         {{1, {{"POP3 User Name", "alone"}}},
          {2, {{"pop3 server", "pop.lower.example"}, {"POP3 USER NAME", "upper"}}}},
         {{"", "alone"}, {"pop.lower.example", "upper"}},
         3},
        {"a 60-character server and a 45-character user",
         {{1, {{"POP3 Server", server60}, {"POP3 User Name", std::string(45, 'u')}}}},
         {{server60.substr(0, 39), std::string(39, 'u')}},
         2},
        {"names that only begin like the POP3 values",
         {{1, {{"POP3 Server Port", "110"}, {"POP3 User Name2", "x"}, {"POP3 Server", "p"},
               {"POP3 User Name", "u"}}}},
         {{"p", "u"}},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        DeleteUserTree(manager_key);
        for (const SourceKey &key : c.keys) {
            std::string path = KeyPath(key.number);
            WriteUserText(path.c_str(), "Connection Type", "3");
            for (const auto &value : key.values)
                WriteUserText(path.c_str(), value.first.c_str(), value.second);
        }
        PrepareAccounts();
        RunImport();
        EXPECT_EQ(opens, c.expected_opens);
        for (int a = 0; a < MAX_ACCOUNTS; a++) {
            const Account &got = settings->accounts[a];
            const Account &old = before_.accounts[a];
            if ((size_t)a < c.imported.size()) {
                EXPECT_EQ(got.server, c.imported[a].first) << "account " << a + 1;
                EXPECT_EQ(got.user, c.imported[a].second) << "account " << a + 1;
            } else {
                EXPECT_STREQ(got.server, old.server) << "account " << a + 1;
                EXPECT_STREQ(got.user, old.user) << "account " << a + 1;
            }
            EXPECT_TRUE(strcmp(got.password, old.password) == 0) << "account " << a + 1;
            EXPECT_EQ(got.interval_seconds, old.interval_seconds);
            EXPECT_STREQ(got.mail_program, old.mail_program);
        }
    }
}

TEST_F(Import, WithNothingToImportAccountOneGetsTheLogonName)
{
    char logon[256];
    DWORD size = sizeof(logon);
    ASSERT_TRUE(GetUserNameA(logon, &size));
    const std::vector<SourceKey> sources[] = {
        {},                                                        // no keys at all
        {{1, {{"NNTP Server", "news.example"}}}},                  // none with POP3 values
        {{2, {{"POP3 Server", "p"}, {"POP3 User Name", "u"}}}},    // the first number missing
    };
    for (size_t s = 0; s < COUNTOF(sources); s++) {
        DeleteUserTree(manager_key);
        for (const SourceKey &key : sources[s])
            for (const auto &value : key.values)
                WriteUserText(KeyPath(key.number).c_str(), value.first.c_str(), value.second);
        PrepareAccounts();
        RunImport();
        EXPECT_EQ(settings->accounts[0].user, std::string(logon).substr(0, 39)) << "case " << s;
        EXPECT_EQ(memcmp(settings->accounts[0].server, before_.accounts[0].server, SERVER_SIZE), 0);
        for (int a = 1; a < MAX_ACCOUNTS; a++)
            EXPECT_EQ(memcmp(&settings->accounts[a], &before_.accounts[a], sizeof(Account)), 0)
                << "case " << s << ", account " << a + 1;
    }
}

TEST_F(Import, AValueTooLongForTheBuffersEndsOnlyItsOwnKey)
{
    // Under Wine the values come back by name, so the long "Account Name"
    // is met before the POP3 values of key 1; key 2 is still read.
    WriteUserText(KeyPath(1).c_str(), "Account Name", std::string(150, 'n'));
    WriteUserText(KeyPath(1).c_str(), "POP3 Server", "p1");
    WriteUserText(KeyPath(2).c_str(), "POP3 Server", "p2");
    WriteUserText(KeyPath(2).c_str(), "POP3 User Name", "u2");
    PrepareAccounts();
    RunImport();
    std::vector<std::string> order = EnumeratedNames(KeyPath(1).c_str());
    bool long_first = !order.empty() && order[0] == "Account Name";
    if (long_first) {
        EXPECT_STREQ(settings->accounts[0].server, "p2");
        EXPECT_STREQ(settings->accounts[0].user, "u2");
    } else {
        EXPECT_STREQ(settings->accounts[0].server, "p1");
        EXPECT_STREQ(settings->accounts[1].server, "p2");
    }
    EXPECT_EQ(opens, 3);
}

}  // namespace
