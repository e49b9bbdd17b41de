// Name lookups against the test run's DNS stub (tests/servers/dns_stub.py):
// which servers a check cycle checks, skips quietly, or checks anyway, and
// that a check looks its server up once and tries each of its addresses.
#include "gui/tray_fixture.h"

#include <ws2tcpip.h>

#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>

#include "app/check_cycle.h"
#include "mail/server_lookup.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/servers.h"

namespace {

class ServerLookup : public TrayProgram {
protected:
    void SetUp() override
    {
        const char *stub = getenv("QUORVEL_TEST_DNS");
        if (!stub || strcmp(stub, "1") != 0)
            GTEST_SKIP() << "QUORVEL_TEST_DNS is not 1: no DNS stub answers for this run "
                            "(scripts/test.sh starts one)";
        started = true;
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        if (started)
            TrayProgram::TearDown();
    }

    // Only account 0, on the server, due now.
    void OnlyAccount(const char *user, const char *server)
    {
        for (int a = 0; a < MAX_ACCOUNTS; a++)
            settings->accounts[a].active = 0;
        UseAccount(0, user, server);
    }

    bool started = false;
};

// The stub's queries so far for name of type ("A", "AAAA").
int StubQueries(const char *name, const char *type)
{
    std::istringstream log(ReadWholeFile(WinePath(RequiredEnvironment("QUORVEL_DNS_LOG"))));
    std::string wanted = std::string(name) + " " + type;
    int count = 0;
    std::string line;
    while (std::getline(log, line))
        count += line == wanted;
    return count;
}

std::string AddressText(const unsigned char *address, int address_length)
{
    char text[INET6_ADDRSTRLEN] = "";
    DWORD length = sizeof text;
    WSAAddressToStringA((sockaddr *)address, address_length, nullptr, text, &length);
    return text;
}

TEST_F(ServerLookup, EachAnswerGivesItsOutcome)
{
    struct Case {
        const char *server;
        int lookup;           // what getaddrinfo gives for the stub's answer
        const char *address;  // its first address when found
        int reachable;
        const char *checked;  // the check's first address, with the port, when found
    } cases[] = {
        {"127.0.0.9", 0, "127.0.0.9", 1, "127.0.0.9:110"},  // dotted: no query at all
        {"mail.quorvel.test", 0, "127.0.0.2", 1, "127.0.0.2:110"},
        {"SECOND.Quorvel.TEST", 0, "127.0.0.3", 1, "127.0.0.3:110"},
        // The name without an address: Wine gives glibc's EAI_NODATA the code
        // of Windows' EAI_NODATA, which is EAI_NONAME's.
        {"nodata.quorvel.test", WSAHOST_NOT_FOUND, nullptr, 0, nullptr},
        {"nosuch.quorvel.test", WSAHOST_NOT_FOUND, nullptr, 0, nullptr},  // no such name
        {"broken.quorvel.test", WSATRY_AGAIN, nullptr, 1, nullptr},       // the server failed
        // No IPv4 address, but an IPv6 one: the check's lookup asks for both.
        {"six.quorvel.test", WSAHOST_NOT_FOUND, nullptr, 1, "[::1]:110"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        // An IPv4 lookup of the test's own, to tell the stub's answer from
        // a stub that does not answer (that, too, would be WSATRY_AGAIN).
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        int lookup = getaddrinfo(c.server, 0, &hints, &found);
        EXPECT_EQ(lookup, c.lookup);
        if (lookup == 0) {
            char text[INET_ADDRSTRLEN] = "";
            const sockaddr_in *first = (const sockaddr_in *)found->ai_addr;
            lstrcpynA(text, inet_ntoa(first->sin_addr), sizeof text);
            EXPECT_STREQ(text, c.address);
            freeaddrinfo(found);
        }
        // The check's own lookup, which decides whether a cycle skips it.
        ServerAddresses addresses;
        LookUpServer(c.server, POP3_PORT, &addresses);
        EXPECT_EQ(!NameHasNoAddress(&addresses), c.reachable);
        EXPECT_EQ(addresses.error == 0, c.checked != nullptr) << addresses.error;
        if (c.checked && addresses.error == 0) {
            ASSERT_GE(addresses.count, 1u);
            EXPECT_EQ(AddressText(addresses.address[0], addresses.length[0]), c.checked);
        }
        // A failed lookup leaves its code for RecoverWinsock, which must not
        // take the socket library down for it.
        if (c.lookup == WSATRY_AGAIN)
            EXPECT_EQ(WSAGetLastError(), WSATRY_AGAIN);
        SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(probe, INVALID_SOCKET);
        closesocket(probe);
    }
}

TEST_F(ServerLookup, TheCycleChecksAnAccountByName)
{
    pop3_port = POP3_PORT;  // Dovecot's own listener on mail.quorvel.test's address
    int before = DovecotLogins("short", "127.0.0.2");
    OnlyAccount("short", "mail.quorvel.test");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_STREQ(tray_model->status_text, "You've got mail! - 3 new messages.");
    // Dovecot on 127.0.0.3:110 would serve the user too: the login shows
    // which address the name gave. Its log may lag behind the session.
    int after = before;
    for (int wait = 0; wait < 50 && after == before; wait++) {
        Sleep(100);
        after = DovecotLogins("short", "127.0.0.2");
    }
    EXPECT_EQ(after, before + 1);
}

TEST_F(ServerLookup, TheCycleSkipsNamesWithoutAddressQuietly)
{
    pop3_port = POP3_PORT;
    for (const char *server : {"nosuch.quorvel.test", "nodata.quorvel.test"}) {
        SCOPED_TRACE(server);
        OnlyAccount("short", server);
        RunCheckCycle();
        // Checked, it would have given "No connection to server: ...".
        EXPECT_EQ(last_error, nullptr) << last_error;
        EXPECT_FALSE(no_connection);
        EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 0u);
        EXPECT_STREQ(TrayIconName(), IDI_IDLE);
    }
}

TEST_F(ServerLookup, TheCycleChecksAnywayWhenTheNameServiceFails)
{
    pop3_port = POP3_PORT;
    OnlyAccount("short", "broken.quorvel.test");
    RunCheckCycle();
    // Unlike a name without an address, the account was checked, and its
    // lookup failed again there.
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "No connection to server: broken.quorvel.test.");
    EXPECT_TRUE(no_connection);
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
}

// Each address of a name in turn: ::1 alone, and 127.0.0.1 (where nothing
// listens on port 110) before 127.0.0.2. Each check asks the name service
// once, for IPv4 and IPv6 addresses together.
TEST_F(ServerLookup, TheCycleTriesEachAddressOfTheName)
{
    struct Case {
        const char *server;
        const char *reached;  // Dovecot's address that logs the login
    } cases[] = {
        {"six.quorvel.test", "::1"},
        {"twice.quorvel.test", "127.0.0.2"},
    };
    pop3_port = POP3_PORT;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        int logins = DovecotLogins("short", c.reached);
        int v4 = StubQueries(c.server, "A");
        int v6 = StubQueries(c.server, "AAAA");
        OnlyAccount("short", c.server);
        RunCheckCycle();
        ASSERT_EQ(last_error, nullptr) << last_error;
        EXPECT_FALSE(no_connection);
        EXPECT_EQ(StubQueries(c.server, "A"), v4 + 1);
        EXPECT_EQ(StubQueries(c.server, "AAAA"), v6 + 1);
        // Dovecot's log may lag behind the session.
        int after = logins;
        for (int wait = 0; wait < 100 && after == logins; wait++) {
            Sleep(100);
            after = DovecotLogins("short", c.reached);
        }
        EXPECT_EQ(after, logins + 1);
    }
}

// Asked for now, a name without an address is checked, and its one lookup
// gives the failure.
TEST_F(ServerLookup, CheckMailNowReportsANameWithoutAddress)
{
    pop3_port = POP3_PORT;
    OnlyAccount("short", "nosuch.quorvel.test");
    int v4 = StubQueries("nosuch.quorvel.test", "A");
    tray_model->check_now = 1;
    RunCheckCycle();
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "No connection to server: nosuch.quorvel.test.");
    EXPECT_TRUE(no_connection);
    EXPECT_EQ(StubQueries("nosuch.quorvel.test", "A"), v4 + 1);
}

}  // namespace
