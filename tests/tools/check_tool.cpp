// Checks one account from the command line with the program's own engine,
// and prints what the slots hold afterwards and how long each check took.
//
//   quorvel_check --server ADDRESS [--port N] --user NAME [--checks N]
//
// The password comes from the environment (QUORVEL_CHECK_PASSWORD), never
// from the command line, so it does not show in process lists.
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/state.h"
#include "mail/winsock.h"

static int Usage(void)
{
    fprintf(stderr, "usage: quorvel_check --server ADDRESS [--port N] --user NAME [--checks N]\n"
                    "       the password is read from QUORVEL_CHECK_PASSWORD\n");
    return 2;
}

int main(int argc, char **argv)
{
    const char *server = 0;
    const char *user = 0;
    int checks = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--server") == 0)
            server = argv[i + 1];
        else if (strcmp(argv[i], "--user") == 0)
            user = argv[i + 1];
        else if (strcmp(argv[i], "--port") == 0)
            pop3_port = (uint16_t)atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--checks") == 0)
            checks = atoi(argv[i + 1]);
        else
            return Usage();
    }
    if (!server || !user || checks < 1)
        return Usage();

    instance = GetModuleHandleA(0);
    StartWinsock();
    if (!AllocateState())
        return 1;
    Account *account = &app->accounts[0];
    CopyText(account->server, sizeof account->server, server);
    CopyText(account->user, sizeof account->user, user);
    const char *password = getenv("QUORVEL_CHECK_PASSWORD");
    CopyText(account->password, sizeof account->password, password ? password : "");
    account->active = 1;
    account->interval_seconds = DEFAULT_INTERVAL_SECONDS;

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    int failed = 0;
    for (int check = 1; check <= checks; check++) {
        last_error = 0;
        no_connection = 0;
        new_visible_count = 0;
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        CheckAccount(0);
        QueryPerformanceCounter(&after);
        long long us = (after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart;
        printf("check %d us=%lld new_visible=%u%s%s\n", check, us, (unsigned)new_visible_count,
               last_error ? " failed: " : "", last_error ? last_error : "");
        if (last_error)
            failed = 1;
    }
    for (int i = 0; i < MAX_MESSAGES; i++) {
        const MessageSlot *slot = &message_table[i];
        if (!slot->present)
            continue;
        char summary[SUMMARY_SIZE];
        CopyText(summary, sizeof summary, slot->summary);
        for (char *c = summary; *c; c++)
            if (*c == '\n')
                *c = '|';
        printf("slot %d #%u %s%s | %s | %s\n", i, (unsigned)slot->number,
               slot->visible ? "" : "(hidden) ", slot->sender, summary, slot->uidl);
    }
    FreeState();
    WSACleanup();
    return failed;
}
