/*
 * Sets up and frees the program's global state around a test.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "unit/test_state.h"

void TestStateBegin(void)
{
    instance = GetModuleHandleA(0);
    ResetProgramVariables();
    ASSERT_TRUE(AllocateState());
}

void TestStateEnd(void)
{
    FreeState();
}
