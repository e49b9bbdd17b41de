// Tells when the program's tray icon changes: the benchmark's probe of how
// soon delivered mail shows, never a test.
//
//   quorvel_push_probe --setup pop3|imap INTERVAL_SECONDS SERVER USER [SERVER USER]...
//       stores one account per SERVER USER pair (password "pw-" USER) with
//       the program's own settings store, all of the one protocol
//   quorvel_push_probe --watch
//       starts the program in this process as WinMain does, with the stored
//       settings, and serves its messages as WinMain's loop does; after each
//       message served, a change of the icon's picture or tooltip is printed
//       at once as
//           icon NAME unix_us=MICROSECONDS shell=0|1 tip=TEXT
//       (the wall clock, which the bench's own clock shares; shell: whether
//       the shell holds the icon). Ends the program as the exit command does
//       once standard input closes.
//
// The change is read from what the program gave the shell with its last
// Shell_NotifyIcon call, right after the message that made the call: the
// shell's own icon cannot be read from another process without hovering
// over it, and the hover's delay would swamp what is measured.
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/frame.h"
#include "core/state.h"
#include "gui/tray_presence.h"
#include "tools/probe_accounts.h"
#include "tray/tray_icon.h"

static int Usage(void)
{
    fprintf(stderr, "usage: quorvel_push_probe --setup pop3|imap INTERVAL_SECONDS SERVER USER [SERVER USER]...\n"
                    "       quorvel_push_probe --watch\n");
    return 2;
}

typedef void(WINAPI *PreciseTimeCall)(FILETIME *);

// Microseconds since 1970, as the Linux side's wall clock counts them.
static long long UnixMicroseconds(PreciseTimeCall precise)
{
    FILETIME now;
    if (precise)
        precise(&now);
    else
        GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value;
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    return (long long)((value.QuadPart - 116444736000000000ULL) / 10);
}

// Sets the event once standard input has nothing more.
static DWORD WINAPI AwaitInputEnd(void *event)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD got = 0;
    while (input != INVALID_HANDLE_VALUE && ReadFile(input, buffer, sizeof buffer, &got, 0) && got > 0) {
    }
    SetEvent((HANDLE)event);
    return 0;
}

static int Watch(void)
{
    PreciseTimeCall precise =
        (PreciseTimeCall)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime");
    HANDLE input_ended = CreateEventA(0, TRUE, FALSE, 0);
    if (!input_ended)
        return 1;
    HANDLE reader = CreateThread(0, 0, AwaitInputEnd, input_ended, 0, 0);
    if (!reader)
        return 1;
    HINSTANCE module = GetModuleHandleA(0);
    if (!RegisterMainClass(module) || !CreateMainWindow(module, SW_SHOWNORMAL))
        return 1;
    Initialize();
    if (!settings)
        return 1;

    const char *last_name = 0;
    char last_tip[TRAY_TIP_LIMIT + 1] = "";
    int quit = 0;
    while (!quit) {
        DWORD woke = MsgWaitForMultipleObjectsEx(1, &input_ended, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0)
            break;
        MSG message;
        while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = 1;
                break;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
            const char *name = TrayIconName();
            const char *tip = TrayIconTip();
            if (name && (name != last_name || strcmp(tip, last_tip) != 0)) {
                long long at = UnixMicroseconds(precise);
                last_name = name;
                CopyText(last_tip, sizeof last_tip, tip);
                if (IS_INTRESOURCE(name))
                    printf("icon #%u", (unsigned)(ULONG_PTR)name);
                else
                    printf("icon %s", name);
                printf(" unix_us=%lld shell=%d tip=%s\n", at, TrayIconExists(message_window) ? 1 : 0, last_tip);
                fflush(stdout);
            }
        }
    }
    if (settings)
        Shutdown();
    CloseHandle(reader);
    CloseHandle(input_ended);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--watch") == 0)
        return Watch();
    if (argc >= 6 && strcmp(argv[1], "--setup") == 0 && (argc - 4) % 2 == 0 && (argc - 4) / 2 <= MAX_ACCOUNTS) {
        int32_t protocol;
        if (strcmp(argv[2], "pop3") == 0)
            protocol = PROTOCOL_POP3;
        else if (strcmp(argv[2], "imap") == 0)
            protocol = PROTOCOL_IMAP;
        else
            return Usage();
        return StoreProbeAccounts(protocol, (unsigned)atoi(argv[3]), (argc - 4) / 2, argv + 4) ? 0 : 1;
    }
    return Usage();
}
