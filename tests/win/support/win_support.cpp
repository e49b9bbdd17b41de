#include <windows.h>

#include <gtest/gtest.h>

#include "unit/test_state.h"

void TestStateBegin(void)
{
    instance = GetModuleHandleA(0);
    ASSERT_TRUE(AllocateState());
    last_error = 0;
    no_connection = 0;
    new_visible_count = 0;
    check_busy = 0;
}

void TestStateEnd(void)
{
    FreeState();
}
