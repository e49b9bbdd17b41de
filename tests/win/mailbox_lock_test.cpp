// GNU Mailutils' pop3d, whose mailbox lock answers a second session's PASS
// with "-ERR [IN-USE]": the check says the mailbox is busy, not that the
// password is wrong, and succeeds once the other session has gone.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "win/support/job_check.h"
#include "unit/test_state.h"
#include "win/support/servers.h"

namespace {

#define LOCKED_USER "locked@quorvel.test"

class MailboxLock : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        address = RequiredEnvironment("QUORVEL_MAILUTILS_ADDRESS");
        Account *account = &settings->accounts[0];
        account->active = 1;
        account->interval_seconds = DEFAULT_INTERVAL_SECONDS;
        CopyText(account->server, sizeof account->server, address.c_str());
        CopyText(account->user, sizeof account->user, LOCKED_USER);
        CopyText(account->password, sizeof account->password, "pw-locked");
        receive_timeout_ms = 5000;
    }
    void TearDown() override
    {
        if (holder != INVALID_SOCKET)
            closesocket(holder);
        receive_timeout_ms = 30000;
        WSACleanup();
        FreshState::TearDown();
    }

    // One status line, or "" when none came.
    std::string Reply(const char *command)
    {
        // A null command sends nothing and just reads, which is how the greeting is fetched.
        if (command)
            send(holder, command, (int)strlen(command), 0);
        std::string line;
        char c;
        // Reading byte by byte stops exactly at the line's end and leaves later bytes in the
        // socket. A time-out or a closed connection ends the loop too, with what has arrived so
        // far.
        while (line.size() < 512 && recv(holder, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }

    void Check()
    {
        last_error = 0;
        mailbox_busy = 0;
        no_connection = 0;
        CheckAccountHere(0);
    }

    std::string address;
    SOCKET holder = INVALID_SOCKET;
};

TEST_F(MailboxLock, SessionHoldingTheMailboxMakesItBusy)
{
    holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(POP3_PORT);
    server.sin_addr.s_addr = inet_addr(address.c_str());
    DWORD wait = 5000;
    setsockopt(holder, SOL_SOCKET, SO_RCVTIMEO, (const char *)&wait, sizeof wait);
    ASSERT_EQ(connect(holder, (sockaddr *)&server, sizeof server), 0);
    // Replies are read in step with the commands, greeting first. An empty reply also fails the
    // comparison, so a silent server stops the test here. Once PASS is accepted, this session
    // holds the lock.
    ASSERT_EQ(Reply(nullptr).compare(0, 3, "+OK"), 0);
    ASSERT_EQ(Reply("USER " LOCKED_USER "\r\n").compare(0, 3, "+OK"), 0);
    ASSERT_EQ(Reply("PASS pw-locked\r\n").compare(0, 3, "+OK"), 0);

    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(std::string(last_error),
              LOCKED_USER "@" + address + " is busy; Quorvel tries again at the next check");
    EXPECT_TRUE(mailbox_busy);
    EXPECT_FALSE(no_connection);

    // The lock goes with the other session; the next check gets in.
    closesocket(holder);
    // Tells TearDown that there is nothing left to close.
    holder = INVALID_SOCKET;
    bool checked = false;
    // The server may need a moment to notice the closed socket and drop its lock, so the check is
    // repeated up to 50 times, 100 ms apart: at least 5 seconds of waiting before it counts as
    // failed.
    for (int attempt = 0; attempt < 50 && !checked; attempt++) {
        Sleep(100);
        Check();
        checked = last_error == nullptr;
    }
    EXPECT_TRUE(checked) << last_error;
    EXPECT_FALSE(mailbox_busy);
}

}  // namespace
