#include "config/scramble.h"

#include <string.h>

#include "build_settings.h"

// Each position of a group has its own run of eight letters for the octal
// digits 0 to 7; these are the letters for 0.
static const unsigned char zero_letters[3] = {
    (unsigned char)('0' + SCRAMBLE_OFFSET_FIRST),
    (unsigned char)('0' + SCRAMBLE_OFFSET_SECOND),
    (unsigned char)('0' + SCRAMBLE_OFFSET_THIRD),
};

const char *Scramble(const char *text, const char *key, char *out)
{
    size_t key_length = strlen(key);
    size_t length = strnlen(text, SCRAMBLE_TEXT_LIMIT);
    if (key_length == 0 || length == 0)
        return text;
    for (size_t i = 0; i < length; i++) {
        unsigned v = ((unsigned char)text[i] + (unsigned char)key[i % key_length]) & 0xFF;
        out[3 * i] = (char)(zero_letters[0] + (v >> 6));
        out[3 * i + 1] = (char)(zero_letters[1] + ((v >> 3) & 7));
        out[3 * i + 2] = (char)(zero_letters[2] + (v & 7));
    }
    out[3 * length] = '\0';
    return out;
}

const char *Unscramble(const char *text, const char *key, char *out)
{
    size_t key_length = strlen(key);
    if (key_length == 0)
        return text;
    size_t length = strnlen(text, UNSCRAMBLE_TEXT_LIMIT);
    size_t groups = (length + 2) / 3;
    for (size_t g = 0; g < groups; g++) {
        // Unsigned arithmetic wraps modulo 2^32, a multiple of 256, so the
        // low byte is right even for characters below the zero letters.
        unsigned digits[3] = {0, 0, 0};
        for (size_t p = 0; p < 3 && 3 * g + p < length; p++)
            digits[p] = (unsigned)(unsigned char)text[3 * g + p] - zero_letters[p];
        unsigned v = 64u * digits[0] + 8u * digits[1] + digits[2]
                     - (unsigned char)key[g % key_length];
        out[g] = (char)(v & 0xFF);
    }
    out[groups] = '\0';
    return out;
}
