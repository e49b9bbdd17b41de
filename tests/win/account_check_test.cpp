// CheckAccount's own failures, before any POP3 reply is read.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/check_worker.h"
#include "config/token_endpoint.h"
#include "mail/check_result.h"
#include "win/support/job_check.h"
#include "unit/test_state.h"

namespace {

// A loopback socket listening with the backlog given; its port in *port.
SOCKET ListenOnLoopback(int backlog, uint16_t *port)
{
    SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listening, (sockaddr *)&local, sizeof local) != 0 || listen(listening, backlog) != 0) {
        closesocket(listening);
        return INVALID_SOCKET;
    }
    int length = sizeof local;
    getsockname(listening, (sockaddr *)&local, &length);
    *port = ntohs(local.sin_port);
    return listening;
}

class AccountCheck : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        // A listening socket nobody answers on: a connection attempt shows as
        // a pending accept.
        uint16_t port = 0;
        listener = ListenOnLoopback(4, &port);
        ASSERT_NE(listener, INVALID_SOCKET);
        pop3_port = port;

        Account *account = &settings->accounts[0];
        account->active = 1;
        CopyText(account->server, sizeof account->server, "127.0.0.1");
        CopyText(account->user, sizeof account->user, "tester");
        CopyText(account->password, sizeof account->password, "pw-tester");
    }
    void TearDown() override
    {
        closesocket(listener);
        pop3_port = POP3_PORT;
        WSACleanup();
        FreshState::TearDown();
    }

    bool ConnectionAttempted()
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait = {0, 200000};
        return select(0, &readable, 0, 0, &wait) == 1;
    }

    SOCKET listener = INVALID_SOCKET;
};

TEST_F(AccountCheck, LineBreaksInUserOrPasswordAreNeverSent)
{
    const char *injections[][2] = {
        {"tester\r\nDELE 1", "pw-tester"},
        {"tester", "pw\nDELE 1"},
        {"tester\r", "pw-tester"},
    };
    for (const auto &injection : injections) {
        CopyText(settings->accounts[0].user, sizeof settings->accounts[0].user, injection[0]);
        CopyText(settings->accounts[0].password, sizeof settings->accounts[0].password, injection[1]);
        last_error = 0;
        CheckAccountHere(0);
        ASSERT_NE(last_error, nullptr);
        EXPECT_EQ(strncmp(last_error, "Unable to login POP3 account: tester", 36), 0);
        EXPECT_NE(strstr(last_error, " at 127.0.0.1"), nullptr);
        EXPECT_FALSE(no_connection);
        EXPECT_FALSE(ConnectionAttempted());
    }
}

TEST_F(AccountCheck, UnreachableServersGiveNoConnection)
{
    closesocket(listener);
    listener = INVALID_SOCKET;
    struct Case {
        const char *server;
        bool needs_isolated_network;
    } cases[] = {
        {"127.0.0.1", false},            // refused: nothing listens any more
        {"1abc", false},                 // begins with a digit, not a dotted address
        {"no-such-host.invalid", true},  // the name service knows nothing of it
    };
    const char *isolated = getenv("QUORVEL_ISOLATED_NETWORK");
    for (const Case &c : cases) {
        if (c.needs_isolated_network && !(isolated && strcmp(isolated, "1") == 0))
            continue;  // a name lookup outside the test run's own network would leave the machine
        CopyText(settings->accounts[0].server, sizeof settings->accounts[0].server, c.server);
        last_error = 0;
        no_connection = 0;
        CheckAccountHere(0);
        ASSERT_NE(last_error, nullptr) << c.server;
        EXPECT_EQ(std::string(last_error), std::string("No connection to server: ") + c.server + ".");
        EXPECT_TRUE(no_connection);
    }
}

// The check runs on a thread of its own, as on the worker: its job is built
// here, run there, and its result applied here.
DWORD WINAPI CheckFirstAccount(void *parameter)
{
    RunCheckJob((CheckJob *)parameter);
    return 0;
}

// A server whose SYNs go unanswered: a listener whose backlog is full and
// that never accepts drops every further SYN.
TEST_F(AccountCheck, UnansweredConnectEndsWithinTheWait)
{
    uint16_t full_port = 0;
    SOCKET full = ListenOnLoopback(0, &full_port);
    ASSERT_NE(full, INVALID_SOCKET);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(full_port);

    // Fill the backlog: connect until one attempt stays unanswered.
    std::vector<SOCKET> queued;
    bool dropping = false;
    for (int i = 0; i < 16 && !dropping; i++) {
        SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonblocking = 1;
        ioctlsocket(client, FIONBIO, &nonblocking);
        connect(client, (sockaddr *)&local, sizeof local);
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(client, &writable);
        timeval wait = {0, 500000};
        if (select(0, 0, &writable, 0, &wait) == 1) {
            queued.push_back(client);
        } else {
            dropping = true;
            closesocket(client);
        }
    }
    ASSERT_TRUE(dropping) << "the listener took every connection";

    pop3_port = full_port;
    receive_timeout_ms = 1000;
    CheckJob *job = TestCheckJob();
    BuildCheckJob(job, 0, &settings->accounts[0], &tray_model->account_runtime[0].sign_in, 0, 0,
                  RenewAccessToken);
    last_error = 0;
    no_connection = 0;
    HANDLE check = CreateThread(0, 0, CheckFirstAccount, job, 0, 0);
    ASSERT_NE(check, nullptr);
    // The bound is far above the wait and far below the platform's own
    // connect time-out (about 21 s on Windows, over two minutes here).
    DWORD waited = WaitForSingleObject(check, 15000);
    // A connect still hanging ends once nothing listens any more.
    closesocket(full);
    for (SOCKET client : queued)
        closesocket(client);
    if (waited != WAIT_OBJECT_0 && WaitForSingleObject(check, 60000) != WAIT_OBJECT_0)
        TerminateThread(check, 1);
    CloseHandle(check);
    receive_timeout_ms = 30000;
    ASSERT_EQ(waited, (DWORD)WAIT_OBJECT_0) << "the check still waits for its connection";
    ApplyCheckResult(&job->result);
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(std::string(last_error), "No connection to server: 127.0.0.1.");
    EXPECT_TRUE(no_connection);
}

TEST_F(AccountCheck, AStoredPasswordThatCouldNotBeOpenedAsksForItAgain)
{
    settings->accounts[0].password[0] = '\0';
    settings->accounts[0].kept_values = KEPT_LETTER('C');
    last_error = 0;
    CheckAccountHere(0);
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "Enter the password of tester again in Account Setup");
    EXPECT_FALSE(no_connection);
    EXPECT_FALSE(ConnectionAttempted()) << "the account was checked with no password";
}

// No password was ever entered: a login with the empty one would only be
// refused, and count against the account at the server.
TEST_F(AccountCheck, AnAccountWithNoPasswordAsksForOne)
{
    settings->accounts[0].password[0] = '\0';
    last_error = 0;
    CheckAccountHere(0);
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "Enter the password of tester in Account Setup");
    EXPECT_FALSE(no_connection);
    EXPECT_FALSE(ConnectionAttempted()) << "the account was checked with no password";
}

// An account test whose dialog gives it up while it waits for the server
// ends by the close of its own socket; every other connection of the
// process, as another account's check beside it, goes on.
TEST_F(AccountCheck, GivingUpACheckLeavesTheOtherConnectionsAlone)
{
    uint16_t other_port = 0;
    SOCKET other_listener = ListenOnLoopback(1, &other_port);
    ASSERT_NE(other_listener, INVALID_SOCKET);
    SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in other_address = {};
    other_address.sin_family = AF_INET;
    other_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    other_address.sin_port = htons(other_port);
    ASSERT_EQ(connect(other, (sockaddr *)&other_address, sizeof other_address), 0);
    SOCKET other_peer = accept(other_listener, 0, 0);
    ASSERT_NE(other_peer, INVALID_SOCKET);

    ASSERT_TRUE(StartCheckWorker());
    uint32_t number = SendAccountTest(0, 0, &settings->accounts[0], &tray_model->account_runtime[0].sign_in);
    ASSERT_NE(number, 0u);
    // The test's connection comes; it then waits for a greeting that never does.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval wait = {30, 0};
    ASSERT_EQ(select(0, &readable, 0, 0, &wait), 1);
    SOCKET silent = accept(listener, 0, 0);
    ASSERT_NE(silent, INVALID_SOCKET);
    Sleep(1000);   // into its receive: the case this is about; earlier is only easier
    EndAccountTest(number);
    const AccountTestOutcome *outcome = nullptr;
    for (int i = 0; i < 300 && !outcome; i++) {
        Sleep(100);
        outcome = FinishedAccountTest(number);
    }
    ASSERT_NE(outcome, nullptr) << "the given-up test did not end";
    EXPECT_FALSE(outcome->connected) << outcome->error_text;

    // The other connection still carries bytes both ways.
    EXPECT_EQ(send(other, "ping", 4, 0), 4) << WSAGetLastError();
    char got[8] = "";
    EXPECT_EQ(recv(other_peer, got, sizeof got, 0), 4) << WSAGetLastError();
    EXPECT_EQ(send(other_peer, "pong", 4, 0), 4) << WSAGetLastError();
    EXPECT_EQ(recv(other, got, sizeof got, 0), 4) << WSAGetLastError();
    EXPECT_TRUE(StopCheckWorker());
    closesocket(silent);
    closesocket(other_peer);
    closesocket(other);
    closesocket(other_listener);
}

}  // namespace
