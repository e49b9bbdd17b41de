// Measures how long the running program's window thread goes without
// answering: the benchmark's probe, never a test.
//
//   quorvel_gap_probe --setup SERVER USER [INTERVAL_SECONDS]
//       writes the settings of one account (password from
//       QUORVEL_CHECK_PASSWORD) with the program's own settings store
//   quorvel_gap_probe --probe SECONDS
//       sends WM_NULL to the program's main window every 5 ms for SECONDS,
//       each with SendMessageTimeout, and prints the longest wait for an
//       answer and the longest time between two answers; counted from the
//       first answer, which comes once the program's message loop runs
//   quorvel_gap_probe --close
//       closes the program as the tests do, by its main window
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/settings.h"
#include "core/state.h"

static int Setup(const char *server, const char *user, unsigned interval)
{
    instance = GetModuleHandleA(0);
    if (!AllocateState())
        return 1;
    RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
    Account *account = &settings->accounts[0];
    CopyText(account->server, sizeof account->server, server);
    CopyText(account->user, sizeof account->user, user);
    const char *password = getenv("QUORVEL_CHECK_PASSWORD");
    CopyText(account->password, sizeof account->password, password ? password : "");
    account->interval_seconds = interval;
    SaveSettings();
    FreeState();
    return 0;
}

static int Probe(double seconds)
{
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    HWND main = 0;
    double longest_wait = 0, longest_gap = 0, last_answer = -1;
    unsigned probes = 0, unanswered = 0;
    for (;;) {
        QueryPerformanceCounter(&now);
        double t = (double)(now.QuadPart - start.QuadPart) / frequency.QuadPart;
        if (t >= seconds)
            break;
        if (!main)
            main = FindWindowA("Quorvel", "Quorvel");
        if (main) {
            DWORD_PTR answer;
            LRESULT answered = SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer);
            QueryPerformanceCounter(&now);
            double after = (double)(now.QuadPart - start.QuadPart) / frequency.QuadPart;
            probes++;
            if (!answered) {
                unanswered++;
                main = 0;
            } else if (last_answer < 0) {
                last_answer = after;
            } else {
                if (after - t > longest_wait)
                    longest_wait = after - t;
                if (after - last_answer > longest_gap)
                    longest_gap = after - last_answer;
                last_answer = after;
            }
        }
        Sleep(5);
    }
    printf("probes=%u unanswered=%u longest_wait_ms=%.1f longest_gap_ms=%.1f\n", probes, unanswered,
           longest_wait * 1000, longest_gap * 1000);
    return probes > 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc >= 4 && strcmp(argv[1], "--setup") == 0)
        return Setup(argv[2], argv[3], argc >= 5 ? (unsigned)atoi(argv[4]) : 3600);
    if (argc == 2 && strcmp(argv[1], "--close") == 0) {
        HWND main = FindWindowA("Quorvel", "Quorvel");
        return main && PostMessageA(main, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "--probe") == 0)
        return Probe(atof(argv[2]));
    fprintf(stderr, "usage: quorvel_gap_probe --setup SERVER USER [INTERVAL] | --probe SECONDS | --close\n");
    return 2;
}
