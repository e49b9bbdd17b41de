#include "gui/tray_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include "config/settings.h"
#include "app/check_cycle.h"
#include "app/frame.h"
#include "tray/alerts.h"
#include "win/support/servers.h"

// The tests start without an active account, so start-up opens the
// first-run account dialog; closing it by its title bar lets the program run
// on in the tray as it would without an account.
static VOID CALLBACK CloseFirstRunDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (settings && account_dialog && IsWindow(account_dialog)) {
        KillTimer(0, timer);
        PostMessageA(account_dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
}

void TrayProgram::SetUp()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
    RegisterMainClass(GetModuleHandleA(0));  // fails harmlessly when an earlier test registered it
    StartInThisProcess(true);
    if (HasFatalFailure())
        return;
    dovecot_address = RequiredEnvironment("QUORVEL_DOVECOT_ADDRESS");
}

void TrayProgram::TearDown()
{
    StopInThisProcess();
    ResetProgramVariables();
    RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
}

void TrayProgram::StartInThisProcess(bool close_first_run)
{
    ASSERT_TRUE(CreateMainWindow(GetModuleHandleA(0), SW_SHOWNORMAL));
    UINT_PTR closer = close_first_run ? SetTimer(0, 0, 10, CloseFirstRunDialog) : 0;
    Initialize();
    if (closer)
        KillTimer(0, closer);
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(message_window, nullptr);
    pop3_port = (uint16_t)atoi(RequiredEnvironment("QUORVEL_DOVECOT_PORT").c_str());
    receive_timeout_ms = 10000;
}

void TrayProgram::StopInThisProcess()
{
    for (HWND notice : Notices())
        DestroyWindow(notice);
    if (settings && tray_model->light_on)
        StopKeyboardLight();
    if (settings)
        Shutdown();
    // The quit message that Shutdown posted ends no loop here.
    PumpPending();
    SetWindowLongPtrA(main_window, GWLP_WNDPROC, (LONG_PTR)DefWindowProcA);
    DestroyWindow(main_window);
    main_window = message_window = nullptr;
}

void TrayProgram::UseAccount(int index, const char *user, const char *server, const char *password)
{
    Account *account = &settings->accounts[index];
    account->active = 1;
    account->interval_seconds = 60;
    tray_model->account_runtime[index].elapsed_seconds = 60;
    CopyText(account->server, sizeof account->server, server ? server : dovecot_address.c_str());
    CopyText(account->user, sizeof account->user, user);
    if (password)
        CopyText(account->password, sizeof account->password, password);
    else
        snprintf(account->password, sizeof account->password, "pw-%s", user);
}

void TrayProgram::UseImapAccountAt(int index, const char *user, const char *server, uint16_t port)
{
    UseAccount(index, user, server);
    imap_port = port;
    settings->accounts[index].protocol = PROTOCOL_IMAP;
    settings->accounts[index].security = SECURITY_NONE;
    settings->accounts[index].interval_seconds = 3600;
    tray_model->account_runtime[index].elapsed_seconds = 3600;
}

void TrayProgram::PumpWithoutCheckTicks()
{
    MSG message;
    while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
        // A check tick is taken off the queue and dropped, while other timers, such as a test's
        // menu driver, still run. A menu opened by a dispatched message pumps its own messages,
        // which this filter does not see.
        if (message.message == WM_TIMER && message.hwnd == message_window &&
            message.wParam == CHECK_TIMER_ID)
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

bool TrayProgram::FinishCycle(DWORD limit_ms)
{
    DWORD start = GetTickCount();
    while (check_busy && GetTickCount() - start < limit_ms) {
        // Waking after at most 20 ms lets check_busy and the limit be read again even when no
        // message arrives.
        MsgWaitForMultipleObjects(0, 0, FALSE, 20, QS_ALLINPUT);
        PumpWithoutCheckTicks();
    }
    return !check_busy;
}

std::vector<TrayProgram::Item> TrayProgram::LeftMenuItems()
{
    std::vector<Item> items;
    int count = GetMenuItemCount(left_menu);
    for (int position = 0; position < count; position++) {
        char text[256] = "";
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_CHECKMARKS | MIIM_STRING | MIIM_BITMAP;
        info.dwTypeData = text;
        info.cch = sizeof text;
        GetMenuItemInfoA(left_menu, (UINT)position, TRUE, &info);
        items.push_back({info.wID, text, info.fType, info.fState, info.hbmpChecked, info.hbmpItem});
    }
    return items;
}

int DownPresses(HMENU menu, UINT command)
{
    int presses = 0;
    for (int position = 0; position < GetMenuItemCount(menu); position++) {
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE;
        GetMenuItemInfoA(menu, (UINT)position, TRUE, &info);
        if (info.fType & MFT_SEPARATOR)
            continue;
        presses++;
        if (info.wID == command)
            return presses;
    }
    return -1;
}

std::vector<HWND> TrayProgram::Notices()
{
    return FindWindows(GetCurrentProcessId(), nullptr, "Quorvel Message", ANY_WINDOW);
}
