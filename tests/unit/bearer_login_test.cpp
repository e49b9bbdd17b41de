#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/base64.h"
#include "mail/bearer_login.h"

namespace {

struct SaslCase {
    const char *line;
    int offered;
};

TEST(SaslLine, NamesTheBearerMechanismsOffered)
{
    // The expected value tells two kinds of miss apart: 0 is a SASL line without a bearer
    // mechanism, -1 is a line of another kind. Words must match whole: "SASL XOAUTH2X
    // OAUTHBEARERS" gives 0, and "SASLX XOAUTH2" gives -1.
    const SaslCase cases[] = {
        {"SASL PLAIN XOAUTH2 OAUTHBEARER", BEARER_XOAUTH2 | BEARER_OAUTHBEARER},
        {"SASL OAUTHBEARER", BEARER_OAUTHBEARER},
        {"sasl\txoauth2", BEARER_XOAUTH2},
        {"SASL PLAIN LOGIN", 0},
        {"SASL", 0},
        {"SASL XOAUTH2X OAUTHBEARERS", 0},
        {"SASLX XOAUTH2", -1},
        {"USER", -1},
        {"IMPLEMENTATION SASL XOAUTH2", -1},
        {"", -1},
    };
    for (const SaslCase &c : cases)
        EXPECT_EQ(SaslLineMechanisms(c.line), c.offered) << c.line;
}

TEST(SaslLine, NamesTheBearerMechanismsOfAKeptList)
{
    // A kept list has lost its SASL keyword, so there is no "other line" to report: an empty list
    // gives 0, not -1.
    EXPECT_EQ(BearerMechanismsIn("PLAIN XOAUTH2 OAUTHBEARER"), BEARER_XOAUTH2 | BEARER_OAUTHBEARER);
    EXPECT_EQ(BearerMechanismsIn("oauthbearer"), BEARER_OAUTHBEARER);
    EXPECT_EQ(BearerMechanismsIn("XOAUTH2X PLAIN"), 0);
    EXPECT_EQ(BearerMechanismsIn(""), 0);
}

TEST(SaslLine, ChoosesOauthbearerOnlyWhenItIsAllThereIs)
{
    // An empty set still yields a mechanism, XOAUTH2, so the caller has no "none" result to
    // handle.
    EXPECT_EQ(ChooseBearerMechanism(0), BEARER_XOAUTH2);
    EXPECT_EQ(ChooseBearerMechanism(BEARER_XOAUTH2), BEARER_XOAUTH2);
    EXPECT_EQ(ChooseBearerMechanism(BEARER_XOAUTH2 | BEARER_OAUTHBEARER), BEARER_XOAUTH2);
    EXPECT_EQ(ChooseBearerMechanism(BEARER_OAUTHBEARER), BEARER_OAUTHBEARER);
}

struct ResponseCase {
    int mechanism;
    const char *user;
    const char *token;
    const char *response;   // nullptr: refused
};

TEST(BearerResponse, IsTheMechanismsClientResponse)
{
    // The byte 0x01 separates the fields of a response, so a user or token that contains one could
    // add a field of its own and is refused. The escaped row decodes to "n,a=a=3Db=2Cc," followed
    // by 0x01, "auth=Bearer t" and two more 0x01.
    const ResponseCase cases[] = {
        // Google's documented example of the XOAUTH2 initial response.
        {BEARER_XOAUTH2, "someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg",
         "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhk"
         "SFJoZG1semRHRXVZMjl0Q2cBAQ=="},
        // RFC 7628's example without its optional host and port fields.
        {BEARER_OAUTHBEARER, "user@example.com", "vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg==",
         "bixhPXVzZXJAZXhhbXBsZS5jb20sAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRH"
         "RXVZMjl0Q2c9PQEB"},
        // "=" and "," of the user name are escaped in the GS2 header.
        {BEARER_OAUTHBEARER, "a=b,c", "t", "bixhPWE9M0RiPTJDYywBYXV0aD1CZWFyZXIgdAEB"},
        {BEARER_XOAUTH2, "a\x01" "b", "t", nullptr},
        {BEARER_XOAUTH2, "a\r\nQUIT", "t", nullptr},
        {BEARER_XOAUTH2, "a", "t\x01", nullptr},
        {BEARER_OAUTHBEARER, "a", "t u", nullptr},
    };
    for (const ResponseCase &c : cases) {
        char response[512];
        int built = BuildBearerResponse(c.mechanism, c.user, c.token, response, sizeof response);
        // An int is compared with a bool here, so success must be returned as exactly 1, not
        // merely as nonzero.
        EXPECT_EQ(built, c.response != nullptr) << c.user;
        if (c.response)
            EXPECT_STREQ(response, c.response);
    }
    // The response is 26 bytes before encoding and 36 characters in Base64, so 16 cannot hold it;
    // the call must fail rather than cut it.
    char small[16];
    EXPECT_FALSE(BuildBearerResponse(BEARER_XOAUTH2, "a", "token", small, sizeof small));
}

// The longest access token the program holds goes whole into either form.
TEST(BearerResponse, HoldsTheLongestAccessToken)
{
    const std::string token(ACCESS_TOKEN_SIZE - 1, 't');
    static char response[BEARER_CLEAR_SIZE / 3 * 4 + 8];
    static char clear[BEARER_CLEAR_SIZE];
    for (int mechanism : {BEARER_XOAUTH2, BEARER_OAUTHBEARER}) {
        ASSERT_TRUE(BuildBearerResponse(mechanism, "someone@example.test", token.c_str(), response,
                                        sizeof response))
            << mechanism;
        long length = Base64Decode(response, strlen(response), clear, sizeof clear);
        ASSERT_GT(length, 0);
        EXPECT_NE(std::string(clear, (size_t)length).find("auth=Bearer " + token + "\x01\x01"),
                  std::string::npos);
    }
}

TEST(BearerResponse, AnswersTheErrorChallengeAsTheMechanismSays)
{
    // XOAUTH2 answers the server's error challenge with an empty line, OAUTHBEARER with the single
    // byte 0x01, which is "AQ==" in Base64.
    EXPECT_STREQ(BearerErrorAnswer(BEARER_XOAUTH2), "");
    EXPECT_STREQ(BearerErrorAnswer(BEARER_OAUTHBEARER), "AQ==");
    EXPECT_STREQ(BearerMechanismName(BEARER_XOAUTH2), "XOAUTH2");
    EXPECT_STREQ(BearerMechanismName(BEARER_OAUTHBEARER), "OAUTHBEARER");
}

}  // namespace
