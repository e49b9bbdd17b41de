// The tray program started inside the test process, with real windows, the
// real tray icon and real sockets; each test gets a fresh start.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "gui/gui_driver.h"

class TrayProgram : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program in this process as WinMain does, with the settings
    // stored; close_first_run closes the first-run dialog that opens when no
    // account is active.
    void StartInThisProcess(bool close_first_run);
    // Ends it as the exit command does, keeping what it stored.
    static void StopInThisProcess();

    // An active account on the test run's Dovecot (or another server).
    void UseAccount(int index, const char *user, const char *server = nullptr,
                    const char *password = nullptr);
    // An active IMAP account in plain IMAP on server:port, due now and then
    // only after an hour: what it shows later comes from its kept connection.
    void UseImapAccountAt(int index, const char *user, const char *server, uint16_t port);
    // Serves the thread's pending messages but the program's own check
    // ticks: a test that counts seconds gives the ticks itself.
    static void PumpWithoutCheckTicks();
    // Serves the thread's messages until the cycle that runs has ended, for
    // a bounded while; whether it ended.
    static bool FinishCycle(DWORD limit_ms = 30000);
    // The left menu's items: command id and text, top to bottom.
    struct Item {
        UINT id;
        std::string text;
        UINT type;
        UINT state;
        HBITMAP checked;
        HBITMAP bitmap;  // the item's own picture (hbmpItem)
    };
    static std::vector<Item> LeftMenuItems();
    // The open notices of this process.
    static std::vector<HWND> Notices();

    std::string dovecot_address;
};

// Down keys that move from the top of the menu to the item: separators are
// passed over by the menu's own keyboard handling. -1 when it is absent.
int DownPresses(HMENU menu, UINT command);
