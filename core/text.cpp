#include "core/state.h"

#include <string.h>

void CopyTextN(char *target, size_t size, const char *source, size_t length)
{
    if (size == 0)
        return;
    size_t count = 0;
    // The length test comes before the read, so source needs no terminator when length bounds it.
    while (count + 1 < size && count < length && source[count] != '\0') {
        target[count] = source[count];
        count++;
    }
    target[count] = '\0';
}

void CopyText(char *target, size_t size, const char *source)
{
    CopyTextN(target, size, source, (size_t)-1);
}

void AppendText(char *target, size_t size, const char *source)
{
    // With "abc" in a field of 6, three bytes remain and "defg" adds only "de". A target without a
    // terminator gives used == size and is left alone.
    size_t used = strnlen(target, size);
    if (used < size)
        CopyText(target + used, size - used, source);
}

void WipeText(void *text, size_t size)
{
    // volatile keeps the compiler from dropping a store nothing reads again.
    volatile char *bytes = (volatile char *)text;
    while (size--)
        *bytes++ = 0;
}

int SameTextIgnoringCase(const char *a, const char *b)
{
    for (;; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 32) : *b;
        if (x != y)
            return 0;
        if (x == '\0')
            return 1;
    }
}

int SameWordIgnoringCase(const char *word, size_t length, const char *name)
{
    // Equal lengths are settled first, so word may lie inside a longer line. Only word is folded:
    // a lower-case letter in name never matches.
    if (strlen(name) != length)
        return 0;
    for (size_t i = 0; i < length; i++) {
        char c = word[i] >= 'a' && word[i] <= 'z' ? (char)(word[i] - 32) : word[i];
        if (c != name[i])
            return 0;
    }
    return 1;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char *ReceiveSpace(char *buffer, uint32_t capacity, uint32_t *start, uint32_t *end, uint32_t *room)
{
    if (*start > 0) {
        uint32_t pending = *end - *start;
        memmove(buffer, buffer + *start, pending);
        *start = 0;
        *end = pending;
    }
    *room = capacity - *end;
    return buffer + *end;
}
