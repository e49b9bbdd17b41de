/*
 * Converts between an interval in seconds and a text of whole minutes; IntervalFromMinutes raises
 * what ReadMinutes parsed to at least one minute.
 */
#include "config/interval_minutes.h"

#include "core/state.h"

// The settings read the interval back as a signed 32-bit number.
enum { MAX_MINUTES = 0x7FFFFFFF / 60 };

unsigned IntervalMinutes(uint32_t interval_seconds)
{
    const uint32_t shortest = MIN_INTERVAL_SECONDS;
    return (interval_seconds <= shortest ? shortest : interval_seconds) / 60;
}

unsigned ReadMinutes(const char *text)
{
    while (*text == ' ')
        text++;
    unsigned minutes = 0;
    int digits = 0;
    // Once past the limit, further digits are counted but not added, so minutes peaks at 35791394
    // * 10 + 9 and cannot wrap.
    for (; *text >= '0' && *text <= '9'; text++, digits++)
        if (minutes <= MAX_MINUTES)
            minutes = minutes * 10 + (unsigned)(*text - '0');
    while (*text == ' ')
        text++;
    if (!digits || *text)
        return 0;
    return minutes > MAX_MINUTES ? (unsigned)MAX_MINUTES : minutes;
}

uint32_t IntervalFromMinutes(const char *text)
{
    unsigned minutes = ReadMinutes(text);
    if (minutes < 2)
        minutes = 1;
    return minutes * 60;
}
