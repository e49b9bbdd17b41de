// The login of a signed-in account, replayed against in-process servers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cases/case_check.h"
#include "mail/access_token.h"
#include "mail/bearer_login.h"
#include "mail/pop_dialogue.h"
#include "mail/pop_exchange.h"
#include "native/transcript.h"
#include "unit/test_state.h"

namespace {

// Expected last_error when neither the held token nor a renewed one gets the account in.
const char EXPIRED[] = "Sign in to " CASE_USER " again in Account Setup";
// Lists three mechanisms and no PIPELINING, so a script using it expects XOAUTH2 to be picked and
// the commands to come one at a time.
const char OFFER_BOTH[] = "+OK\r\nUSER\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\nUIDL\r\n.\r\n";
const char OFFER_OAUTHBEARER[] = "+OK\r\nSASL OAUTHBEARER\r\n.\r\n";
// A "+" reply leaves the AUTH exchange open: the client must send one more line before the server
// gives its final -ERR.
const char ERROR_CHALLENGE[] = "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n";

TranscriptStep Send(const std::string &bytes) { return {STEP_SEND, bytes, 0}; }
TranscriptStep Expect(const std::string &prefix) { return {STEP_EXPECT, prefix, 0}; }

// The expected bytes come from the mail code's own BuildBearerResponse, not from a literal, so a
// change to the encoding there changes this expectation with it.
std::string Response(int mechanism, const char *token)
{
    char response[8192];
    // EXPECT rather than ASSERT, because ASSERT_TRUE returns without a value and would not compile
    // in a function that returns a string.
    EXPECT_TRUE(BuildBearerResponse(mechanism, CASE_USER, token, response, sizeof response));
    return response;
}

std::string AuthLine(int mechanism, const char *token)
{
    return std::string("AUTH ") + BearerMechanismName(mechanism) + " " +
           Response(mechanism, token) + "\r\n";
}

// The list and one header after a successful login.
void AddMailbox(std::vector<TranscriptStep> *steps)
{
    // These steps belong after the server's +OK to the login, so a test calls AddMailbox once its
    // own login steps are in the list.
    steps->push_back(Expect("UIDL\r\n"));
    steps->push_back(Send("+OK\r\n1 id-1\r\n.\r\n"));
    steps->push_back(Expect("TOP 1 1\r\n"));
    steps->push_back(Send("+OK\r\n" + MakeHeader(1, 600) + "\r\n.\r\n"));
}

class BearerReplay : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        PrepareCaseAccount();
        Account *account = &settings->accounts[0];
        account->password[0] = '\0';
        account->sign_in = SIGN_IN_MICROSOFT;
        account->security = SECURITY_TLS;
        SignInState *sign_in = &tray_model->account_runtime[0].sign_in;
        CopyText(sign_in->access_token, sizeof sign_in->access_token, "old-token");
        replay_tokens = ReplayTokens();
        replay_tokens.next_token = "new-token";
    }

    void Play(const std::vector<TranscriptStep> &steps)
    {
        ReplayBegin(steps);
        replay_server.tls_passes = true;
        ReplayCheck(0);
    }

    // Every line the client sent was expected, and none was USER or PASS.
    void ExpectNoPasswordLogin()
    {
        // A line shorter than five characters is no problem: compare clamps the length and reports
        // a difference.
        for (const std::string &line : replay_server.client_lines) {
            EXPECT_NE(line.compare(0, 5, "USER "), 0) << line;
            EXPECT_NE(line.compare(0, 5, "PASS "), 0) << line;
        }
    }

    // Counts login attempts, whether or not the response shares the AUTH line; a response sent on
    // a line of its own does not begin with "AUTH " and is not counted.
    int AuthCommands()
    {
        int count = 0;
        for (const std::string &line : replay_server.client_lines)
            count += line.compare(0, 5, "AUTH ") == 0;
        return count;
    }
};

TEST_F(BearerReplay, LogsInWithXoauth2AndItsInitialResponse)
{
    std::vector<TranscriptStep> steps = {Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send(OFFER_BOTH),
                                         Expect(AuthLine(BEARER_XOAUTH2, "old-token")),
                                         Send("+OK logged in\r\n")};
    AddMailbox(&steps);
    Play(steps);
    EXPECT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(message_table[0].number, 1u);
    EXPECT_STREQ(message_table[0].sender, "Sender 1");
    EXPECT_EQ(replay_tokens.renewals, 0);
    ExpectNoPasswordLogin();
}

TEST_F(BearerReplay, UsesOauthbearerWhenTheServerOffersOnlyThat)
{
    std::vector<TranscriptStep> steps = {Send("+OK ready\r\n"), Expect("CAPA\r\n"),
                                         Send(OFFER_OAUTHBEARER),
                                         Expect(AuthLine(BEARER_OAUTHBEARER, "old-token")),
                                         Send("+OK\r\n")};
    AddMailbox(&steps);
    Play(steps);
    EXPECT_EQ(last_error, nullptr) << last_error;
    EXPECT_STREQ(message_table[0].sender, "Sender 1");
}

TEST_F(BearerReplay, TriesXoauth2WhenTheServerHasNoCapa)
{
    // The -ERR leaves the client with no list of mechanisms, yet it must go on to XOAUTH2 with the
    // response on the same line, not give up or fall back to a password.
    std::vector<TranscriptStep> steps = {Send("+OK ready\r\n"), Expect("CAPA\r\n"),
                                         Send("-ERR unknown command\r\n"),
                                         Expect(AuthLine(BEARER_XOAUTH2, "old-token")),
                                         Send("+OK\r\n")};
    AddMailbox(&steps);
    Play(steps);
    EXPECT_EQ(last_error, nullptr) << last_error;
}

// A command line may not pass 255 octets: a long token's response follows
// the server's empty challenge on a line of its own.
TEST_F(BearerReplay, SendsALongTokenAfterTheChallenge)
{
    std::string token(1500, 'T');
    SignInState *sign_in = &tray_model->account_runtime[0].sign_in;
    CopyText(sign_in->access_token, sizeof sign_in->access_token, token.c_str());
    std::vector<TranscriptStep> steps = {Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send(OFFER_BOTH),
                                         Expect("AUTH XOAUTH2\r\n"), Send("+ \r\n"),
                                         Expect(Response(BEARER_XOAUTH2, token.c_str()) + "\r\n"),
                                         Send("+OK\r\n")};
    AddMailbox(&steps);
    Play(steps);
    EXPECT_EQ(last_error, nullptr) << last_error;
    for (const std::string &line : replay_server.client_lines)
        if (line.compare(0, 5, "AUTH ") == 0)
            EXPECT_LE(line.size(), 255u);
}

TEST_F(BearerReplay, RenewsOnceAndRetriesWhenTheTokenIsRefused)
{
    replay_tokens.results = {TOKEN_RENEWED};
    std::vector<TranscriptStep> steps = {Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send(OFFER_BOTH),
                                         Expect(AuthLine(BEARER_XOAUTH2, "old-token")),
                                         Send(ERROR_CHALLENGE), Expect("\r\n"),
                                         Send("-ERR [AUTH] Authentication failed\r\n"),
                                         Expect(AuthLine(BEARER_XOAUTH2, "new-token")),
                                         Send("+OK\r\n")};
    AddMailbox(&steps);
    Play(steps);
    EXPECT_EQ(last_error, nullptr) << last_error;
    EXPECT_EQ(replay_tokens.renewals, 1);
    EXPECT_STREQ(message_table[0].sender, "Sender 1");
}

// One way for a refused login to end. The two counts at the end belong together: a renewal that
// succeeds earns a second AUTH, any other outcome leaves it at one.
struct RefusalCase {
    const char *name;
    // Handed to the renewals in turn; empty where no renewal may be asked for.
    std::vector<int> renewal_results;
    int refreshed_before;     // a renewal already ran in this check
    int mechanism;
    const char *error;
    int renewals;
    int auth_commands;
};

class BearerRefusal : public BearerReplay, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BearerRefusal, EndsWithTheRightTextAndNoMoreTries)
{
    const RefusalCase &c = GetParam();
    replay_tokens.results = c.renewal_results;
    tray_model->account_runtime[0].sign_in.token_refreshed = c.refreshed_before;
    const char *offer = c.mechanism == BEARER_OAUTHBEARER ? OFFER_OAUTHBEARER : OFFER_BOTH;
    std::string answer = std::string(BearerErrorAnswer(c.mechanism)) + "\r\n";
    std::vector<TranscriptStep> steps = {Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send(offer)};
    for (int i = 0; i < 2; i++) {
        steps.push_back(Expect("AUTH "));
        steps.push_back(Send(ERROR_CHALLENGE));
        steps.push_back(Expect(answer));
        steps.push_back(Send("-ERR [AUTH] Authentication failed\r\n"));
    }
    // A third attempt would find the server gone.
    steps.push_back({STEP_CLOSE, "", 0});
    Play(steps);
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, c.error);
    EXPECT_EQ(replay_tokens.renewals, c.renewals);
    EXPECT_EQ(AuthCommands(), c.auth_commands);
    ExpectNoPasswordLogin();
    for (const std::string &line : replay_server.client_lines)
        EXPECT_NE(line, "UIDL\r\n");
}

// In "refused_again" the renewal succeeds but "new-token" is refused too, giving one renewal and
// two AUTHs. "provider_down" expects another text: the renewal failed without being refused, so
// the user is not told to sign in again.
INSTANTIATE_TEST_SUITE_P(
    Cases, BearerRefusal,
    ::testing::Values(
        RefusalCase{"revoked", {TOKEN_REFUSED}, 0, BEARER_XOAUTH2, EXPIRED, 1, 1},
        RefusalCase{"refused_again", {TOKEN_RENEWED}, 0, BEARER_XOAUTH2, EXPIRED, 1, 2},
        RefusalCase{"oauthbearer", {TOKEN_RENEWED}, 0, BEARER_OAUTHBEARER, EXPIRED, 1, 2},
        RefusalCase{"renewed_already", {}, 1, BEARER_XOAUTH2, EXPIRED, 0, 1},
        RefusalCase{"provider_down", {TOKEN_FAILED}, 0, BEARER_XOAUTH2,
                    "Sign-in server unavailable", 1, 1}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST_F(BearerReplay, NeverSignsInOverAPlainConnection)
{
    settings->accounts[0].security = SECURITY_NONE;
    Play({Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send(OFFER_BOTH)});
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, "Signing in needs an encrypted connection to " CASE_SERVER);
    EXPECT_TRUE(replay_server.client_lines.empty());
}

TEST_F(BearerReplay, SignsInAfterStls)
{
    settings->accounts[0].security = SECURITY_STARTTLS;
    std::vector<TranscriptStep> steps = {Send("+OK ready\r\n"), Expect("STLS\r\n"), Send("+OK\r\n"),
                                         Expect("CAPA\r\n"), Send(OFFER_BOTH),
                                         Expect(AuthLine(BEARER_XOAUTH2, "old-token")),
                                         Send("+OK\r\n")};
    AddMailbox(&steps);
    Play(steps);
    EXPECT_EQ(last_error, nullptr) << last_error;
    ExpectNoPasswordLogin();
}

// Each of these two offers names a single mechanism, so the AUTH line of a second check shows
// which answer was kept.
const char OFFER_PIPELINING[] = "+OK\r\nPIPELINING\r\nSASL XOAUTH2\r\nUIDL\r\nTOP\r\n.\r\n";
const char OFFER_PIPELINING_OAUTHBEARER[] = "+OK\r\nPIPELINING\r\nSASL OAUTHBEARER\r\n.\r\n";

// A complete TOP reply; several joined together answer a batch in one piece.
std::string Header(int number) { return "+OK\r\n" + MakeHeader(number, 600) + "\r\n.\r\n"; }

struct RepeatCase {
    const char *name;
    bool first_fails;      // the first check's list is refused
    const char *offer;
    int mechanism;         // what the offer leads to, on both checks
};

class BearerRepeat : public BearerReplay, public ::testing::WithParamInterface<RepeatCase> {};

// What the server offers is asked once per run: a second check of the same
// run logs in at once and sends its TOPs in one write when PIPELINING was
// offered, in the mechanism the kept answer named; after a failed check it
// asks again.
TEST_P(BearerRepeat, AsksCapaOncePerRunAndPipelinesItsTops)
{
    const RepeatCase &c = GetParam();
    std::vector<TranscriptStep> first = {Send("+OK ready\r\n"), Expect("CAPA\r\n"),
                                         Send(c.offer),
                                         Expect(AuthLine(c.mechanism, "old-token")),
                                         Send("+OK\r\n"), Expect("UIDL\r\n")};
    if (c.first_fails) {
        // The login itself succeeded, so this failure concerns the list and not the token; it must
        // still make the next check ask CAPA again.
        first.push_back(Send("-ERR maildrop locked\r\n"));
    } else {
        first.push_back(Send("+OK\r\n1 id-1\r\n2 id-2\r\n.\r\n"));
        // Expect steps match line by line and cannot tell one write from two; the look at
        // client_writes below does that.
        first.push_back(Expect("TOP 1 1\r\n"));
        first.push_back(Expect("TOP 2 1\r\n"));
        first.push_back(Send(Header(1) + Header(2)));
    }
    Play(first);
    if (!c.first_fails) {
        ASSERT_EQ(last_error, nullptr) << last_error;
        EXPECT_EQ(replay_server.client_writes.back(), "TOP 1 1\r\nTOP 2 1\r\n");
    }

    std::vector<TranscriptStep> second = {Send("+OK ready\r\n")};
    // After a good check the script has no CAPA step, so the client must send AUTH straight after
    // the greeting.
    if (c.first_fails) {
        second.push_back(Expect("CAPA\r\n"));
        second.push_back(Send(c.offer));
    }
    std::vector<TranscriptStep> rest = {Expect(AuthLine(c.mechanism, "old-token")),
                                        Send("+OK\r\n"), Expect("UIDL\r\n"),
                                        Send("+OK\r\n1 id-1\r\n2 id-2\r\n3 id-3\r\n4 id-4\r\n.\r\n")};
    second.insert(second.end(), rest.begin(), rest.end());
    // Only the messages no check has listed yet want their headers.
    std::string headers;
    // After a good first check id-1 and id-2 are known, so TOPs start at 3; after a failed one
    // nothing was listed and all four headers are fetched.
    for (int number = c.first_fails ? 1 : 3; number <= 4; number++) {
        second.push_back(Expect("TOP " + std::to_string(number) + " 1\r\n"));
        headers += Header(number);
    }
    second.push_back(Send(headers));
    // The failed first check leaves its error here, which would otherwise be taken for the second
    // check's.
    last_error = nullptr;
    Play(second);
    EXPECT_EQ(last_error, nullptr) << last_error;
    // PIPELINING joins only the TOPs here: AUTH and UIDL stay separate writes, since the client
    // waits for the login's answer.
    std::vector<std::string> writes;
    if (c.first_fails)
        writes.push_back("CAPA\r\n");
    writes.push_back(AuthLine(c.mechanism, "old-token"));
    writes.push_back("UIDL\r\n");
    // Batches of top_batch_commands, two out at a time.
    ASSERT_EQ(top_batch_commands, 2u);
    if (c.first_fails)
        writes.push_back("TOP 1 1\r\nTOP 2 1\r\n");
    writes.push_back("TOP 3 1\r\nTOP 4 1\r\n");
    EXPECT_EQ(replay_server.client_writes, writes);
    EXPECT_EQ(replay_tokens.renewals, 0);
    ExpectNoPasswordLogin();
}

INSTANTIATE_TEST_SUITE_P(Cases, BearerRepeat,
                         ::testing::Values(RepeatCase{"after_a_good_check", false, OFFER_PIPELINING,
                                                                      BEARER_XOAUTH2},
                                           RepeatCase{"oauthbearer_kept", false,
                                                      OFFER_PIPELINING_OAUTHBEARER,
                                                      BEARER_OAUTHBEARER},
                                           RepeatCase{"after_a_failed_check", true, OFFER_PIPELINING,
                                                      BEARER_XOAUTH2}),
                         [](const ::testing::TestParamInfo<RepeatCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(AccessTokenDue, RenewsFiveMinutesBeforeTheExpiry)
{
    static SignInState sign_in;
    sign_in.access_token[0] = '\0';
    EXPECT_TRUE(AccessTokenDue(&sign_in, 1000));
    CopyText(sign_in.access_token, sizeof sign_in.access_token, "t");
    const uint32_t starts[] = {1000u, 0xFFFFFF00u};   // also across the tick count's wrap
    for (uint32_t now : starts) {
        sign_in.token_expiry = now + TOKEN_RENEW_MARGIN_MS + 1;
        EXPECT_FALSE(AccessTokenDue(&sign_in, now));
        sign_in.token_expiry = now + TOKEN_RENEW_MARGIN_MS;
        EXPECT_FALSE(AccessTokenDue(&sign_in, now - 1));
        EXPECT_TRUE(AccessTokenDue(&sign_in, now));
        sign_in.token_expiry = now - 1;
        EXPECT_TRUE(AccessTokenDue(&sign_in, now));
    }
}

// A token issued for less than twice the margin is renewed after half its
// life, not at every check.
TEST(AccessTokenDue, RenewsAShortLivedTokenAfterHalfItsLife)
{
    static SignInState sign_in;
    CopyText(sign_in.access_token, sizeof sign_in.access_token, "t");
    const struct {
        uint32_t lifetime_s, age_s;
        bool due;
    } cases[] = {
        {300, 60, false}, {300, 149, false}, {300, 150, true}, {300, 400, true},
        {60, 29, false},  {60, 30, true},    {3600, 60, false}, {3600, 3299, false},
        {3600, 3300, true},
    };
    const uint32_t issued = 0xFFFF0000u;   // also across the tick count's wrap
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lifetime_s << " s, " << c.age_s << " s old");
        sign_in.token_lifetime_ms = c.lifetime_s * 1000;
        sign_in.token_expiry = issued + sign_in.token_lifetime_ms;
        EXPECT_EQ(AccessTokenDue(&sign_in, issued + c.age_s * 1000) != 0, c.due);
    }
}

}  // namespace
