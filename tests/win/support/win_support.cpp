#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include "unit/test_state.h"

void TestStateBegin(void)
{
    instance = GetModuleHandleA(0);
    ASSERT_TRUE(AllocateState());
    last_error = 0;
    no_connection = 0;
    new_visible_count = 0;
    check_busy = 0;
    memset(server_capabilities, 0, sizeof server_capabilities);
    top_batch_commands = TOP_BATCH_COMMANDS;
    check_time_limit_ms = 240000;
}

void TestStateEnd(void)
{
    FreeState();
}
