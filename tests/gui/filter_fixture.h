// The state blocks and a hidden message window, without the rest of the
// start-up: the filter dialogs need nothing more, and their tests need no
// mail server.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/state.h"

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

    // Serves the thread's messages for a while, as the message loop would.
    static void Pump(DWORD milliseconds)
    {
        DWORD start = GetTickCount();
        do {
            MSG message;
            while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            Sleep(5);
        } while (GetTickCount() - start < milliseconds);
    }
};
