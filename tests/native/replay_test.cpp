#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cases/case_check.h"
#include "mail/check_job.h"
#include "mail/check_result.h"
#include "mail/pop_dialogue.h"
#include "mail/pop_exchange.h"
#include "native/transcript.h"
#include "unit/test_state.h"

namespace {

// Plays the transcript of that name to one check of account 1; fails when
// the transcript cannot be read. The dialogue's answer goes to *checked.
::testing::AssertionResult PlayTranscript(const std::string &name, int *checked = nullptr)
{
    std::vector<TranscriptStep> steps;
    std::string why;
    if (!LoadTranscript(std::string(QUORVEL_TRANSCRIPTS) + "/" + name + ".pop", &steps, &why))
        return ::testing::AssertionFailure() << why;
    ReplayBegin(steps);
    int result = ReplayCheck(0);
    if (checked)
        *checked = result;
    return ::testing::AssertionSuccess();
}

class Replay : public FreshState, public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(Replay, TranscriptGivesItsOutcome)
{
    const TranscriptCase &c = GetParam();
    PrepareCaseAccount();
    ASSERT_TRUE(PlayTranscript(c.name));
    ExpectCaseOutcome(c);
    if (c.never_sent)
        for (const std::string &line : replay_server.client_lines)
            EXPECT_NE(line.compare(0, strlen(c.never_sent), c.never_sent), 0) << line;
}

INSTANTIATE_TEST_SUITE_P(Transcripts, Replay, ::testing::ValuesIn(transcript_cases),
                         [](const ::testing::TestParamInfo<TranscriptCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

class FailedList : public FreshState, public ::testing::WithParamInterface<const char *> {};

// A list cut short or spoilt by a bad line leaves what the last good list
// made of the slots exactly as it was.
TEST_P(FailedList, LeavesTheSlotsAsTheyWere)
{
    PrepareCaseAccount();
    for (int i = 0; i < 3; i++) {
        MessageSlot &slot = message_table[i];
        slot.present = 1;
        slot.visible = 1;
        slot.number = (uint32_t)i + 7;
        slot.menu_id = FIRST_MESSAGE_COMMAND + i;
        snprintf(slot.uidl, sizeof slot.uidl, "old-%d", i);
        snprintf(slot.sender, sizeof slot.sender, "Old %d ", i);
    }
    std::vector<MessageSlot> before(message_table, message_table + MAX_MESSAGES);

    ASSERT_TRUE(PlayTranscript(GetParam()));
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(memcmp(before.data(), message_table, sizeof(MessageSlot) * MAX_MESSAGES), 0);
    EXPECT_FALSE(tray_model->account_runtime[0].has_new_mail);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, FailedList,
                         ::testing::Values("silence_in_uidl", "close_in_uidl", "trickle_forever",
                                           "uidl_no_id", "uidl_number_zero", "uidl_number_huge",
                                           "reply_uidl_err"));

}  // namespace

namespace {

struct WriteCase {
    const char *transcript;
    std::vector<std::string> writes;   // the client's sends, in order
};

class ClientWrites : public FreshState, public ::testing::WithParamInterface<WriteCase> {};

// Lock-step servers get one command per write; a server that offers
// PIPELINING gets the login with the list request, and TOPs in batches.
TEST_P(ClientWrites, AreTheDialoguesOwn)
{
    const WriteCase &c = GetParam();
    PrepareCaseAccount();
    ASSERT_TRUE(PlayTranscript(c.transcript));
    EXPECT_EQ(replay_server.client_writes, c.writes);
}

#define LOGIN "USER " CASE_USER "\r\n", "PASS " CASE_PASSWORD "\r\n"
#define PIPELINED_LOGIN "USER " CASE_USER "\r\nPASS " CASE_PASSWORD "\r\nUIDL\r\n"

INSTANTIATE_TEST_SUITE_P(
    Transcripts, ClientWrites,
    ::testing::Values(
        WriteCase{"reply_top_plus", {"CAPA\r\n", LOGIN, "UIDL\r\n", "TOP 1 1\r\n", "TOP 2 1\r\n"}},
        WriteCase{"reply_pass_err", {"CAPA\r\n", LOGIN}},
        WriteCase{"pipelined_one_piece", {"CAPA\r\n", PIPELINED_LOGIN, "TOP 1 1\r\nTOP 2 1\r\n"}},
        WriteCase{"pipelined_split",
                  {"CAPA\r\n", PIPELINED_LOGIN, "TOP 1 1\r\nTOP 2 1\r\n", "TOP 3 1\r\nTOP 4 1\r\n",
                   "TOP 5 1\r\n"}},
        WriteCase{"pipelined_pass_err", {"CAPA\r\n", PIPELINED_LOGIN}}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.transcript); });

struct RepeatCase {
    const char *first;
    const char *second;
    bool asks_again;    // the second check sends CAPA
};

class CapabilitiesKept : public FreshState, public ::testing::WithParamInterface<RepeatCase> {};

// The CAPA answer lasts for the run; a failed check asks again.
TEST_P(CapabilitiesKept, UntilACheckFails)
{
    const RepeatCase &c = GetParam();
    PrepareCaseAccount();
    for (const char *name : {c.first, c.second}) {
        last_error = nullptr;
        ASSERT_TRUE(PlayTranscript(name));
    }
    ASSERT_FALSE(replay_server.client_writes.empty());
    EXPECT_EQ(replay_server.client_writes[0] == "CAPA\r\n", c.asks_again);
    if (!c.asks_again) {
        EXPECT_EQ(last_error, nullptr) << last_error;
        // Still pipelined from what the first check learnt.
        EXPECT_EQ(replay_server.client_writes[0], PIPELINED_LOGIN);
    }
}

INSTANTIATE_TEST_SUITE_P(Transcripts, CapabilitiesKept,
                         ::testing::Values(RepeatCase{"pipelined_one_piece", "reply_top_plus", false},
                                           RepeatCase{"pipelined_pass_err", "pipelined_one_piece", true},
                                           RepeatCase{"pipelined_first_only", "pipelined_one_piece", true}),
                         [](const ::testing::TestParamInfo<RepeatCase> &info) {
                             return std::string(info.param.first);
                         });

}  // namespace

namespace {

class OneReceivePerPiece : public FreshState, public ::testing::WithParamInterface<const char *> {};

// Every piece the server sends, long headers included, is taken with one
// receive.
TEST_P(OneReceivePerPiece, EvenForLongHeaders)
{
    PrepareCaseAccount();
    int checked = 0;
    ASSERT_TRUE(PlayTranscript(GetParam(), &checked));
    ASSERT_TRUE(checked) << last_error;
    EXPECT_GT(replay_server.pieces_sent, 0u);
    EXPECT_EQ(replay_server.receives, replay_server.pieces_sent);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, OneReceivePerPiece,
                         ::testing::Values("header_30k", "header_line_10k", "pipelined_one_piece"));

}  // namespace

namespace {

class JobAlone : public FreshState, public ::testing::WithParamInterface<TranscriptCase> {};

void SeedSlots(void)
{
    const char *ids[2] = {"id-2", "old-9"};
    for (int i = 0; i < 2; i++) {
        MessageSlot &slot = message_table[10 + i];
        slot.present = 1;
        slot.visible = 1;
        slot.account = 0;
        slot.number = (uint32_t)(2 + 7 * i);
        slot.menu_id = FIRST_MESSAGE_COMMAND + i;
        CopyText(slot.uidl, sizeof slot.uidl, ids[i]);
        CopyText(slot.sender, sizeof slot.sender, "Known ");
    }
}

// A check reads and writes its job alone: the slots, the filter list, the
// capabilities and the cycle's outcome stay as they were until its result is
// applied, and a message whose header the table has is never fetched again.
TEST_P(JobAlone, ChangesNothingUntilItsResultIsApplied)
{
    const TranscriptCase &c = GetParam();
    PrepareCaseAccount();
    SeedSlots();
    std::vector<Settings> settings_before(1, *settings);
    std::vector<TrayModel> tray_model_before(1, *tray_model);
    std::vector<MessageSlot> table_before(message_table, message_table + MAX_MESSAGES);
    std::vector<char> filter_before(filter_list, filter_list + FILTER_LIST_SIZE);
    std::vector<ServerCapabilities> capabilities_before(server_capabilities,
                                                        server_capabilities + MAX_ACCOUNTS);

    std::vector<TranscriptStep> steps;
    std::string why;
    ASSERT_TRUE(LoadTranscript(std::string(QUORVEL_TRANSCRIPTS) + "/" + c.name + ".pop", &steps, &why))
        << why;
    ReplayBegin(steps);
    CheckJob *job = ReplayJob();
    BuildCheckJob(job, 0, &settings->accounts[0], &tray_model->account_runtime[0].sign_in, 0, 0,
                  ReplayRenewAccessToken);
    PopConnectionBegin(job, 0);
    RunAccountDialogue(job);
    FinishJobResult(job);

    EXPECT_EQ(memcmp(settings, settings_before.data(), sizeof(Settings)), 0);
    EXPECT_EQ(memcmp(tray_model, tray_model_before.data(), sizeof(TrayModel)), 0);
    EXPECT_EQ(memcmp(message_table, table_before.data(), sizeof(MessageSlot) * MAX_MESSAGES), 0);
    EXPECT_EQ(memcmp(filter_list, filter_before.data(), FILTER_LIST_SIZE), 0);
    EXPECT_EQ(memcmp(server_capabilities, capabilities_before.data(), sizeof server_capabilities), 0);
    EXPECT_EQ(last_error, nullptr);
    EXPECT_EQ(no_connection, 0);
    EXPECT_EQ(new_visible_count, 0u);

    const CheckResult &result = job->result;
    for (uint32_t p = 0; p < result.listed_count; p++) {
        if (strcmp(result.listed[p].uidl, "id-2") != 0)
            continue;
        std::string known_top = "TOP " + std::to_string(result.listed[p].number) + " 1\r\n";
        for (const std::string &line : replay_server.client_lines)
            EXPECT_NE(line, known_top);
    }

    ApplyCheckResult(&result);
    EXPECT_EQ(last_error ? std::string(last_error) : std::string(),
              result.failed ? std::string(result.error_text) : std::string());
}

INSTANTIATE_TEST_SUITE_P(Transcripts, JobAlone, ::testing::ValuesIn(transcript_cases),
                         [](const ::testing::TestParamInfo<TranscriptCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

class LongReplies : public FreshState {};

// The long body line costs nothing else; a header over the limit gives its
// message what its kept part holds.
TEST_F(LongReplies, CostOnlyTheirOwnMessage)
{
    PrepareCaseAccount();
    int checked = 0;
    ASSERT_TRUE(PlayTranscript("top_long_body", &checked));
    EXPECT_TRUE(checked) << last_error;
    EXPECT_EQ(replay_server.client_lines.back(), "TOP 2 1\r\n");

    TestStateEnd();
    TestStateBegin();
    PrepareCaseAccount();
    ASSERT_TRUE(PlayTranscript("top_header_over_limit", &checked));
    EXPECT_TRUE(checked) << last_error;
    const MessageSlot *oversized = nullptr;
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].present && message_table[i].number == 1)
            oversized = &message_table[i];
    ASSERT_NE(oversized, nullptr);
    EXPECT_FALSE(oversized->fresh);
    EXPECT_STREQ(oversized->sender, "Big Header");
    EXPECT_STREQ(oversized->summary, "Subject: Too big");
}

}  // namespace

namespace {

class PipeliningFallback : public FreshState {};

// A server that offers PIPELINING but gets only the first command of each
// write: the pipelined check times out, and every later check of the run
// goes lock-step, one command a write, and succeeds.
TEST_F(PipeliningFallback, ChecksLockStepAfterAPipelinedSessionTimedOut)
{
    PrepareCaseAccount();
    int checked = 1;
    ASSERT_TRUE(PlayTranscript("pipelining_dropped", &checked));
    EXPECT_FALSE(checked);
    ASSERT_NE(last_error, nullptr);
    EXPECT_STREQ(last_error, TIMED_OUT);
    EXPECT_EQ(replay_server.client_writes[1], PIPELINED_LOGIN);
    EXPECT_FALSE(replay_server.dropped.empty());

    last_error = nullptr;
    ASSERT_TRUE(PlayTranscript("pipelining_dropped", &checked));
    EXPECT_TRUE(checked) << last_error;
    EXPECT_EQ(last_error, nullptr) << last_error;
    EXPECT_TRUE(replay_server.dropped.empty());
    EXPECT_EQ(replay_server.client_writes,
              std::vector<std::string>({"CAPA\r\n", LOGIN, "UIDL\r\n", "TOP 1 1\r\n", "TOP 2 1\r\n"}));
    // For the rest of the run, also after the good check.
    EXPECT_TRUE(server_capabilities[0].lock_step);
    int shown = 0;
    for (int i = 0; i < MAX_MESSAGES; i++)
        shown += message_table[i].present && !message_table[i].fresh;
    EXPECT_EQ(shown, 2);
}

}  // namespace
