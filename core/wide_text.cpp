#include "core/wide_text.h"

#include <string.h>

void NarrowText(const wchar_t *wide, size_t length, UINT code_page, char *text, size_t size)
{
    if (size == 0)
        return;
    text[0] = '\0';
    // Every character gives at least one byte, so no more than size-1 fit.
    size_t count = length < size - 1 ? length : size - 1;
    while (count > 0) {
        if (count < length && IS_HIGH_SURROGATE(wide[count - 1])) {
            count--;
            continue;
        }
        int made = WideCharToMultiByte(code_page, 0, wide, (int)count, text, (int)(size - 1), 0, 0);
        if (made > 0) {
            text[made] = '\0';
            return;
        }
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
