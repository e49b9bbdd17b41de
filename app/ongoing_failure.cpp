#include <windows.h>

#include <stdio.h>

#include "app/ongoing_failure.h"
#include "core/state.h"
#include "mail/check_result.h"
#include "mail/check_retry.h"
#include "res/resource.h"

enum {
    // A failure is ongoing once it has lasted this long: the shortest
    // interval, after which the first failure text has been seen.
    ONGOING_AFTER_MS = 60 * 1000,
    KIND_TEXT_SIZE = 64
};

struct AccountFailure {
    int failing;
    UINT kind_text;             // string id of what went wrong
    char server[SERVER_SIZE];   // the server it went wrong with
    ULONGLONG started;          // GetTickCount64 at the first failed check
    SYSTEMTIME started_at;      // the local time then, for the user
    CheckRetry retry;
};

// The window thread's: the cycle notes each applied result here.
static AccountFailure failures[MAX_ACCOUNTS];
static int last_failed = -1;

static UINT KindText(const CheckResult *result)
{
    if (result->no_connection)
        return IDS_FAILURE_NO_CONNECTION;
    if (result->mailbox_busy)
        return IDS_FAILURE_MAILBOX_BUSY;
    return IDS_FAILURE_CHECK;
}

static CheckEnding EndingOf(const CheckResult *result)
{
    if (!result->failed)
        return CHECK_ENDED_GOOD;
    return result->no_connection || result->mailbox_busy ? CHECK_ENDED_UNREACHED : CHECK_ENDED_REFUSED;
}

unsigned NoteAccountOutcome(const CheckResult *result)
{
    if (result->account < 0 || result->account >= MAX_ACCOUNTS)
        return 0;
    AccountFailure *failure = &failures[result->account];
    const Account *account = &settings->accounts[result->account];
    const char *server = account->server;
    unsigned wait = SecondsToNextCheck(&failure->retry, EndingOf(result), account->interval_seconds);
    if (!result->failed) {
        failure->failing = 0;
        return wait;
    }
    UINT kind = KindText(result);
    // Another kind of failure, or one with another server, starts anew.
    if (!failure->failing || failure->kind_text != kind || lstrcmpA(failure->server, server) != 0) {
        failure->failing = 1;
        failure->kind_text = kind;
        CopyText(failure->server, sizeof failure->server, server);
        failure->started = GetTickCount64();
        GetLocalTime(&failure->started_at);
    }
    last_failed = result->account;
    return wait;
}

int DescribeOngoingFailure(const char *failure_text, char *tip, size_t tip_size, char *help,
                           size_t help_size)
{
    if (last_failed < 0)
        return 0;
    const AccountFailure *failure = &failures[last_failed];
    if (!failure->failing || GetTickCount64() - failure->started < ONGOING_AFTER_MS)
        return 0;
    char kind[KIND_TEXT_SIZE], format[TEXT_SIZE];
    if (!LoadStringA(instance, failure->kind_text, kind, sizeof kind) ||
        !LoadStringA(instance, IDS_FAILURE_SINCE, format, sizeof format))
        return 0;
    snprintf(tip, tip_size, format, failure->server, kind, (unsigned)failure->started_at.wHour,
             (unsigned)failure->started_at.wMinute);
    snprintf(help, help_size, "%s\n%s", tip, failure_text ? failure_text : "");
    return 1;
}

int OtherAccountFailing(int account)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        if (a != account && failures[a].failing && settings->accounts[a].active)
            return 1;
    return 0;
}

void ForgetFailures(void)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        failures[a] = AccountFailure();
    last_failed = -1;
}
