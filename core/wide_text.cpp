#include "core/wide_text.h"

#include <string.h>

#include "mail/header_decode.h"

int Utf8ToWide(const char *text, WCHAR *wide, int count)
{
    if (count <= 0)
        return 0;
    // Whole characters only: a character past U+FFFF takes two units.
    int length = (int)strlen(text);
    int units = 0;
    int at = 0;
    while (at < length) {
        int before = at;
        at += (int)Utf8PrefixLength(text + at, 1);
        int need = (unsigned char)text[before] >= 0xF0 ? 2 : 1;
        if (units + need > count - 1) {
            at = before;
            break;
        }
        units += need;
    }
    int written = at > 0 ? MultiByteToWideChar(CP_UTF8, 0, text, at, wide, count - 1) : 0;
    if (written < 0)
        written = 0;
    wide[written] = L'\0';
    return written;
}
