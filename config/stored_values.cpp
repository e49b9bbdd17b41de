#include "config/stored_values.h"

#include "core/state.h"

int32_t ReadSignedDecimal(const char *text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    int negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // Further digits are passed over but not added, so the 64-bit value cannot overflow:
        // 99999999999 stops at 9999999999 and is then held at INT32_MAX.
        if (value <= (int64_t)INT32_MAX + 1)
            value = value * 10 + (*text - '0');
        text++;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return (int32_t)value;
}

uint32_t ReadStoredInterval(const char *text)
{
    int32_t seconds = ReadSignedDecimal(text);
    // The comparison comes before the cast, so a negative number gives the minimum instead of a
    // huge unsigned interval.
    return seconds < MIN_INTERVAL_SECONDS ? (uint32_t)MIN_INTERVAL_SECONDS : (uint32_t)seconds;
}

// Accounts stored before encryption existed have no letter and keep
// working as they did.
int32_t SecurityFromLetter(char letter)
{
    if (letter == 'T')
        return SECURITY_TLS;
    if (letter == 'S')
        return SECURITY_STARTTLS;
    return SECURITY_NONE;
}

const char *SecurityLetter(int32_t security)
{
    if (security == SECURITY_TLS)
        return "T";
    if (security == SECURITY_STARTTLS)
        return "S";
    return "N";
}

// "M" Microsoft, "G" Google; anything else, as a missing value, is a password.
int32_t SignInFromLetter(char letter)
{
    if (letter == 'M')
        return SIGN_IN_MICROSOFT;
    if (letter == 'G')
        return SIGN_IN_GOOGLE;
    return SIGN_IN_PASSWORD;
}

const char *SignInLetter(int32_t sign_in)
{
    if (sign_in == SIGN_IN_MICROSOFT)
        return "M";
    if (sign_in == SIGN_IN_GOOGLE)
        return "G";
    return "P";
}

// Accounts stored before IMAP existed have no letter and stay POP3.
int32_t ProtocolFromLetter(char letter)
{
    return letter == 'I' ? PROTOCOL_IMAP : PROTOCOL_POP3;
}

const char *ProtocolLetter(int32_t protocol)
{
    return protocol == PROTOCOL_IMAP ? "I" : "P";
}
