#include "mail/header_decode.h"

// Built natively there is no platform to convert other code pages: such
// encoded words are shown as they stand.
int ConvertCodePage(uint32_t, const char *, size_t, char *utf8, size_t size)
{
    if (size > 0)
        utf8[0] = '\0';
    return -1;
}
