/*
 * Moves registry values between the wide registry calls and the program's own texts. Reading takes
 * two steps: a fetch by index ends name and data with zeros, then a converter chooses by the
 * stored type between UTF-16 and plain bytes. Writing widens the text through the caller's code
 * page and stores it as REG_SZ. Nothing is remembered between calls, so the caller carries type,
 * data and length from the fetch to the converter.
 */
#include "config/registry_values.h"

#include <string.h>

#include "core/state.h"

enum {
    // The longest text written: a whole filter list and its NUL.
    WRITE_TEXT_LIMIT = FILTER_LIST_SIZE
};

RegistryFetch FetchRegistryValue(HKEY key, DWORD index, wchar_t *name, DWORD name_count,
                                 DWORD *type, BYTE *data, DWORD data_size, DWORD *data_length)
{
    // Two bytes are held back for the terminator, so data_size must be at least 2: of 10 bytes the
    // call may fill 8, leaving data[8] and data[9] for the zeros.
    DWORD name_length = name_count;
    *data_length = data_size - 2;
    *type = REG_NONE;
    LONG result = RegEnumValueW(key, index, name, &name_length, 0, type, data, data_length);
    if (result == ERROR_SUCCESS) {
        name[name_length < name_count ? name_length : name_count - 1] = L'\0';
        if (*data_length > data_size - 2)
            *data_length = data_size - 2;
        data[*data_length] = 0;
        data[*data_length + 1] = 0;
        return REGISTRY_VALUE;
    }
    // Any other failure also counts as the end, so a caller's loop over the indexes cannot run on
    // forever over a broken key.
    if (result != ERROR_MORE_DATA)
        return REGISTRY_END;
    // Too long for the buffers: the name alone tells whose value it is.
    name_length = name_count;
    if (RegEnumValueW(key, index, name, &name_length, 0, 0, 0, 0) == ERROR_SUCCESS)
        name[name_length < name_count ? name_length : name_count - 1] = L'\0';
    else
        name[0] = L'\0';
    return REGISTRY_MISFIT;
}

static int IsTextType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

void RegistryText(DWORD type, const BYTE *data, DWORD length, UINT code_page, char *text,
                  size_t size)
{
    if (IsTextType(type)) {
        // Halving the length drops an odd last byte: 7 bytes give 3 characters. Since reading
        // stops at the first NUL, a REG_MULTI_SZ gives its first string alone.
        const wchar_t *wide = (const wchar_t *)data;
        NarrowText(wide, wcsnlen(wide, length / 2), code_page, text, size);
    } else {
        CopyTextN(text, size, (const char *)data, length);
    }
}

void RegistryWideText(DWORD type, const BYTE *data, DWORD length, wchar_t *text, size_t count)
{
    if (count == 0)
        return;
    if (!IsTextType(type)) {
        // Bytes of other types are what the ANSI calls would give as text.
        char bytes[WRITE_TEXT_LIMIT];
        CopyTextN(bytes, sizeof bytes, (const char *)data, length);
        WidenText(bytes, CP_ACP, text, count);
        return;
    }
    const wchar_t *wide = (const wchar_t *)data;
    size_t n = wcsnlen(wide, length / 2);
    if (n > count - 1)
        n = count - 1;
    // Only a cut can split a pair: with count 4 and a longer text, n is 3, and if wide[2] is a
    // high surrogate n drops to 2.
    if (n > 0 && n < wcsnlen(wide, length / 2) && IS_HIGH_SURROGATE(wide[n - 1]))
        n--;
    memcpy(text, wide, n * sizeof(wchar_t));
    text[n] = L'\0';
}

void RegistryNameText(const wchar_t *name, char *text, size_t size)
{
    if (size == 0)
        return;
    size_t n = 0;
    for (; n + 1 < size && name[n]; n++)
        text[n] = name[n] < 0x80 ? (char)name[n] : '?';
    text[n] = '\0';
}

LONG WriteRegistryWideText(HKEY key, const char *name, const wchar_t *text)
{
    wchar_t wide_name[16];
    WidenText(name, CP_ACP, wide_name, COUNTOF(wide_name));
    size_t length = wcslen(text);
    // The size is in bytes and includes the NUL: "Y" is stored as 4 bytes.
    return RegSetValueExW(key, wide_name, 0, REG_SZ, (const BYTE *)text,
                          (DWORD)((length + 1) * sizeof(wchar_t)));
}

LONG WriteRegistryText(HKEY key, const char *name, const char *text, UINT code_page)
{
    wchar_t wide[WRITE_TEXT_LIMIT];
    WidenText(text, code_page, wide, COUNTOF(wide));
    return WriteRegistryWideText(key, name, wide);
}
