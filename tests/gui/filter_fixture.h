// The state blocks and a hidden message window, without the rest of the
// start-up: the filter dialogs need nothing more, and their tests need no
// mail server.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/state.h"
#include "gui/gui_driver.h"

class FilterState : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        instance = GetModuleHandleA(0);
        ASSERT_TRUE(AllocateState());
        message_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, 0, 0, instance, 0);
        ASSERT_NE(message_window, nullptr);
    }

    void TearDown() override
    {
        DestroyWindow(message_window);
        message_window = nullptr;
        FreeState();
        ResetProgramVariables();
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
    }
};
