/*
 * Feeds single lines of a server's capability answer to the parser and checks the flags and the
 * SASL mechanism list it collects. BeginCapabilities has to come before the first line, and again
 * before a new answer, because AddCapabilityLine adds to what the structure already holds.
 */
#include <gtest/gtest.h>

#include <string>

#include "mail/capabilities.h"

namespace {

TEST(Capabilities, NamesAreReadWholeAndWithoutRegardToCase)
{
    struct Case {
        const char *line;
        uint32_t flags;
    } cases[] = {
        {"PIPELINING", CAPABILITY_PIPELINING},
        {"pipelining", CAPABILITY_PIPELINING},
        {"  Pipelining  ", CAPABILITY_PIPELINING},
        {"PIPELININGX", 0},
        {"PIPELIN", 0},
        {"TOP", CAPABILITY_TOP},
        {"UIDL", CAPABILITY_UIDL},
        {"USER", CAPABILITY_USER},
        {"STLS", CAPABILITY_STLS},
        {"SASL", CAPABILITY_SASL},
        {"RESP-CODES", 0},
        {"EXPIRE NEVER", 0},
        {"IMPLEMENTATION PIPELINING", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        // The structure is left uninitialised on purpose of the check: BeginCapabilities alone
        // must make it usable.
        ServerCapabilities capabilities;
        BeginCapabilities(&capabilities);
        AddCapabilityLine(&capabilities, c.line);
        EXPECT_EQ(capabilities.flags, c.flags) << c.line;
        // Expected even for lines that set no flag, so "known" does not depend on a recognised
        // name.
        EXPECT_EQ(capabilities.known, 1);
    }
}

TEST(Capabilities, SaslMechanismsAreKeptOneBlankApartAsFarAsTheyFitWhole)
{
    // A word that does not fit is skipped, and reading goes on behind it: the 200 letters C are
    // dropped, yet the shorter XOAUTH2 after them is kept.
    struct Case {
        std::string line;
        std::string mechanisms;
    } cases[] = {
        {"SASL PLAIN XOAUTH2 OAUTHBEARER", "PLAIN XOAUTH2 OAUTHBEARER"},
        {"sasl  \tPLAIN   LOGIN ", "PLAIN LOGIN"},
        {"SASL", ""},
        // 120 characters fit, the next word does not: it is left out, not cut.
        {"SASL " + std::string(120, 'A') + " LONGWORD", std::string(120, 'A')},
        {"SASL " + std::string(200, 'B'), ""},
        {"SASL " + std::string(200, 'C') + " XOAUTH2", "XOAUTH2"},
    };
    for (const Case &c : cases) {
        ServerCapabilities capabilities;
        BeginCapabilities(&capabilities);
        AddCapabilityLine(&capabilities, c.line.c_str());
        EXPECT_STREQ(capabilities.sasl_mechanisms, c.mechanisms.c_str()) << c.line;
        // The flag is set even when the list stays empty, so an empty list does not mean that the
        // server sent no SASL line.
        EXPECT_TRUE(capabilities.flags & CAPABILITY_SASL);
    }
}

TEST(Capabilities, BeginForgetsAnEarlierAnswer)
{
    ServerCapabilities capabilities;
    BeginCapabilities(&capabilities);
    AddCapabilityLine(&capabilities, "PIPELINING");
    AddCapabilityLine(&capabilities, "SASL PLAIN");
    // Without a full reset, the flag and "PLAIN" of the earlier answer would remain and be taken
    // for part of the new one.
    BeginCapabilities(&capabilities);
    EXPECT_EQ(capabilities.flags, 0u);
    EXPECT_STREQ(capabilities.sasl_mechanisms, "");
}

}  // namespace
