#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cases/case_check.h"
#include "mail/pop_dialogue.h"
#include "mail/pop_exchange.h"
#include "native/transcript.h"
#include "unit/test_state.h"

namespace {

class Replay : public FreshState, public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(Replay, TranscriptGivesItsOutcome)
{
    const TranscriptCase &c = GetParam();
    std::vector<TranscriptStep> steps;
    std::string why;
    ASSERT_TRUE(LoadTranscript(std::string(QUORVEL_TRANSCRIPTS) + "/" + c.name + ".pop", &steps, &why))
        << why;
    PrepareCaseAccount();
    ReplayBegin(steps);
    PopConnection connection;
    PopConnectionBegin(&connection, 0);
    RunAccountDialogue(&connection, 0);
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

    std::vector<TranscriptStep> steps;
    std::string why;
    ASSERT_TRUE(LoadTranscript(std::string(QUORVEL_TRANSCRIPTS) + "/" + GetParam() + ".pop", &steps, &why))
        << why;
    ReplayBegin(steps);
    PopConnection connection;
    PopConnectionBegin(&connection, 0);
    RunAccountDialogue(&connection, 0);
    ASSERT_NE(last_error, nullptr);
    EXPECT_EQ(memcmp(before.data(), message_table, sizeof(MessageSlot) * MAX_MESSAGES), 0);
    EXPECT_FALSE(app->accounts[0].has_new_mail);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, FailedList,
                         ::testing::Values("silence_in_uidl", "close_in_uidl", "trickle_forever",
                                           "uidl_no_id", "uidl_number_zero", "uidl_number_huge",
                                           "reply_uidl_err"));

}  // namespace
