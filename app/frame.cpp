#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include "app/account_setup.h"
#include "config/account_dialog.h"
#include "config/account_import.h"
#include "config/seen_store.h"
#include "config/settings.h"
#include "config/token_endpoint.h"
#include "app/check_cycle.h"
#include "app/check_worker.h"
#include "app/frame.h"
#include "app/network_watch.h"
#include "app/ongoing_failure.h"
#include "app/reconnect_pause.h"
#include "app/session_events.h"
#include "tray/click_time.h"
#include "tray/mail_text_font.h"
#include "core/state.h"
#include "mail/winsock.h"
#include "res/resource.h"
#include "tray/menu_names.h"
#include "tray/menu_tip.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"

static const char MAIN_CLASS[] = "Quorvel";

// Whether the start-up initialised COM on this thread, for the end to undo.
static int com_started;

ATOM RegisterMainClass(HINSTANCE module)
{
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = MainWndProc;
    window_class.hInstance = module;
    window_class.hIcon = LoadIconA(module, IDI_IDLE);
    window_class.hCursor = LoadCursorA(0, (LPCSTR)IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    window_class.lpszClassName = MAIN_CLASS;
    return RegisterClassA(&window_class);
}

int CreateMainWindow(HINSTANCE module, int)
{
    instance = module;
    main_window = CreateWindowExA(0, MAIN_CLASS, "Quorvel", WS_POPUP,
                                  GetSystemMetrics(SM_CXSCREEN) + 99, 100, 50, 50, 0, 0, module, 0);
    if (!main_window)
        return 0;
    ShowWindow(main_window, SW_HIDE);
    return 1;
}

void Initialize(void)
{
    // The shell may hand a start (the mail program, a web page) to
    // extensions that are COM objects of this thread's apartment.
    com_started = SUCCEEDED(CoInitializeEx(0, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    ResetProgramVariables();
    // Clicks are compared with the end of the last cycle that held the
    // thread. None has run: every message the thread takes from now on, in
    // a first-run dialog too, is after it.
    cycle_end_time = GetTickCount();
    if (!StartWinsock()) {
        MessageBoxA(message_window, "UNABLE TO RUN WINSOCK 1.1 OR LATER!", "Quorvel",
                    MB_OK | MB_ICONINFORMATION);
        PostQuitMessage(0);
    }
    if (!AllocateState()) {
        PostQuitMessage(0);
        return;
    }
    // Without it, checks run on this thread as they always could.
    StartCheckWorker();
    // Wide: the ANSI form turns characters outside the code page into '?',
    // and a run entry made from it would name no file.
    DWORD length = GetModuleFileNameW(instance, program_path, MODULE_PATH_SIZE);
    program_path[length < MODULE_PATH_SIZE ? length : 0] = L'\0';
    info_brush = GetSysColorBrush(COLOR_INFOBK);
    LoadTrayMenus();
    CreateMailTextFont();
    message_window = CreateDialogParamA(instance, IDD_MESSAGE, main_window, MessageWndProc, 0);
    UseMailTextFont(GetDlgItem(message_window, IDC_MESSAGE_TEXT));
    MeasureTip();
    HideTip();
    WatchSession();
    StartNetworkWatch();

    int any_active = LoadSettings();
    if (!settings->installed)
        SaveSettings();
    LoadSeenMessages();
    if (!any_active) {
        // No usable account: offer the mail software's accounts for set-up.
        // Cancel ends the program before the tray icon is ever shown.
        ImportAccounts();
        settings->installed = 0;
        INT_PTR ended = OpenAccountSetup();
        // The dialog also ends when the main window is destroyed under it
        // (logoff, or a WM_CLOSE from outside): Shutdown has already run.
        if (!settings)
            return;
        if (ended == -1) {
            Shutdown();
            return;
        }
    }

    // Before the icon exists, so that the first click on it meets a mark
    // within the limit, however long a first-run dialog was open.
    cycle_end_time = CatchUpCycleEnd(cycle_end_time, GetTickCount());
    SetTrayIcon(1, IDI_IDLE, "");
    LoadStringA(instance, IDS_SLEEPING_HELP, tray_model->status_help, sizeof tray_model->status_help - 1);
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (settings->accounts[a].active)
            tray_model->account_runtime[a].elapsed_seconds = settings->accounts[a].interval_seconds;
    SetTimer(message_window, CHECK_TIMER_ID, CHECK_TIMER_PERIOD_MS, 0);
}

void Shutdown(void)
{
    // Nothing may tick against the state once it is released.
    KillTimer(message_window, CHECK_TIMER_ID);
    if (settings)
        SaveSeenMessages();
    // A worker still in a check (a connect that hangs) would use the blocks
    // after their release; the process's end takes them with it then.
    int worker_ended = StopCheckWorker();
    RemoveTrayIcon();
    StopWatchingSession();
    StopNetworkWatch();
    ForgetFailures();
    ForgetReconnects();
    EndDialog(message_window, 0);
    DeleteMailTextFont();
    // The worker's renewal may still be using the WinHTTP session.
    if (worker_ended)
        CloseTokenSession();
    if (worker_ended)
        FreeState();
    else
        settings = 0, tray_model = 0;
    WSACleanup();
    EndMenuNames();
    if (com_started)
        CoUninitialize();
    com_started = 0;
    PostQuitMessage(0);
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY) {
        Shutdown();
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_POWERBROADCAST) {
        if (wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_APMRESUMESUSPEND)
            OnResume();
        return TRUE;
    }
    LRESULT result;
    if (OnSessionEndMessage(message, wparam, lparam, &result))
        return result;
    return DefWindowProcA(window, message, wparam, lparam);
}
