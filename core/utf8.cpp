/*
 * Checks UTF-8 and cuts it between characters. Validation decodes each character strictly through
 * Utf8CharLength. Cutting and copying trust the lead byte alone, so they also get through
 * malformed text, taking a stray continuation byte as one character.
 */
#include "core/utf8.h"

#include <stdint.h>
#include <string.h>

// Returns the byte count of the valid character at bytes, or 0 if there is none. It reads bytes[0]
// at once, so length must be at least 1.
size_t Utf8CharLength(const unsigned char *bytes, size_t length)
{
    unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    size_t count;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Tested before the loop, so that no continuation byte past length is read.
    if (count > length)
        return 0;
    for (size_t k = 1; k < count; k++) {
        if ((bytes[k] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (bytes[k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((count == 3 && code < 0x800) || (count == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return count;
}

// Whether the bytes are the first part of some valid character.
static int Utf8CharStart(const unsigned char *bytes, size_t length)
{
    unsigned char padded[4];
    memcpy(padded, bytes, length);
    // Complete the character with the smallest continuations that make it
    // valid for its lead byte, and try.
    for (unsigned char fill = 0x80; fill <= 0xBF; fill = (unsigned char)(fill + 0x10)) {
        // For a lone E0, the fills 80 and 90 give overlong forms, but A0 gives U+0820, which needs
        // 3 bytes, more than the 1 present: a valid start. ED A0 fails with every fill, being a
        // surrogate.
        for (size_t k = length; k < 4; k++)
            padded[k] = fill;
        size_t need = Utf8CharLength(padded, 4);
        if (need > length)
            return 1;
    }
    return 0;
}

int ValidUtf8(const char *bytes, size_t length, int allow_cut_end)
{
    const unsigned char *p = (const unsigned char *)bytes;
    size_t at = 0;
    while (at < length) {
        size_t count = Utf8CharLength(p + at, length - at);
        if (count == 0) {
            // At most three bytes can be an unfinished character, which also keeps the copy into
            // padded within its four bytes.
            size_t left = length - at;
            return allow_cut_end && left < 4 && Utf8CharStart(p + at, left);
        }
        at += count;
    }
    return 1;
}

static size_t Utf8LeadLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

size_t Utf8PrefixLength(const char *text, size_t max_characters)
{
    size_t at = 0;
    for (size_t n = 0; n < max_characters && text[at] != '\0'; n++) {
        size_t count = Utf8LeadLength((unsigned char)text[at]);
        size_t k = 1;
        // Stops at the terminator, so a lead byte cut short at the end of the text cannot carry
        // the count past it.
        while (k < count && text[at + k] != '\0')
            k++;
        at += k;
    }
    return at;
}

void CutUtf8(char *text, size_t max_characters)
{
    text[Utf8PrefixLength(text, max_characters)] = '\0';
}

void CopyUtf8(char *target, size_t size, const char *source, size_t length)
{
    if (size == 0)
        return;
    size_t used = 0;
    while (used < length && source[used] != '\0') {
        size_t count = Utf8LeadLength((unsigned char)source[used]);
        // A character goes in whole or not at all, with one byte kept for the terminator. With
        // size 4, a second two-byte character would need 2 + 2 + 1 = 5, so the copy ends after the
        // first.
        if (used + count > length || used + count + 1 > size)
            break;
        memcpy(target + used, source + used, count);
        used += count;
    }
    target[used] = '\0';
}
