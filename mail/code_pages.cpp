/*
 * Converts text from a Windows code page to UTF-8 by way of UTF-16, returning the bytes written, 0
 * for empty input and -1 when it cannot be converted.
 */
#include <windows.h>

#include "mail/header_decode.h"

enum { WIDE_LIMIT = 1024 };

// These code pages refuse MB_ERR_INVALID_CHARS; their bytes are taken as
// the platform reads them.
static DWORD ConversionFlags(uint32_t code_page)
{
    if ((code_page >= 50220 && code_page <= 50229) || (code_page >= 57002 && code_page <= 57011))
        return 0;
    // With this flag a malformed byte fails the whole conversion, so the caller can fall back
    // instead of showing a wrong character.
    return MB_ERR_INVALID_CHARS;
}

int ConvertCodePage(uint32_t code_page, const char *bytes, size_t length, char *utf8, size_t size)
{
    if (size == 0 || length == 0 || length > WIDE_LIMIT) {
        if (size > 0)
            utf8[0] = '\0';
        return length == 0 ? 0 : -1;
    }
    if (!IsValidCodePage(code_page))
        return -1;
    WCHAR wide[WIDE_LIMIT];
    int count = MultiByteToWideChar(code_page, ConversionFlags(code_page), bytes, (int)length, wide,
                                    WIDE_LIMIT);
    if (count <= 0)
        return -1;
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, count, utf8, (int)size - 1, 0, 0);
    if (written <= 0)
        return -1;
    utf8[written] = '\0';
    return written;
}
