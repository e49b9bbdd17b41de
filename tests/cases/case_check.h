// Checks what a check left in the state against a transcript case.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include "cases/transcript_cases.h"
#include "core/state.h"

inline void PrepareCaseAccount(void)
{
    Account *account = &settings->accounts[0];
    account->active = 1;
    account->interval_seconds = DEFAULT_INTERVAL_SECONDS;
    CopyText(account->server, sizeof account->server, CASE_SERVER);
    CopyText(account->user, sizeof account->user, CASE_USER);
    CopyText(account->password, sizeof account->password, CASE_PASSWORD);
    receive_timeout_ms = CASE_RECEIVE_TIMEOUT_MS;
    reply_time_limit_ms = CASE_REPLY_TIME_LIMIT_MS;
    top_batch_commands = CASE_TOP_BATCH;
    check_time_limit_ms = CASE_CHECK_TIME_LIMIT_MS;
    mailbox_busy = 0;
}

inline void ExpectCaseOutcome(const TranscriptCase &c)
{
    SCOPED_TRACE(c.name);
    if (c.error) {
        // A null last_error leaves the function here, so the text comparison and the slot checks
        // below are skipped.
        ASSERT_NE(last_error, nullptr);
        EXPECT_STREQ(last_error, c.error);
    } else {
        EXPECT_EQ(last_error, nullptr) << last_error;
    }
    // Only a login answered "not now" counts as a busy mailbox.
    EXPECT_EQ(mailbox_busy != 0, c.error != nullptr && strcmp(c.error, BUSY) == 0);
    int tracked = 0;
    const MessageSlot *probe = nullptr;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot &slot = message_table[i];
        if (slot.present && slot.account == 0) {
            tracked++;
            if (slot.number == c.probe_number)
                probe = &slot;
        }
    }
    EXPECT_EQ(tracked, c.tracked);
    // Cases with probe number 0 may have a null probe_sender, which is read only inside this
    // branch.
    if (c.probe_number) {
        ASSERT_NE(probe, nullptr) << "message " << c.probe_number << " is not tracked";
        EXPECT_STREQ(probe->sender, c.probe_sender);
        if (c.probe_summary)
            EXPECT_STREQ(probe->summary, c.probe_summary);
        // A message stays fresh when the check failed before its header was taken: close_in_top
        // expects message 1 with an empty sender and fresh set, pipelined_split expects message 3
        // with a sender and fresh clear.
        EXPECT_EQ(probe->fresh != 0, c.probe_sender[0] == '\0' && c.error != nullptr);
    }
}
