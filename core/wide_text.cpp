/*
 * Converts text between UTF-8 or a code page and UTF-16, into buffers whose size the caller
 * states. The three functions share no state; each keeps room for a terminator and writes one,
 * unless the size given is zero.
 */
#include "core/wide_text.h"

#include <string.h>

#include "core/utf8.h"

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
        // A lead byte of 0xF0 or more becomes a surrogate pair: with count 3 and one unit used,
        // such a character is left out whole.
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

void NarrowText(const wchar_t *wide, size_t length, UINT code_page, char *text, size_t size)
{
    if (size == 0)
        return;
    text[0] = '\0';
    // Every character gives at least one byte, so no more than size-1 fit.
    size_t count = length < size - 1 ? length : size - 1;
    while (count > 0) {
        // The partner of this high surrogate lies past the cut, so the prefix gives it up too.
        if (count < length && IS_HIGH_SURROGATE(wide[count - 1])) {
            count--;
            continue;
        }
        int made = WideCharToMultiByte(code_page, 0, wide, (int)count, text, (int)(size - 1), 0, 0);
        if (made > 0) {
            text[made] = '\0';
            return;
        }
        // In a multibyte code page count units may need more than size-1 bytes, so shorter
        // prefixes are tried until one fits.
        count--;
    }
    text[0] = '\0';
}

void WidenText(const char *text, UINT code_page, wchar_t *wide, size_t count)
{
    if (count == 0)
        return;
    wide[0] = L'\0';
    // No code page gives more UTF-16 units than bytes.
    size_t length = strnlen(text, count - 1);
    if (length == 0)
        return;
    int made = MultiByteToWideChar(code_page, 0, text, (int)length, wide, (int)(count - 1));
    wide[made > 0 ? made : 0] = L'\0';
}
