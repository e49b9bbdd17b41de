// Checks of accounts that sign in with a provider: the test run's provider
// (tests/servers/oauth_provider.py) issues and renews the tokens over HTTPS,
// and Dovecot checks them against it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "config/password_store.h"
#include "config/settings.h"
#include "config/token_endpoint.h"
#include "mail/account_check.h"
#include "mail/winsock.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"
#include "win/support/tls_check.h"

namespace {

// Runs account checks that log in with a bearer token over TLS and STARTTLS, and judges them by
// the last error, the message table and two logs, the provider's and Dovecot's. The fixture points
// one provider entry at the test provider; the refresh token a test gives the account then selects
// how that provider behaves. The logs may already hold lines of earlier tests, so a test counts
// matching lines before Check() and compares the count afterwards. The second fixture keeps the
// provider but swaps Dovecot for a scripted server and reads what the client sent from its
// transcript.
#define TLS_NAME "tls.quorvel.test"
#define TLS_ADDRESS "127.0.0.4"
#define EXPIRED_TEXT "Sign in to short again in Account Setup"
#define UNREACHABLE_TEXT "Unable to reach the sign-in service for short"

// The lines of a log file.
std::vector<std::string> LogLines(const std::string &file)
{
    std::istringstream log(ReadWholeFile(WinePath(file)));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(log, line))
        lines.push_back(line);
    return lines;
}

// Lines of a log file that contain all the given texts.
size_t CountLines(const std::string &file, const std::string &a, const std::string &b = "")
{
    size_t count = 0;
    for (const std::string &line : LogLines(file))
        count += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    return count;
}

class DovecotSignIn : public TlsCheckTest {
protected:
    void SetUp() override
    {
        TlsCheckTest::SetUp();
        // An ASSERT that fails in the base SetUp() leaves only that function, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        // The table is global: the copy is taken before the entry is overwritten, and TearDown()
        // puts it back for the tests that follow.
        saved_provider = sign_in_providers[SIGN_IN_MICROSOFT];
        token_address = RequiredEnvironment("QUORVEL_OAUTH_TOKEN");
        authorize_address = RequiredEnvironment("QUORVEL_OAUTH_AUTHORIZE");
        // The pointers from c_str() stay valid through the test because both strings are members;
        // changing either string during a test could leave them dangling.
        sign_in_providers[SIGN_IN_MICROSOFT] = {authorize_address.c_str(), token_address.c_str(),
                                                "quorvel-test-client", "", "mail", ""};
        provider_log = RequiredEnvironment("QUORVEL_OAUTH_LOG");
        dovecot_log = RequiredEnvironment("QUORVEL_DOVECOT_LOG");
        DeleteUserTree(SETTINGS_KEY);
    }
    void TearDown() override
    {
        DeleteUserTree(SETTINGS_KEY);
        sign_in_providers[SIGN_IN_MICROSOFT] = saved_provider;
        TlsCheckTest::TearDown();
    }

    // Account 0 alone, signed in and with no password.
    void UseAccount(int security, const char *refresh_token)
    {
        TlsCheckTest::UseAccount(TLS_NAME, "short", security);
        Account *account = &settings->accounts[0];
        WipeText(account->password, sizeof account->password);
        account->sign_in = SIGN_IN_MICROSOFT;
        CopyText(account->refresh_token, sizeof account->refresh_token, refresh_token);
    }

    // An access token the program holds as good for another hour, which the
    // provider has let run out.
    void HoldExpiredToken(void)
    {
        SignInState *sign_in = &tray_model->account_runtime[0].sign_in;
        CopyText(sign_in->access_token, sizeof sign_in->access_token, "at-expired-short");
        sign_in->token_expiry = GetTickCount() + 3600 * 1000;
    }

    int Tracked(void)
    {
        int tracked = 0;
        // The whole table is scanned, and present is tested too, since an unused slot could also
        // read account 0.
        for (int i = 0; i < MAX_MESSAGES; i++)
            tracked += message_table[i].present && message_table[i].account == 0;
        return tracked;
    }

    // The provider's renewals with this refresh token so far.
    size_t Renewals(const char *refresh_token)
    {
        std::vector<std::string> lines = LogLines(provider_log);
        // Whole lines are compared, not parts: a search for rt would otherwise count the renewals
        // with rt-short as well.
        return (size_t)std::count(lines.begin(), lines.end(),
                                  std::string("token refresh_token ") + refresh_token);
    }

    // Dovecot's log lines about logins of "short" on the TLS address.
    size_t Logins(const char *method)
    {
        // The closing comma after the address keeps a longer one that starts with the same digits
        // from matching.
        return CountLines(dovecot_log, "Login: user=<short>, method=" + std::string(method),
                          "lip=" TLS_ADDRESS ",");
    }
    size_t FailedLogins(void) { return CountLines(dovecot_log, "auth failed", "lip=" TLS_ADDRESS ","); }

    // Waits, bounded, for Dovecot's log to show count lines of the kind.
    void AwaitLogins(const char *method, size_t count)
    {
        // Dovecot may write its log after the check has returned. 100 tries of 50 ms give it about
        // 5 seconds, and the loop ends early once the count is reached.
        for (int i = 0; i < 100 && Logins(method) < count; i++)
            Sleep(50);
        EXPECT_EQ(Logins(method), count) << method;
    }

    SignInProvider saved_provider;
    std::string token_address;
    std::string authorize_address;
    std::string provider_log;
    std::string dovecot_log;
};

struct SecureMode {
    const char *name;
    int security;
};

class DovecotSignInSecure : public DovecotSignIn, public ::testing::WithParamInterface<SecureMode> {};

TEST_P(DovecotSignInSecure, ChecksWithABearerTokenAndNeverAPassword)
{
    UseAccount(GetParam().security, "rt-short");
    size_t plain_before = Logins("PLAIN");
    size_t xoauth2_before = Logins("XOAUTH2");
    size_t renewals_before = Renewals("rt-short");

    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Tracked(), 3);
    EXPECT_EQ(Renewals("rt-short"), renewals_before + 1);
    // Waiting here gets the first login into the log before the second check starts, so the two
    // are counted one after the other.
    AwaitLogins("XOAUTH2", xoauth2_before + 1);

    // The token is good for an hour: the next check renews nothing.
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Renewals("rt-short"), renewals_before + 1);
    AwaitLogins("XOAUTH2", xoauth2_before + 2);
    EXPECT_EQ(Logins("PLAIN"), plain_before) << "a USER and PASS login was made";
}

INSTANTIATE_TEST_SUITE_P(Modes, DovecotSignInSecure,
                         ::testing::Values(SecureMode{"Tls", SECURITY_TLS},
                                           SecureMode{"Starttls", SECURITY_STARTTLS}),
                         [](const ::testing::TestParamInfo<SecureMode> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(DovecotSignIn, ATokenThatRanOutIsRenewedAndTheLoginTriedAgain)
{
    UseAccount(SECURITY_TLS, "rt-short");
    HoldExpiredToken();
    size_t renewals_before = Renewals("rt-short");
    size_t failed_before = FailedLogins();
    size_t xoauth2_before = Logins("XOAUTH2");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Tracked(), 3);
    EXPECT_EQ(Renewals("rt-short"), renewals_before + 1);
    AwaitLogins("XOAUTH2", xoauth2_before + 1);
    EXPECT_STRNE(tray_model->account_runtime[0].sign_in.access_token, "at-expired-short");
    EXPECT_EQ(FailedLogins(), failed_before);   // the refusal was retried on the same connection
}

// An IMAP account signs in as a POP3 one does: a token that ran out is
// renewed once, and the login is tried again with XOAUTH2, never a password.
TEST_F(DovecotSignIn, AnImapAccountRenewsATokenThatRanOutAndLogsInWithIt)
{
    UseAccount(SECURITY_TLS, "rt-short");
    settings->accounts[0].protocol = PROTOCOL_IMAP;
    HoldExpiredToken();
    auto imap_logins = [&] {
        size_t count = 0;
        for (const std::string &line : LogLines(dovecot_log))
            count += line.find("imap-login:") != std::string::npos &&
                     line.find("Login: user=<short>, method=XOAUTH2") != std::string::npos &&
                     line.find("lip=" TLS_ADDRESS ",") != std::string::npos;
        return count;
    };
    size_t renewals_before = Renewals("rt-short");
    size_t imap_before = imap_logins();
    size_t plain_before = Logins("PLAIN");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Tracked(), 3);
    EXPECT_EQ(Renewals("rt-short"), renewals_before + 1);
    EXPECT_STRNE(tray_model->account_runtime[0].sign_in.access_token, "at-expired-short");
    for (int i = 0; i < 100 && imap_logins() == imap_before; i++)
        Sleep(50);
    EXPECT_EQ(imap_logins(), imap_before + 1);
    EXPECT_EQ(Logins("PLAIN"), plain_before) << "a password login was made";
}

// A token longer than a command line may be goes after the server's "+".
TEST_F(DovecotSignIn, ALongTokenLogsIn)
{
    UseAccount(SECURITY_TLS, "rt-long-short");
    size_t xoauth2_before = Logins("XOAUTH2");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_GT(strlen(tray_model->account_runtime[0].sign_in.access_token), 1000u);
    AwaitLogins("XOAUTH2", xoauth2_before + 1);
}

// Some tenants' access tokens run beyond 4 KB. (Dovecot's login takes SASL
// responses of up to 8 KB, so its base64 of 6000 characters and no more.)
TEST_F(DovecotSignIn, AnAccessTokenOfSixThousandCharactersLogsIn)
{
    UseAccount(SECURITY_TLS, "rt-huge-short");
    size_t xoauth2_before = Logins("XOAUTH2");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(strlen(tray_model->account_runtime[0].sign_in.access_token), 6000u);
    EXPECT_EQ(Tracked(), 3);
    AwaitLogins("XOAUTH2", xoauth2_before + 1);
}

// A reply whose access token is beyond what the program holds is said so,
// and the new refresh token it brought replaces the old one, which the
// provider no longer takes.
TEST_F(DovecotSignIn, AnUnusableReplyIsSaidSoAndItsRotatedRefreshTokenIsKept)
{
    UseAccount(SECURITY_TLS, "rt-oversize-short");
    size_t attempts_before = Logins("XOAUTH2") + FailedLogins();
    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "The sign-in service gave short a reply Quorvel cannot use");
    EXPECT_EQ(Logins("XOAUTH2") + FailedLogins(), attempts_before);
    EXPECT_EQ(tray_model->account_runtime[0].sign_in.access_token[0], '\0');
    EXPECT_STREQ(settings->accounts[0].refresh_token, "rt-short");
    char restored[REFRESH_TOKEN_SIZE];
    RestoreRefreshToken(ReadUserText(SETTINGS_KEY, "$1I").c_str(), restored, sizeof restored);
    EXPECT_STREQ(restored, "rt-short");
}

// A token for five minutes is not renewed at every check: two checks a
// minute apart renew it once.
TEST_F(DovecotSignIn, AFiveMinuteTokenIsRenewedOnceByTwoChecksAMinuteApart)
{
    UseAccount(SECURITY_TLS, "rt-brief-short");
    size_t renewals_before = Renewals("rt-brief-short");
    size_t xoauth2_before = Logins("XOAUTH2");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Renewals("rt-brief-short"), renewals_before + 1);
    // A minute passes: the token was issued a minute earlier than it was.
    tray_model->account_runtime[0].sign_in.token_expiry -= 60 * 1000;
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Renewals("rt-brief-short"), renewals_before + 1);
    AwaitLogins("XOAUTH2", xoauth2_before + 2);
}

// Dovecot offers both bearer mechanisms, and XOAUTH2 is chosen then. A run
// whose CAPA answer named only OAUTHBEARER logs in with it, and the real
// server takes its GS2 message: a short token on the AUTH line, a long one
// after the "+".
TEST_F(DovecotSignIn, OauthbearerAloneLogsInWithAShortAndALongToken)
{
    for (const char *refresh_token : {"rt-short", "rt-long-short"}) {
        SCOPED_TRACE(refresh_token);
        UseAccount(SECURITY_TLS, refresh_token);
        ServerCapabilities *kept = &server_capabilities[0];
        kept->known = 1;
        kept->flags = CAPABILITY_TOP | CAPABILITY_UIDL | CAPABILITY_USER | CAPABILITY_SASL;
        CopyText(kept->sasl_mechanisms, sizeof kept->sasl_mechanisms, "PLAIN OAUTHBEARER");
        size_t oauthbearer_before = Logins("OAUTHBEARER");
        size_t xoauth2_before = Logins("XOAUTH2");
        size_t failed_before = FailedLogins();
        Check();
        ASSERT_EQ(last_error, nullptr) << last_error;
        EXPECT_EQ(Tracked(), 3);
        AwaitLogins("OAUTHBEARER", oauthbearer_before + 1);
        EXPECT_EQ(Logins("XOAUTH2"), xoauth2_before);
        EXPECT_EQ(FailedLogins(), failed_before);
    }
    EXPECT_GT(strlen(tray_model->account_runtime[0].sign_in.access_token), 1000u);
}

TEST_F(DovecotSignIn, ARevokedSignInGivesTheExpiredTextWithOneRenewalPerCheck)
{
    UseAccount(SECURITY_TLS, "rt-revoked-short");
    HoldExpiredToken();
    size_t xoauth2_before = Logins("XOAUTH2");
    size_t plain_before = Logins("PLAIN");
    for (int check = 1; check <= 3; check++) {
        // Taken anew in each pass: three checks make three renewals, one apiece, so a refusal
        // neither causes repeated tries within a check nor stops the next check from trying.
        size_t renewals_before = Renewals("rt-revoked-short");
        Check();
        ASSERT_NE(last_error, nullptr);
        EXPECT_STREQ(last_error, EXPIRED_TEXT);
        EXPECT_EQ(no_connection, 0);
        EXPECT_EQ(Renewals("rt-revoked-short"), renewals_before + 1) << "check " << check;
        EXPECT_EQ(Tracked(), 0);
    }
    EXPECT_EQ(Logins("XOAUTH2"), xoauth2_before);
    EXPECT_EQ(Logins("PLAIN"), plain_before) << "the account logged in with a password";
}

struct ProviderFault {
    const char *name;
    const char *refresh_token;
    // The longest wait for the provider. The same rt-slow-short fails at 1000 and succeeds at
    // 20000, so its answer has to take between one and twenty seconds.
    uint32_t timeout_ms;
    const char *error;   // nullptr: the check succeeds
};

class DovecotSignInFault : public DovecotSignIn,
                           public ::testing::WithParamInterface<ProviderFault> {};

// A provider that fails or is too slow ends the check before Dovecot is
// reached; one that is slow but within the wait is waited for.
TEST_P(DovecotSignInFault, EndsTheCheckWithItsText)
{
    const ProviderFault &fault = GetParam();
    UseAccount(SECURITY_TLS, fault.refresh_token);
    token_timeout_ms = fault.timeout_ms;
    size_t attempts_before = Logins("XOAUTH2") + FailedLogins();
    Check();
    if (fault.error) {
        ASSERT_NE(last_error, nullptr);
        EXPECT_STREQ(last_error, fault.error);
        EXPECT_EQ(Logins("XOAUTH2") + FailedLogins(), attempts_before);
        EXPECT_EQ(tray_model->account_runtime[0].sign_in.access_token[0], '\0');
    } else {
        ASSERT_EQ(last_error, nullptr) << last_error;
        EXPECT_EQ(Tracked(), 3);
    }
}

// An unknown or revoked refresh token, or none at all, asks the user to sign in again; an HTTP
// failure or a timeout only says that the service is out of reach, since the sign-in itself has
// not been refused.
INSTANTIATE_TEST_SUITE_P(
    Faults, DovecotSignInFault,
    ::testing::Values(ProviderFault{"Revoked", "rt-revoked-short", 20000, EXPIRED_TEXT},
                      ProviderFault{"Http500", "rt-fail-short", 20000, UNREACHABLE_TEXT},
                      ProviderFault{"TooSlow", "rt-slow-short", 1000, UNREACHABLE_TEXT},
                      ProviderFault{"SlowButInTime", "rt-slow-short", 20000, nullptr},
                      ProviderFault{"Unknown", "rt", 20000, EXPIRED_TEXT},
                      ProviderFault{"NoRefreshToken", "", 20000, EXPIRED_TEXT}),
    [](const ::testing::TestParamInfo<ProviderFault> &info) { return std::string(info.param.name); });

// The platform checks the token endpoint's certificate: by address, the
// name in the certificate does not match.
TEST_F(DovecotSignIn, TheTokenEndpointsCertificateIsChecked)
{
    std::string by_address = token_address;
    // If the address has no localhost in it, find() gives npos and replace() throws, so the test
    // fails instead of running with the address unchanged.
    by_address.replace(by_address.find("localhost"), strlen("localhost"), "127.0.0.1");
    // by_address has to live until Check() returns; TearDown() replaces the whole entry afterwards
    // without reading it.
    sign_in_providers[SIGN_IN_MICROSOFT].token_address = by_address.c_str();
    UseAccount(SECURITY_TLS, "rt-short");
    size_t renewals_before = Renewals("rt-short");
    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, UNREACHABLE_TEXT);
    EXPECT_EQ(Renewals("rt-short"), renewals_before);
}

TEST_F(DovecotSignIn, ARotatedRefreshTokenIsStoredAtOnceAndTheAccessTokenNowhere)
{
    UseAccount(SECURITY_TLS, "rt-rotate-short");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_STREQ(settings->accounts[0].refresh_token, "rt-short");
    std::string stored = ReadUserText(SETTINGS_KEY, "$1I");
    EXPECT_EQ(stored.compare(0, strlen(PROTECTED_PREFIX), PROTECTED_PREFIX), 0);
    EXPECT_EQ(stored.find("rt-short"), std::string::npos);
    char restored[REFRESH_TOKEN_SIZE];
    RestoreRefreshToken(stored.c_str(), restored, sizeof restored);
    EXPECT_STREQ(restored, "rt-short");
    const char *access_token = tray_model->account_runtime[0].sign_in.access_token;
    for (const std::string &name : EnumeratedNames(SETTINGS_KEY))
        EXPECT_EQ(ReadUserText(SETTINGS_KEY, name.c_str()).find(access_token), std::string::npos)
            << name;
}

// How the token session was opened: Windows 7 and 8 refuse the automatic
// proxy with ERROR_INVALID_PARAMETER; Windows 8.1 and later, and Wine, take it.
struct SessionOpens {
    std::vector<DWORD> access;
    bool refuse_automatic = false;
};
SessionOpens opens;

HINTERNET WINAPI RecordingOpen(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass,
                               DWORD flags)
{
    opens.access.push_back(access);
    if (access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY && opens.refuse_automatic) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return WinHttpOpen(agent, access, proxy, bypass, flags);
}

class TokenSession : public DovecotSignIn {
protected:
    void SetUp() override
    {
        DovecotSignIn::SetUp();
        CloseTokenSession();
        opens = SessionOpens();
        open_http_session = RecordingOpen;
        proxy = RequiredEnvironment("QUORVEL_PROXY");
        proxy_log = RequiredEnvironment("QUORVEL_PROXY_LOG");
    }
    void TearDown() override
    {
        CloseTokenSession();
        open_http_session = WinHttpOpen;
        SetEnvironmentVariableA("http_proxy", 0);
        DovecotSignIn::TearDown();
    }
    // Tunnels the proxy of the tests' own opened to the provider.
    size_t Tunnels() { return CountLines(proxy_log, "CONNECT localhost:"); }
    std::string proxy, proxy_log;
};

// One session for the run, with the proxy settings the user's browser has.
TEST_F(TokenSession, IsOpenedOnceWithTheAutomaticProxy)
{
    UseAccount(SECURITY_TLS, "rt-short");
    size_t renewals_before = Renewals("rt-short");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    HoldExpiredToken();
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Renewals("rt-short"), renewals_before + 2);
    EXPECT_EQ(opens.access, std::vector<DWORD>{WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY});
}

// Where the automatic proxy is refused, WinHTTP's own proxy setting is used:
// under Wine the http_proxy variable, which names the tests' proxy here.
TEST_F(TokenSession, FallsBackToWinHttpsOwnProxySetting)
{
    opens.refuse_automatic = true;
    SetEnvironmentVariableA("http_proxy", ("http://" + proxy).c_str());
    UseAccount(SECURITY_TLS, "rt-short");
    size_t tunnels_before = Tunnels();
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Tracked(), 3);
    EXPECT_EQ(opens.access, (std::vector<DWORD>{WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                                WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}));
    EXPECT_GT(Tunnels(), tunnels_before) << "the renewal did not go through the proxy";
}

TEST_F(DovecotSignIn, APlainConnectionIsNeverUsed)
{
    UseAccount(SECURITY_NONE, "rt-short");
    pop3_port = (uint16_t)atoi(RequiredEnvironment("QUORVEL_DOVECOT_PORT").c_str());
    CopyText(settings->accounts[0].server, sizeof settings->accounts[0].server,
             RequiredEnvironment("QUORVEL_DOVECOT_ADDRESS").c_str());
    size_t renewals_before = Renewals("rt-short");
    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(strncmp(last_error, "Signing in needs an encrypted connection", 40), 0) << last_error;
    EXPECT_EQ(Renewals("rt-short"), renewals_before) << "a token was fetched for nothing";
}

}  // namespace

namespace {

// The scripted server's transcripts of signed-in logins, over real sockets
// and STARTTLS with the test certificate.
class ScriptedSignIn : public DovecotSignIn {
protected:
    void UseScripted(const char *transcript, const char *refresh_token)
    {
        UseAccount(SECURITY_STARTTLS, refresh_token);
        pop3_port = ScriptedPort(transcript);
        ASSERT_NE(pop3_port, 0) << "the scripted server does not play " << transcript;
        Account *account = &settings->accounts[0];
        CopyText(account->server, sizeof account->server, "localhost");
        CopyText(account->user, sizeof account->user, "tester");
        SignInState *sign_in = &tray_model->account_runtime[0].sign_in;
        CopyText(sign_in->access_token, sizeof sign_in->access_token, "held-token");
        sign_in->token_expiry = GetTickCount() + 3600 * 1000;
    }
    // Only STLS went in the clear, and no line was USER or PASS.
    void ExpectNothingInTheClear(const char *transcript)
    {
        std::vector<std::string> lines = ScriptedClientLines(transcript);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "STLS\\r\\n");
        for (const std::string &line : lines) {
            EXPECT_EQ(line.find("!!!"), std::string::npos) << line;
            EXPECT_NE(line.compare(0, 5, "USER "), 0) << line;
            EXPECT_NE(line.compare(0, 5, "PASS "), 0) << line;
        }
    }
};

TEST_F(ScriptedSignIn, UsesOauthbearerWhenThatIsAllTheServerOffers)
{
    UseScripted("stls_oauthbearer", "rt-tester");
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Tracked(), 1);
    ExpectNothingInTheClear("stls_oauthbearer");
}

TEST_F(ScriptedSignIn, AnswersTheErrorChallengeRenewsOnceAndGivesUp)
{
    UseScripted("stls_bearer_refused", "rt-tester");
    size_t renewals_before = Renewals("rt-tester");
    Check();
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "Sign in to tester again in Account Setup");
    // The first refusal leads to a renewal, the second to giving up, which makes one renewal and,
    // further down, two AUTH commands.
    EXPECT_EQ(Renewals("rt-tester"), renewals_before + 1);
    ExpectNothingInTheClear("stls_bearer_refused");
    size_t auths = 0;
    // The 13 characters take in the space after XOAUTH2, so only commands that carry the token on
    // the same line count.
    for (const std::string &line : ScriptedClientLines("stls_bearer_refused"))
        auths += line.compare(0, 13, "AUTH XOAUTH2 ") == 0;
    EXPECT_EQ(auths, 2u);
}

}  // namespace
