// Account checks over TLS against the test run's Dovecot with the answers
// that Windows gives and Wine 8 does not (TLS 1.3 session tickets handed
// back as renegotiations, refused SCH_CREDENTIALS, a server's request for a
// client certificate) put in front of the real SSPI calls; and a real
// Dovecot that asks for a client certificate.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <security.h>
#include <schannel.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "mail/account_check.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"
#include "win/support/sspi_injection.h"
#include "win/support/tls_check.h"

namespace {

// The tests pass these names to UseAccount as the account's server. GOOD_NAME is also joined to
// the expected error texts by literal concatenation, so it has to stay a macro for a string
// literal; a variable would not compile there.
#define GOOD_NAME "tls.quorvel.test"
#define ASKING_NAME "askcert.quorvel.test"

// Fixture for checks with altered SSPI answers. A test fills an SspiInjection, begins it, sets up
// the account, runs Check and then reads the counters from the same struct. The struct is a local
// of the test, so it has to outlive the check.
class TlsAnswers : public TlsCheckTest {
protected:
    // Ends the injection here because a failed ASSERT leaves the test body early. It also runs
    // after tests that began no injection or have already ended theirs, so EndSspiInjection has to
    // bear both.
    void TearDown() override
    {
        EndSspiInjection();
        TlsCheckTest::TearDown();
    }

    // What a plain check of the user finds, from fresh blocks.
    std::set<std::string> FoundPlain(const char *user)
    {
        // The baseline uses the unencrypted port, so it depends on none of the TLS answers under
        // test.
        pop3_port = plain_port;
        UseAccount(plain_address.c_str(), user, SECURITY_NONE);
        Check();
        EXPECT_EQ(last_error, nullptr) << last_error;
        // Copied out before the state is ended and begun anew, so the caller's own check starts
        // with nothing found.
        std::set<std::string> found = Found();
        TestStateEnd();
        TestStateBegin();
        return found;
    }
};

// Without an injected answer: what the platform's own calls take.
TEST_F(TlsAnswers, AsksForTls13FirstAndFallsBackToTls12)
{
    SspiInjection injection = {};
    BeginSspiInjection(&injection);
    UseAccount(GOOD_NAME, "short", SECURITY_TLS);
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    ASSERT_GE(injection.credential_calls, 1);
    EXPECT_EQ(injection.credential_versions[0], SCH_CREDENTIALS_VERSION);
    EXPECT_EQ(injection.modern_parameter_count, 1u);
    EXPECT_EQ(injection.modern_disabled & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT), 0u);
    EXPECT_NE(injection.modern_disabled & SP_PROT_TLS1_1_CLIENT, 0u);
    EXPECT_NE(injection.modern_disabled & SP_PROT_TLS1_0_CLIENT, 0u);
    EXPECT_NE(injection.modern_disabled & SP_PROT_SSL3_CLIENT, 0u);
    const DWORD wanted = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                         SCH_USE_STRONG_CRYPTO;
    EXPECT_EQ(injection.modern_flags & wanted, wanted);
    if (injection.accepted_version == SCHANNEL_CRED_VERSION) {
        EXPECT_EQ(injection.credential_calls, 2);
        EXPECT_EQ(injection.older_protocols, (DWORD)SP_PROT_TLS1_2_CLIENT);
        EXPECT_EQ(injection.older_flags & wanted, wanted);
    } else {
        EXPECT_EQ(injection.credential_calls, 1);
    }
    RecordProperty("credentials_taken",
                   injection.accepted_version == SCH_CREDENTIALS_VERSION ? "SCH_CREDENTIALS"
                                                                         : "SCHANNEL_CRED");
    printf("credentials taken by the platform: %s\n",
           injection.accepted_version == SCH_CREDENTIALS_VERSION ? "SCH_CREDENTIALS"
                                                                 : "SCHANNEL_CRED");
}

TEST_F(TlsAnswers, RefusedModernCredentialsFallBackToTls12)
{
    std::set<std::string> plain = FoundPlain("short");
    SspiInjection injection = {};
    injection.refuse_modern_credentials = SEC_E_ALGORITHM_MISMATCH;
    BeginSspiInjection(&injection);
    UseAccount(GOOD_NAME, "short", SECURITY_TLS);
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Found(), plain);
    ASSERT_EQ(injection.credential_calls, 2);
    EXPECT_EQ(injection.credential_versions[0], SCH_CREDENTIALS_VERSION);
    EXPECT_EQ(injection.credential_versions[1], SCHANNEL_CRED_VERSION);
    EXPECT_EQ(injection.accepted_version, (DWORD)SCHANNEL_CRED_VERSION);
    EXPECT_EQ(injection.older_protocols, (DWORD)SP_PROT_TLS1_2_CLIENT);
    // The older structure keeps the strong ciphers only, as the modern one asks.
    const DWORD wanted = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                         SCH_USE_STRONG_CRYPTO;
    EXPECT_EQ(injection.older_flags & wanted, wanted);
}

// One row of injected renegotiations; the test copies the numbers into the SspiInjection fields.
struct Renegotiation {
    const char *name;
    const char *user;
    int at;          // the DecryptMessage that is the first renegotiation
    int times;
    int with_data;
    // Nonzero makes each renegotiation take two steps instead of one and send one token.
    int token;
};

static const Renegotiation renegotiations[] = {
    {"OnTheGreeting", "short", 1, 1, 0, 0},
    {"TwiceInARow", "short", 1, 2, 0, 0},
    {"AfterUser", "short", 3, 1, 0, 0},
    {"WithDataAndRecordsBehind", "big", 1, 1, 1, 0},
    {"AskingForAToken", "short", 2, 1, 0, 1},
    {"TwiceWithTokens", "short", 4, 2, 0, 1},
};

// TlsAnswers already derives from the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second base.
class TlsRenegotiation : public TlsAnswers, public ::testing::WithParamInterface<Renegotiation> {};

TEST_P(TlsRenegotiation, UnderTls13IsTakenInAndTheCheckGoesOn)
{
    const Renegotiation &r = GetParam();
    std::set<std::string> plain = FoundPlain(r.user);
    // With an empty baseline, a TLS check that found nothing would pass the comparison below.
    ASSERT_FALSE(plain.empty());
    SspiInjection injection = {};
    injection.renegotiate_at = r.at;
    injection.renegotiate_times = r.times;
    injection.renegotiate_with_data = r.with_data;
    injection.renegotiate_token = r.token;
    // Only under TLS 1.3 is this answer to be taken in; RenegotiationBelowTls13EndsTheCheck leaves
    // the field at 0 and expects the check to fail.
    injection.report_tls13 = 1;
    BeginSspiInjection(&injection);
    UseAccount(GOOD_NAME, r.user, SECURITY_TLS);
    Check();
    EndSspiInjection();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Found(), plain);
    EXPECT_EQ(injection.renegotiations_injected, r.times);
    // For TwiceWithTokens this is 2 * 2 = 4 steps and 2 tokens; for TwiceInARow it is 2 * 1 = 2
    // steps and no token.
    EXPECT_EQ(injection.renegotiation_steps, r.times * (r.token ? 2 : 1));
    EXPECT_EQ(injection.tokens_sent, r.token ? r.times : 0);
}

INSTANTIATE_TEST_SUITE_P(Injected, TlsRenegotiation, ::testing::ValuesIn(renegotiations),
                         [](const ::testing::TestParamInfo<Renegotiation> &info) {
                             // gtest builds the test name from this, so the row names must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(TlsAnswers, RenegotiationBelowTls13EndsTheCheck)
{
    SspiInjection injection = {};
    injection.renegotiate_at = 1;
    injection.renegotiate_times = 1;
    BeginSspiInjection(&injection);
    UseAccount(GOOD_NAME, "short", SECURITY_TLS);
    Check();
    ASSERT_NE(last_error, nullptr);
    // The space at the end belongs to the expected message.
    EXPECT_STREQ(last_error, "SOCKET error on " GOOD_NAME " ");
    EXPECT_EQ(injection.renegotiation_steps, 0);
    EXPECT_TRUE(Found().empty());
}

TEST_F(TlsAnswers, RequestForACertificateIsAnsweredWithout)
{
    std::set<std::string> plain = FoundPlain("short");
    SspiInjection injection = {};
    injection.incomplete_credentials_at = 2;
    BeginSspiInjection(&injection);
    UseAccount(GOOD_NAME, "short", SECURITY_TLS);
    Check();
    ASSERT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(Found(), plain);
    // This flag tells Schannel to go on with the credentials it was given, even though they hold
    // no client certificate.
    EXPECT_NE(injection.flags_after_incomplete & ISC_REQ_USE_SUPPLIED_CREDS, 0u);
}

// A real server that asks every client for a certificate and requires none.
TEST_F(TlsAnswers, ServerAskingForACertificateIsCheckedWithout)
{
    std::set<std::string> plain = FoundPlain("short");
    for (int security : {SECURITY_TLS, SECURITY_STARTTLS}) {
        SCOPED_TRACE(security);
        TestStateEnd();
        TestStateBegin();
        UseAccount(ASKING_NAME, "short", security);
        Check();
        ASSERT_EQ(last_error, nullptr) << last_error;
        EXPECT_EQ(Found(), plain);
    }
}

// Revocation: Wine 8 fetches the list from the loopback distribution point,
// but reports a revoked certificate on some checks only, so the chain of a
// good certificate is answered as revoked here, as Windows answers when the
// revocation check was asked for.
typedef BOOL(WINAPI *ChainCall)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT *);
ChainCall real_chain;
DWORD chain_flags;
DWORD chain_retrieval_timeout;

BOOL WINAPI RevokedChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, LPFILETIME time,
                         HCERTSTORE store, PCERT_CHAIN_PARA para, DWORD flags, LPVOID reserved,
                         PCCERT_CHAIN_CONTEXT *chain)
{
    chain_flags = flags;
    chain_retrieval_timeout = para ? para->dwUrlRetrievalTimeout : 0;
    if (!real_chain(engine, certificate, time, store, para, flags, reserved, chain))
        return FALSE;
    if (flags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) {
        CERT_CHAIN_CONTEXT *context = (CERT_CHAIN_CONTEXT *)*chain;
        context->TrustStatus.dwErrorStatus |= CERT_TRUST_IS_REVOKED;
        CERT_SIMPLE_CHAIN *simple = context->rgpChain[0];
        simple->TrustStatus.dwErrorStatus |= CERT_TRUST_IS_REVOKED;
        simple->rgpElement[0]->TrustStatus.dwErrorStatus |= CERT_TRUST_IS_REVOKED;
    }
    return TRUE;
}

TEST_F(TlsAnswers, RevokedCertificateEndsTheCheckBeforeLogin)
{
    for (int security : {SECURITY_TLS, SECURITY_STARTTLS}) {
        SCOPED_TRACE(security);
        int logins = DovecotLogins("short", "127.0.0.4");
        chain_flags = 0;
        real_chain = (ChainCall)ReplaceImport("CertGetCertificateChain", (void *)RevokedChain);
        ASSERT_NE(real_chain, nullptr);
        UseAccount(GOOD_NAME, "short", security);
        Check();
        ReplaceImport("CertGetCertificateChain", (void *)real_chain);
        ASSERT_NE(last_error, nullptr);
        EXPECT_STREQ(last_error, "Revoked certificate from " GOOD_NAME);
        EXPECT_EQ(chain_flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT,
                  (DWORD)CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT);
        // The retrieval of every list of the chain together is bounded by
        // one wait (Wine does not show the bound's effect; the call's
        // arguments are what Windows goes by).
        EXPECT_EQ(chain_flags & CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                  (DWORD)CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT);
        EXPECT_EQ(chain_retrieval_timeout, receive_timeout_ms);
        EXPECT_NE(chain_retrieval_timeout, 0u);
        EXPECT_TRUE(Found().empty());
        // A login would be logged within a few milliseconds; give it far longer.
        Sleep(300);
        EXPECT_EQ(DovecotLogins("short", "127.0.0.4"), logins);
    }
}

}  // namespace
