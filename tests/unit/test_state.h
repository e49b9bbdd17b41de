// The program's blocks for one test: obtained fresh and zero-filled by
// TestStateBegin, released by TestStateEnd.
#pragma once

#include <gtest/gtest.h>

#include "core/state.h"

void TestStateBegin(void);
void TestStateEnd(void);

// A fixture that gives every test of a suite fresh blocks.
class FreshState : public ::testing::Test {
protected:
    void SetUp() override { TestStateBegin(); }
    void TearDown() override { TestStateEnd(); }
};
