#include "mail/check_retry.h"

uint32_t SecondsToNextCheck(CheckRetry *retry, CheckEnding ending, uint32_t interval_seconds)
{
    if (ending != CHECK_ENDED_UNREACHED) {
        retry->unreached = 0;
        return interval_seconds;
    }
    // Past the doubling that reaches any interval the count need not grow.
    if (retry->unreached < 31)
        retry->unreached++;
    uint64_t wait = (uint64_t)FIRST_RETRY_SECONDS << (retry->unreached - 1);
    return wait < interval_seconds ? (uint32_t)wait : interval_seconds;
}
