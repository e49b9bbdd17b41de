#include "app/reconnect_pause.h"

#include "core/state.h"
#include "mail/check_result.h"

struct Reconnect {
    unsigned pause_seconds;        // the pause while reconnecting; 0 when not
    unsigned last_drop_seconds;    // the pause the last drop began with
    int32_t connected;             // a kept connection is open
    uint64_t connected_ms;         // since when
};

// The window thread's: the cycle notes each applied result here.
static Reconnect reconnects[MAX_ACCOUNTS];

unsigned NoteReconnect(const CheckResult *result, int dropped, unsigned retry_seconds, uint64_t now_ms)
{
    if (result->account < 0 || result->account >= MAX_ACCOUNTS)
        return retry_seconds;
    Reconnect *reconnect = &reconnects[result->account];
    unsigned *pause = &reconnect->pause_seconds;
    int unreached = result->failed && (result->no_connection || result->mailbox_busy);
    if (dropped) {
        int short_lived = reconnect->connected && reconnect->last_drop_seconds &&
                          now_ms - reconnect->connected_ms < STEADY_CONNECTION_SECONDS * 1000ull;
        *pause = short_lived ? reconnect->last_drop_seconds * 2 : FIRST_RECONNECT_SECONDS;
        reconnect->connected = 0;
    } else if (*pause && unreached) {
        *pause *= 2;
    } else {
        *pause = 0;
        if (result->connection_kept && !reconnect->connected) {
            reconnect->connected = 1;
            reconnect->connected_ms = now_ms;
        }
    }
    unsigned interval = settings->accounts[result->account].interval_seconds;
    if (*pause > interval)
        *pause = interval;
    if (dropped)
        reconnect->last_drop_seconds = *pause;
    if (*pause == 0)
        return retry_seconds;
    return *pause;
}

void NoteLoggedOut(int account)
{
    if (account >= 0 && account < MAX_ACCOUNTS)
        reconnects[account].connected = 0;
}

void ForgetReconnects(void)
{
    for (Reconnect &reconnect : reconnects)
        reconnect = Reconnect();
}
