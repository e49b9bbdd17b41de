#include <gtest/gtest.h>

#include "core/state.h"

namespace {

// The variables as the program starts with them, read before any test runs.
struct Values {
    int32_t suspended, check_busy, menu_open, click_active, menu_dirty, hover_slot;
    const char *last_error;
    int32_t no_connection, mailbox_busy;
    uint32_t new_visible_count;
    int32_t tick_count;
    uint32_t cycle_end_time;
    uint16_t pop3_port, pop3_tls_port;
    uint32_t receive_timeout_ms, reply_time_limit_ms, token_timeout_ms, sign_in_wait_ms;
};

Values Now()
{
    return {suspended,      check_busy,     menu_open,          click_active,
            menu_dirty,     hover_slot,     last_error,     no_connection,      mailbox_busy,
            new_visible_count,
            tick_count,     cycle_end_time,     pop3_port,
            pop3_tls_port,  receive_timeout_ms, reply_time_limit_ms, token_timeout_ms,
            sign_in_wait_ms};
}

// This relies on the variables having constant initial values: one set by code in another source
// file might not have its value yet when this copy is made.
const Values at_start = Now();

TEST(ProgramVariables, ResetGivesTheValuesTheProgramStartsWith)
{
    EXPECT_EQ(at_start.hover_slot, NO_SLOT);
    EXPECT_EQ(at_start.pop3_port, POP3_PORT);

    suspended = check_busy = menu_open = click_active = menu_dirty = 7;
    hover_slot = 3;
    last_error = "failed";
    no_connection = mailbox_busy = tick_count = 1;
    new_visible_count = cycle_end_time = 5;
    pop3_port = pop3_tls_port = 2110;
    receive_timeout_ms = reply_time_limit_ms = token_timeout_ms = sign_in_wait_ms = 10;

    ResetProgramVariables();
    Values now = Now();
    EXPECT_EQ(now.suspended, at_start.suspended);
    EXPECT_EQ(now.check_busy, at_start.check_busy);
    EXPECT_EQ(now.menu_open, at_start.menu_open);
    EXPECT_EQ(now.click_active, at_start.click_active);
    EXPECT_EQ(now.menu_dirty, at_start.menu_dirty);
    EXPECT_EQ(now.hover_slot, at_start.hover_slot);
    EXPECT_EQ(now.last_error, at_start.last_error);
    EXPECT_EQ(now.no_connection, at_start.no_connection);
    EXPECT_EQ(now.mailbox_busy, at_start.mailbox_busy);
    EXPECT_EQ(now.new_visible_count, at_start.new_visible_count);
    EXPECT_EQ(now.tick_count, at_start.tick_count);
    EXPECT_EQ(now.cycle_end_time, at_start.cycle_end_time);
    EXPECT_EQ(now.pop3_port, at_start.pop3_port);
    EXPECT_EQ(now.pop3_tls_port, at_start.pop3_tls_port);
    EXPECT_EQ(now.receive_timeout_ms, at_start.receive_timeout_ms);
    EXPECT_EQ(now.reply_time_limit_ms, at_start.reply_time_limit_ms);
    EXPECT_EQ(now.token_timeout_ms, at_start.token_timeout_ms);
    EXPECT_EQ(now.sign_in_wait_ms, at_start.sign_in_wait_ms);
}

}  // namespace
