// When an account is checked again after a check: a server that could not
// be reached or was busy is tried again after 1, 2, 4, 8 ... minutes, never
// later than the account's interval; a good check, and a failure that
// another try would only repeat (a wrong password, a sign-in to renew,
// a server that answers wrongly), wait the whole interval. Trying a
// refused login sooner only gets an account locked.
#pragma once

#include <stdint.h>

enum CheckEnding {
    CHECK_ENDED_GOOD = 0,
    CHECK_ENDED_UNREACHED = 1,   // no connection, or the mailbox was busy
    CHECK_ENDED_REFUSED = 2      // any other failure
};

enum { FIRST_RETRY_SECONDS = 60 };

// An account's tries since its last check that was not unreached.
struct CheckRetry {
    uint32_t unreached;   // checks in a row that did not reach the server
};

// Takes in how a check ended; the seconds until the account's next check,
// at most interval_seconds.
uint32_t SecondsToNextCheck(CheckRetry *retry, CheckEnding ending, uint32_t interval_seconds);
