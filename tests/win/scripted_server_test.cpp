// The transcripts played by the scripted server over real loopback sockets,
// through the program's own CheckAccount.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cases/case_check.h"
#include "win/support/job_check.h"
#include "unit/test_state.h"
#include "win/support/servers.h"

namespace {

// Each parameter is one transcript. The fixture starts Winsock and restores the port, while the
// test body picks the port that plays its transcript.
class ScriptedServer : public FreshState, public ::testing::WithParamInterface<TranscriptCase> {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override
    {
        // pop3_port is shared by the whole program, so the next suite must find the standard port
        // again.
        pop3_port = POP3_PORT;
        WSACleanup();
        FreshState::TearDown();
    }
};

TEST_P(ScriptedServer, TranscriptGivesItsOutcome)
{
    const TranscriptCase &c = GetParam();
    pop3_port = ScriptedPort(c.name);
    ASSERT_NE(pop3_port, 0) << "the scripted server does not play " << c.name;
    PrepareCaseAccount();
    CheckAccountHere(0);
    ExpectCaseOutcome(c);
    if (c.never_sent)
        for (const std::string &line : ScriptedClientLines(c.name))
            EXPECT_NE(line.compare(0, strlen(c.never_sent), c.never_sent), 0) << line;
}

// A server that offers PIPELINING behind something that passes on only the
// first command of each write: the pipelined check times out, the next one
// goes lock-step, one command a write, and shows both senders.
TEST_F(ScriptedServer, APipelineThatTimesOutIsFollowedByLockStepChecks)
{
    pop3_port = ScriptedPort("pipelining_dropped");
    ASSERT_NE(pop3_port, 0);
    PrepareCaseAccount();
    CheckAccountHere(0);
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, TIMED_OUT);
    bool dropped = false;
    for (const std::string &line : ScriptedClientLines("pipelining_dropped"))
        dropped |= line.compare(0, 12, "!!! dropped ") == 0;
    EXPECT_TRUE(dropped) << "the login was not pipelined";

    last_error = nullptr;
    CheckAccountHere(0);
    EXPECT_EQ(last_error, nullptr) << last_error;
    std::vector<std::string> lines = ScriptedClientLines("pipelining_dropped");
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("!!!"), std::string::npos) << line;
    int shown = 0;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot &slot = message_table[i];
        if (slot.present && !slot.fresh) {
            shown++;
            EXPECT_EQ(std::string(slot.sender), "Sender " + std::to_string(slot.number));
        }
    }
    EXPECT_EQ(shown, 2);
}

// The same, with STARTTLS asked for and the server named as its certificate says.
class ScriptedStls : public ScriptedServer {};

TEST_P(ScriptedStls, TranscriptGivesItsOutcome)
{
    const TranscriptCase &c = GetParam();
    ASSERT_TRUE(TrustTestCertificateAuthority());
    pop3_port = ScriptedPort(c.name);
    ASSERT_NE(pop3_port, 0) << "the scripted server does not play " << c.name;
    PrepareCaseAccount();
    settings->accounts[0].security = SECURITY_STARTTLS;
    CopyText(settings->accounts[0].server, sizeof settings->accounts[0].server, STLS_SERVER);
    CheckAccountHere(0);
    ExpectCaseOutcome(c);
    std::vector<std::string> lines = ScriptedClientLines(c.name);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "STLS\\r\\n");
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("!!!"), std::string::npos) << line;
        if (c.never_sent)
            EXPECT_NE(line.compare(0, strlen(c.never_sent), c.never_sent), 0) << line;
    }
}

// The transcript's name becomes part of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stls, ScriptedStls, ::testing::ValuesIn(stls_transcript_cases),
                         [](const ::testing::TestParamInfo<TranscriptCase> &info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Transcripts, ScriptedServer, ::testing::ValuesIn(transcript_cases),
                         [](const ::testing::TestParamInfo<TranscriptCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
