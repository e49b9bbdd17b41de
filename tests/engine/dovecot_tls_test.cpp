// Account checks over TLS and STARTTLS against the test run's Dovecot: the
// same mail as over plain POP3, and every bad certificate refused before
// the user name is sent.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "mail/account_check.h"
#include "win/support/servers.h"
#include "win/support/tls_check.h"

namespace {

// The names the test run's DNS stub gives the TLS addresses of Dovecot.
#define GOOD_NAME "tls.quorvel.test"
#define GOOD_ADDRESS "127.0.0.4"

class DovecotTls : public TlsCheckTest {
protected:
    // Dovecot's log lines of logins on the address so far.
    size_t Logins(const std::string &address, std::string *last = nullptr)
    {
        std::istringstream log(ReadWholeFile(WinePath(RequiredEnvironment("QUORVEL_DOVECOT_LOG"))));
        size_t count = 0;
        std::string line;
        while (std::getline(log, line))
            if (line.find("Login: user=<") != std::string::npos &&
                line.find("lip=" + address + ",") != std::string::npos) {
                count++;
                if (last)
                    *last = line;
            }
        return count;
    }
};

struct SecureMode {
    const char *name;
    int security;
};

static const SecureMode secure_modes[] = {
    {"Tls", SECURITY_TLS},
    {"Starttls", SECURITY_STARTTLS},
};

class DovecotSecureMail : public DovecotTls,
                          public ::testing::WithParamInterface<std::tuple<SecureMode, const char *>> {
};

TEST_P(DovecotSecureMail, FindsTheSameMailAsPlain)
{
    const SecureMode &mode = std::get<0>(GetParam());
    const char *user = std::get<1>(GetParam());

    pop3_port = plain_port;
    UseAccount(plain_address.c_str(), user, SECURITY_NONE);
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    std::set<std::string> plain = Found();
    ASSERT_FALSE(plain.empty());

    TestStateEnd();
    TestStateBegin();
    pop3_port = POP3_PORT;
    pop3_tls_port = POP3_TLS_PORT;
    size_t logins = Logins(GOOD_ADDRESS);
    UseAccount(GOOD_NAME, user, mode.security);
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Found(), plain);
    EXPECT_EQ(new_visible_count, (uint32_t)plain.size());

    // The login went to the TLS address and was made under TLS.
    std::string line;
    for (int attempt = 0; attempt < 100 && Logins(GOOD_ADDRESS, &line) == logins; attempt++)
        Sleep(50);
    ASSERT_EQ(Logins(GOOD_ADDRESS, &line), logins + 1);
    EXPECT_NE(line.find("user=<" + std::string(user) + ">"), std::string::npos) << line;
    EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Mailboxes, DovecotSecureMail,
    ::testing::Combine(::testing::ValuesIn(secure_modes), ::testing::Values("short", "hundred", "modern")),
    [](const ::testing::TestParamInfo<std::tuple<SecureMode, const char *>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

struct BadCertificate {
    const char *test_name;
    const char *server;
    const char *address;
    const char *error;
};

static const BadCertificate bad_certificates[] = {
    {"WrongName", "wrongname.quorvel.test", "127.0.0.5",
     "Certificate name does not match wrongname.quorvel.test"},
    {"Expired", "expired.quorvel.test", "127.0.0.6", "Expired certificate from expired.quorvel.test"},
    {"SelfSigned", "selfsigned.quorvel.test", "127.0.0.7",
     "Untrusted certificate from selfsigned.quorvel.test"},
    {"UnknownCa", "unknownca.quorvel.test", "127.0.0.8",
     "Untrusted certificate from unknownca.quorvel.test"},
};

class DovecotBadCertificate
    : public DovecotTls,
      public ::testing::WithParamInterface<std::tuple<SecureMode, BadCertificate>> {
};

TEST_P(DovecotBadCertificate, EndsTheCheckBeforeLogin)
{
    const SecureMode &mode = std::get<0>(GetParam());
    const BadCertificate &bad = std::get<1>(GetParam());
    size_t logins = Logins(bad.address);
    UseAccount(bad.server, "short", mode.security);
    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, bad.error);
    EXPECT_FALSE(no_connection);
    EXPECT_TRUE(Found().empty());
    // A login would be logged within a few milliseconds; give it far longer.
    Sleep(300);
    EXPECT_EQ(Logins(bad.address), logins);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, DovecotBadCertificate,
    ::testing::Combine(::testing::ValuesIn(secure_modes), ::testing::ValuesIn(bad_certificates)),
    [](const ::testing::TestParamInfo<std::tuple<SecureMode, BadCertificate>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).test_name;
    });

// A server that speaks plain POP3 where TLS was asked for.
TEST_F(DovecotTls, PlainServerFailsTheHandshake)
{
    pop3_tls_port = plain_port;
    UseAccount(plain_address.c_str(), "short", SECURITY_TLS);
    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(std::string(last_error), "TLS handshake failed with " + plain_address);
    EXPECT_TRUE(Found().empty());
}

// Certificates whose revocation is checked and not revoked, and whose status
// cannot be learnt because the list is out of reach: both are checked.
TEST_F(DovecotTls, CertificateNotRevokedOrOfUnknownStatusIsChecked)
{
    for (const char *server : {"crlgood.quorvel.test", "crloffline.quorvel.test"}) {
        for (const SecureMode &mode : secure_modes) {
            SCOPED_TRACE(std::string(server) + " " + mode.name);
            TestStateEnd();
            TestStateBegin();
            UseAccount(server, "short", mode.security);
            Check();
            EXPECT_EQ(last_error, nullptr) << last_error;
            EXPECT_EQ(Found().size(), 3u);
        }
    }
}

}  // namespace
