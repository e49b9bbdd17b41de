// Times when each account's mail is shown in a cycle of several accounts:
// the benchmark's probe, never a test.
//
//   quorvel_cycle_probe SECONDS SERVER USER [SERVER USER]...
//       stores one account per SERVER USER pair (password "pw-" USER) with
//       the program's own settings store, starts the program in this process
//       as WinMain does and serves its messages; prints, for each account,
//       the seconds from the cycle's start until its first message item was
//       in the tray's menu, and when the cycle ended; then ends the program
//       as the exit command does. Gives up after SECONDS.
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "app/frame.h"
#include "core/state.h"
#include "tools/probe_accounts.h"

static int AccountShown(int account)
{
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].account == account && message_table[i].present &&
            message_table[i].menu_id >= FIRST_MESSAGE_COMMAND)
            return 1;
    return 0;
}

static double Seconds(const LARGE_INTEGER &from, const LARGE_INTEGER &frequency)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)(now.QuadPart - from.QuadPart) / frequency.QuadPart;
}

int main(int argc, char **argv)
{
    int count = (argc - 2) / 2;
    if (argc < 4 || (argc - 2) % 2 != 0 || count > MAX_ACCOUNTS) {
        fprintf(stderr, "usage: quorvel_cycle_probe SECONDS SERVER USER [SERVER USER]...\n");
        return 2;
    }
    double limit = atof(argv[1]);
    if (!StoreProbeAccounts(PROTOCOL_POP3, 3600, count, argv + 2))
        return 1;
    HINSTANCE module = GetModuleHandleA(0);
    if (!RegisterMainClass(module) || !CreateMainWindow(module, SW_SHOWNORMAL))
        return 1;
    Initialize();
    if (!settings)
        return 1;

    LARGE_INTEGER frequency, began, started;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&began);
    double shown[MAX_ACCOUNTS] = {-1, -1, -1, -1, -1};
    double ended = -1;
    int cycle_seen = 0, quit = 0;
    while (!quit && Seconds(began, frequency) < limit) {
        MsgWaitForMultipleObjects(0, 0, FALSE, 5, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                quit = 1;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (!cycle_seen && check_busy) {
            cycle_seen = 1;
            QueryPerformanceCounter(&started);
        }
        if (!cycle_seen)
            continue;
        for (int a = 0; a < count; a++)
            if (shown[a] < 0 && AccountShown(a))
                shown[a] = Seconds(started, frequency);
        if (ended < 0 && !check_busy) {
            ended = Seconds(started, frequency);
            break;
        }
    }
    for (int a = 0; a < count; a++)
        printf("account %d %s %s shown_s=%.2f\n", a + 1, argv[2 + 2 * a], argv[3 + 2 * a], shown[a]);
    printf("cycle_end_s=%.2f\n", ended);
    fflush(stdout);
    if (settings)
        Shutdown();
    return ended >= 0 ? 0 : 1;
}
