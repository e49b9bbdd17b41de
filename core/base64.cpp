/*
 * Turns bytes into base64 text and back, four digits for every three bytes. The public functions
 * only choose an alphabet and whether padding is written; one shared encoder and one shared
 * decoder do the work. Both check sizes against the caller's buffer and keep no state between
 * calls.
 */
#include "core/base64.h"

static const char standard_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char url_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static int Encode(const void *data, size_t length, char *target, size_t size,
                  const char *alphabet, int padded)
{
    // Without room even for the terminator, target is left untouched.
    if (size == 0)
        return 0;
    target[0] = '\0';
    // Unpadded, the division rounds up to the digits really needed: 1 byte gives (4 + 2) / 3 = 2,
    // 2 bytes give 3, 3 bytes give 4.
    size_t needed = padded ? (length + 2) / 3 * 4 : (length * 4 + 2) / 3;
    // The bound on length rejects values for which length * 4 would wrap and make needed look
    // small.
    if (needed + 1 > size || length > ((size_t)-1) / 4)
        return 0;
    const unsigned char *bytes = (const unsigned char *)data;
    size_t out = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = (unsigned)bytes[i] << 16 | (unsigned)bytes[i + 1] << 8 | bytes[i + 2];
        target[out++] = alphabet[v >> 18];
        target[out++] = alphabet[(v >> 12) & 63];
        target[out++] = alphabet[(v >> 6) & 63];
        target[out++] = alphabet[v & 63];
    }
    size_t rest = length - i;
    if (rest) {
        // The missing bytes count as zero bits. The single byte 0x4D gives v = 0x4D0000, digits 19
        // and 16, so "TQ==" padded and "TQ" unpadded.
        unsigned v = (unsigned)bytes[i] << 16 | (rest == 2 ? (unsigned)bytes[i + 1] << 8 : 0);
        target[out++] = alphabet[v >> 18];
        target[out++] = alphabet[(v >> 12) & 63];
        if (rest == 2)
            target[out++] = alphabet[(v >> 6) & 63];
        else if (padded)
            target[out++] = '=';
        if (padded)
            target[out++] = '=';
    }
    target[out] = '\0';
    return 1;
}

int Base64Encode(const void *data, size_t length, char *target, size_t size)
{
    return Encode(data, length, target, size, standard_alphabet, 1);
}

int Base64UrlEncode(const void *data, size_t length, char *target, size_t size)
{
    return Encode(data, length, target, size, url_alphabet, 0);
}

// The digit's value; '-' and '_' count only in the URL alphabet.
static int DigitValue(char c, int url_alphabet_too)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || (url_alphabet_too && c == '-'))
        return 62;
    if (c == '/' || (url_alphabet_too && c == '_'))
        return 63;
    return -1;
}

static long Decode(const char *text, size_t length, void *target, size_t size,
                   int url_alphabet_too)
{
    while (length > 0 && text[length - 1] == '=')
        length--;
    // One digit left over holds 6 bits, too few for a byte.
    if (length % 4 == 1)
        return -1;
    unsigned char *out = (unsigned char *)target;
    size_t count = 0;
    unsigned bits = 0;
    int held = 0;
    for (size_t i = 0; i < length; i++) {
        int v = DigitValue(text[i], url_alphabet_too);
        if (v < 0)
            return -1;
        // At most 6 bits wait from earlier digits, so 12 are needed at once; the mask drops bits
        // already written. For "TQ", 19 and 16 make 1232 with held 12, and 1232 >> 4 gives 0x4D.
        bits = (bits << 6 | (unsigned)v) & 0xFFFFFF;
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (count >= size)
                return -1;
            out[count++] = (unsigned char)(bits >> held);
        }
    }
    return (long)count;
}

long Base64Decode(const char *text, size_t length, void *target, size_t size)
{
    return Decode(text, length, target, size, 0);
}

long Base64UrlDecode(const char *text, size_t length, void *target, size_t size)
{
    return Decode(text, length, target, size, 1);
}
