#include <gtest/gtest.h>

#include "config/stored_values.h"
#include "core/state.h"

namespace {

TEST(StoredValues, TheIntervalReadsAsSecondsOfAtLeastOneMinute)
{
    // Digits count up to the first other character, and the result is held between 60 and
    // 2147483647: "120abc" gives 120, while "12abc" reads as 12 and is raised to 60.
    const struct {
        const char *text;
        uint32_t seconds;
    } cases[] = {
        {"900", 900},
        {"7200", 7200},
        {"60", 60},
        {"59", 60},
        {"30", 60},
        {"0", 60},
        {"-5", 60},
        {"abc", 60},
        {"", 60},
        {" \t+120 seconds", 120},
        {"\n\v\f\r61", 61},
        {"- 5", 60},
        {"+-5", 60},
        {"12abc", 60},
        {"120abc", 120},
        {"2147483647", 2147483647u},
        {"2147483648", 2147483647u},
        {"99999999999", 2147483647u},
        {"99999999999999999999999999", 2147483647u},
        {"-99999999999", 60},
        {"86400", 86400},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadStoredInterval(c.text), c.seconds) << "'" << c.text << "'";
}

TEST(StoredValues, TheSignedDecimalIsHeldAtTheIntRange)
{
    // The lowest int32_t comes through unchanged; one below it stays there instead of wrapping
    // round to a positive number.
    EXPECT_EQ(ReadSignedDecimal("-2147483648"), INT32_MIN);
    EXPECT_EQ(ReadSignedDecimal("-2147483649"), INT32_MIN);
    EXPECT_EQ(ReadSignedDecimal("-99999999999999999999"), INT32_MIN);
    EXPECT_EQ(ReadSignedDecimal("-17"), -17);
    EXPECT_EQ(ReadSignedDecimal("  42x"), 42);
}

TEST(StoredValues, TheSecurityLetterReadsAndWritesBack)
{
    // Case matters: a lower-case 't' gives no security, not TLS.
    const struct {
        char letter;
        int32_t security;
    } cases[] = {
        {'T', SECURITY_TLS}, {'S', SECURITY_STARTTLS}, {'N', SECURITY_NONE}, {'t', SECURITY_NONE},
        {'s', SECURITY_NONE}, {'\0', SECURITY_NONE}, {'X', SECURITY_NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SecurityFromLetter(c.letter), c.security) << "'" << c.letter << "'";
    EXPECT_STREQ(SecurityLetter(SECURITY_TLS), "T");
    EXPECT_STREQ(SecurityLetter(SECURITY_STARTTLS), "S");
    EXPECT_STREQ(SecurityLetter(SECURITY_NONE), "N");
    EXPECT_STREQ(SecurityLetter(7), "N");
    EXPECT_STREQ(SecurityLetter(-1), "N");
    for (int32_t security : {SECURITY_NONE, SECURITY_TLS, SECURITY_STARTTLS})
        EXPECT_EQ(SecurityFromLetter(SecurityLetter(security)[0]), security);
}

TEST(StoredValues, TheProtocolLetterReadsAndWritesBack)
{
    const struct {
        char letter;
        int32_t protocol;
    } cases[] = {
        {'I', PROTOCOL_IMAP}, {'P', PROTOCOL_POP3}, {'i', PROTOCOL_POP3},
        {'\0', PROTOCOL_POP3}, {'X', PROTOCOL_POP3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProtocolFromLetter(c.letter), c.protocol) << "'" << c.letter << "'";
    EXPECT_STREQ(ProtocolLetter(PROTOCOL_IMAP), "I");
    EXPECT_STREQ(ProtocolLetter(PROTOCOL_POP3), "P");
    EXPECT_STREQ(ProtocolLetter(5), "P");
    for (int32_t protocol : {PROTOCOL_POP3, PROTOCOL_IMAP})
        EXPECT_EQ(ProtocolFromLetter(ProtocolLetter(protocol)[0]), protocol);
}

TEST(StoredValues, TheSignInLetterReadsAndWritesBack)
{
    const struct {
        char letter;
        int32_t sign_in;
    } cases[] = {
        {'M', SIGN_IN_MICROSOFT}, {'G', SIGN_IN_GOOGLE}, {'P', SIGN_IN_PASSWORD},
        {'m', SIGN_IN_PASSWORD},  {'g', SIGN_IN_PASSWORD}, {'\0', SIGN_IN_PASSWORD},
        {'X', SIGN_IN_PASSWORD},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SignInFromLetter(c.letter), c.sign_in) << "'" << c.letter << "'";
    EXPECT_STREQ(SignInLetter(SIGN_IN_PASSWORD), "P");
    EXPECT_STREQ(SignInLetter(7), "P");
    EXPECT_STREQ(SignInLetter(-1), "P");
    // Microsoft and Google have no direct check of their written letter above; this round trip
    // covers them.
    for (int32_t sign_in : {SIGN_IN_PASSWORD, SIGN_IN_MICROSOFT, SIGN_IN_GOOGLE})
        EXPECT_EQ(SignInFromLetter(SignInLetter(sign_in)[0]), sign_in);
}

}  // namespace
