#include "app/reconnect_pause.h"

#include "core/state.h"
#include "mail/check_result.h"

// Each account's pause while it is reconnected; 0 when it is not.
static unsigned pause_seconds[MAX_ACCOUNTS];

unsigned NoteReconnect(const CheckResult *result, int dropped, unsigned retry_seconds)
{
    if (result->account < 0 || result->account >= MAX_ACCOUNTS)
        return retry_seconds;
    unsigned *pause = &pause_seconds[result->account];
    int unreached = result->failed && (result->no_connection || result->mailbox_busy);
    if (dropped)
        *pause = FIRST_RECONNECT_SECONDS;
    else if (*pause && unreached)
        *pause *= 2;
    else
        *pause = 0;
    if (*pause == 0)
        return retry_seconds;
    unsigned interval = settings->accounts[result->account].interval_seconds;
    if (*pause > interval)
        *pause = interval;
    return *pause;
}
