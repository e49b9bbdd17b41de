#include "mail/header_decode.h"

#include <string.h>

#include "core/base64.h"
#include "core/state.h"

enum {
    WORD_BYTE_LIMIT = 1024,      // decoded bytes of adjacent words converted together
    // One input byte can become three in UTF-8, as a Thai letter of code page 874 does, so 1024
    // bytes need up to 3072 and a terminator.
    CONVERTED_LIMIT = 3 * WORD_BYTE_LIMIT + 4
};

// The Windows-1252 characters of bytes 0x80..0x9F; the five bytes it leaves
// free keep their C1 values, as Windows converts them.
static const uint16_t western_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

struct Output {
    char *text;
    size_t size;    // at least 1; used stays below it
    size_t used;
    int full;
    uint32_t raw_code_page;   // of 8-bit text that is not UTF-8
};

// Characters that are not seen but change what is: direction overrides,
// embeddings, isolates and marks (a name could show "exe.png" for
// "gnp.exe"), the zero-width space and the word joiner, the byte order
// mark, the soft hyphen (a one-line text is never hyphenated) and the other
// invisible format characters. The zero-width non-joiner and joiner stay:
// Persian and Indic words and emoji sequences need them.
static int HiddenCharacter(uint32_t code)
{
    return code == 0x00AD || code == 0x061C || code == 0x180E || code == 0x200B ||
           code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB);
}

// One character; control characters and line separators become blanks,
// since the text is shown on one line.
static void PutCodePoint(Output *out, uint32_t code)
{
    if (HiddenCharacter(code))
        return;
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029)
        code = ' ';
    char bytes[4];
    size_t count;
    if (code < 0x80) {
        bytes[0] = (char)code;
        count = 1;
    } else if (code < 0x800) {
        bytes[0] = (char)(0xC0 | code >> 6);
        bytes[1] = (char)(0x80 | (code & 0x3F));
        count = 2;
    } else if (code < 0x10000) {
        bytes[0] = (char)(0xE0 | code >> 12);
        bytes[1] = (char)(0x80 | (code >> 6 & 0x3F));
        bytes[2] = (char)(0x80 | (code & 0x3F));
        count = 3;
    } else {
        bytes[0] = (char)(0xF0 | code >> 18);
        bytes[1] = (char)(0x80 | (code >> 12 & 0x3F));
        bytes[2] = (char)(0x80 | (code >> 6 & 0x3F));
        bytes[3] = (char)(0x80 | (code & 0x3F));
        count = 4;
    }
    if (out->used + count + 1 > out->size) {
        out->full = 1;
        return;
    }
    memcpy(out->text + out->used, bytes, count);
    out->used += count;
}

static uint32_t Utf8Decode(const unsigned char *bytes, size_t count)
{
    if (count == 1)
        return bytes[0];
    // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. A single byte would lose bit 6 to this, hence the early return.
    uint32_t code = bytes[0] & (0x7F >> count);
    for (size_t k = 1; k < count; k++)
        code = code << 6 | (bytes[k] & 0x3F);
    return code;
}

// Valid UTF-8 bytes; an incomplete or invalid character ends them.
static void PutUtf8(Output *out, const char *bytes, size_t length)
{
    const unsigned char *p = (const unsigned char *)bytes;
    size_t at = 0;
    while (at < length && !out->full) {
        size_t count = Utf8CharLength(p + at, length - at);
        // Going on with a length of 0 would never advance.
        if (count == 0)
            return;
        PutCodePoint(out, Utf8Decode(p + at, count));
        at += count;
    }
}

static void PutWestern(Output *out, const char *bytes, size_t length)
{
    for (size_t k = 0; k < length && !out->full; k++) {
        unsigned char c = (unsigned char)bytes[k];
        // 0x93 becomes U+201C through the table, while 0xE9 is already its own code point. A free
        // byte such as 0x81 stays a C1 control and so comes out as a blank.
        PutCodePoint(out, c >= 0x80 && c < 0xA0 ? western_high[c - 0x80] : c);
    }
}

static int ConvertByPlatform(uint32_t code_page, const char *bytes, size_t length, char *utf8, size_t size);

// 8-bit text in the code page its header names, a piece at a time; a piece
// ends after a blank, which no multi-byte set uses inside a character. A
// piece the code page cannot convert is read as Windows-1252.
static void PutInCodePage(Output *out, const char *bytes, size_t length, uint32_t code_page)
{
    size_t at = 0;
    while (at < length && !out->full) {
        size_t piece = length - at;
        if (piece > WORD_BYTE_LIMIT) {
            piece = WORD_BYTE_LIMIT;
            while (piece > 1 && bytes[at + piece - 1] != ' ' && bytes[at + piece - 1] != '\t')
                piece--;
            if (piece == 1)
                piece = WORD_BYTE_LIMIT;
        }
        char converted[CONVERTED_LIMIT];
        int written = ConvertByPlatform(code_page, bytes + at, piece, converted, sizeof converted);
        if (written >= 0 && ValidUtf8(converted, (size_t)written, 0))
            PutUtf8(out, converted, (size_t)written);
        else
            PutWestern(out, bytes + at, piece);
        at += piece;
    }
}

static int ConvertedByPlatform(uint32_t code_page)
{
    return code_page != CODE_PAGE_NONE && code_page != CODE_PAGE_RAW_8BIT && code_page != CODE_PAGE_UTF8 &&
           code_page != CODE_PAGE_ASCII && code_page != CODE_PAGE_LATIN1 && code_page != CODE_PAGE_WESTERN;
}

// Text outside encoded words: UTF-8 when the whole value is, else in the
// header's code page.
static void PutPlain(Output *out, const char *bytes, size_t length, int utf8)
{
    if (utf8)
        PutUtf8(out, bytes, length);
    else if (ConvertedByPlatform(out->raw_code_page))
        PutInCodePage(out, bytes, length, out->raw_code_page);
    else
        PutWestern(out, bytes, length);
}

// Base64 with or without its padding; 0 when it is not base64.
static int DecodeB(const char *text, size_t length, char *bytes, size_t size, size_t *count)
{
    long decoded = Base64Decode(text, length, bytes, size);
    if (decoded < 0)
        return 0;
    *count = (size_t)decoded;
    return 1;
}

// "caf=E9_au" gives the seven bytes 63 61 66 E9 20 61 75, still in the word's own charset. A
// cut-off or non-hex escape, or too many bytes, refuses the whole word, and the caller leaves it
// undecoded.
static int DecodeQ(const char *text, size_t length, char *bytes, size_t size, size_t *count)
{
    size_t used = 0;
    for (size_t k = 0; k < length; k++) {
        char c = text[k];
        if (used == size)
            return 0;
        if (c == '_') {
            bytes[used++] = ' ';
        } else if (c == '=') {
            if (k + 2 >= length)
                return 0;
            int high = HexDigitValue(text[k + 1]);
            int low = HexDigitValue(text[k + 2]);
            if (high < 0 || low < 0)
                return 0;
            bytes[used++] = (char)(high << 4 | low);
            // The loop's own step passes the "=", this one the two digits.
            k += 2;
        } else {
            bytes[used++] = c;
        }
    }
    *count = used;
    return 1;
}

struct EncodedWord {
    uint32_t code_page;
    size_t end;             // offset just past "?="
    char bytes[WORD_BYTE_LIMIT];
    size_t count;
};

// An encoded word "=?charset?B|Q?text?=" at the start of raw.
static int ParseEncodedWord(const char *raw, size_t length, int flags, EncodedWord *word)
{
    if (length < 8 || raw[0] != '=' || raw[1] != '?')
        return 0;
    size_t at = 2;
    size_t charset_start = at;
    while (at < length && raw[at] != '?' && (unsigned char)raw[at] > ' ' && (unsigned char)raw[at] < 0x7F)
        at++;
    // The second "?" test holds the encoding to exactly one letter.
    if (at == charset_start || at + 2 >= length || raw[at] != '?' || raw[at + 2] != '?')
        return 0;
    size_t charset_length = at - charset_start;
    char encoding = raw[at + 1];
    at += 3;
    size_t text_start = at;
    // A blank stops the scan as well, and the test below then refuses the word, since an encoded
    // word contains no blanks.
    while (at < length && raw[at] != '?' && (unsigned char)raw[at] > ' ' && (unsigned char)raw[at] < 0x7F)
        at++;
    if (at + 1 >= length || raw[at] != '?' || raw[at + 1] != '=')
        return 0;
    size_t text_length = at - text_start;
    int decoded;
    // Base64 tells upper from lower case, so once the case is lost the letters would decode to
    // other bytes. Q text stays readable and is still decoded.
    if (encoding == 'B' || encoding == 'b')
        decoded = !(flags & DECODE_CASE_LOST) &&
                  DecodeB(raw + text_start, text_length, word->bytes, sizeof word->bytes, &word->count);
    else if (encoding == 'Q' || encoding == 'q')
        decoded = DecodeQ(raw + text_start, text_length, word->bytes, sizeof word->bytes, &word->count);
    else
        decoded = 0;
    if (!decoded)
        return 0;
    // An unknown charset does not fail the parse. The word joins a group with CODE_PAGE_NONE,
    // which ConvertGroup refuses, so it is shown raw.
    word->code_page = CharsetCodePage(raw + charset_start, charset_length);
    word->end = at + 2;
    return 1;
}

// Adjacent encoded words of one charset, converted together so that a
// character split between two of them still comes out whole.
struct WordGroup {
    // Only meaningful while raw is set; raw being 0 means that no group is open.
    uint32_t code_page;
    const char *raw;        // the words as they stand, shown when they cannot be converted
    // Runs from the first word to the end of the last, with the blanks between them.
    size_t raw_length;
    char bytes[WORD_BYTE_LIMIT];
    size_t count;
};

enum { CODE_PAGE_GBK = 936, CODE_PAGE_GB18030 = 54936, CODE_PAGE_SHIFT_JIS = 932, CODE_PAGE_ISO2022JP = 50220 };

// ISO-2022-JP rewritten as Shift_JIS, for a platform without the former:
// the escapes choose ASCII or JIS X 0208, whose pairs map onto Shift_JIS
// by arithmetic. 0 for bytes outside those two sets.
static int Iso2022ToShiftJis(const char *bytes, size_t length, char *sjis, size_t size, size_t *count)
{
    // The text starts in ASCII until an escape says otherwise.
    int two_byte = 0;
    size_t used = 0;
    for (size_t k = 0; k < length;) {
        unsigned char c = (unsigned char)bytes[k];
        if (c == 0x1B) {
            if (k + 2 >= length)
                return 0;
            // "ESC ( J" selects a Roman set that differs from ASCII in a couple of characters; it
            // is treated as ASCII here.
            char a = bytes[k + 1], b = bytes[k + 2];
            if (a == '(' && (b == 'B' || b == 'J'))
                two_byte = 0;
            else if (a == '$' && (b == '@' || b == 'B'))
                two_byte = 1;
            else
                return 0;
            k += 3;
            continue;
        }
        if (c >= 0x80 || used + 2 > size)
            return 0;
        // Blanks and control characters pass as single bytes even between two-byte characters.
        if (!two_byte || c < 0x21 || c > 0x7E) {
            sjis[used++] = (char)c;
            k++;
            continue;
        }
        if (k + 1 >= length)
            return 0;
        unsigned j1 = c, j2 = (unsigned char)bytes[k + 1];
        if (j2 < 0x21 || j2 > 0x7E)
            return 0;
        // Two JIS rows share one Shift_JIS lead byte. 24 22 has an even row: 0x12 + 0x70 = 82 and
        // 0x22 + 0x7E = A0. 25 22 has an odd row: 0x13 + 0x70 = 83 and 0x22 + 0x1F = 41. Lead
        // bytes jump from 9F to E0 after row 5E, and the step from 0x1F to 0x20 keeps the second
        // byte off 7F.
        unsigned s1 = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
        unsigned s2 = j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E);
        sjis[used++] = (char)s1;
        sjis[used++] = (char)s2;
        k += 2;
    }
    *count = used;
    return 1;
}

// The platform's conversion, with the nearest set it has when it lacks
// the one named (GBK holds every two-byte character of GB18030).
static int ConvertByPlatform(uint32_t code_page, const char *bytes, size_t length, char *utf8, size_t size)
{
    int written = ConvertCodePage(code_page, bytes, length, utf8, size);
    if (written >= 0)
        return written;
    // A four-byte GB18030 character has no GBK form, so only text of one- and two-byte characters
    // is rescued here.
    if (code_page == CODE_PAGE_GB18030)
        return ConvertCodePage(CODE_PAGE_GBK, bytes, length, utf8, size);
    if (code_page == CODE_PAGE_ISO2022JP) {
        char sjis[WORD_BYTE_LIMIT];
        size_t count;
        if (!Iso2022ToShiftJis(bytes, length, sjis, sizeof sjis, &count))
            return -1;
        return ConvertCodePage(CODE_PAGE_SHIFT_JIS, sjis, count, utf8, size);
    }
    return -1;
}

static int ConvertGroup(Output *out, const WordGroup *group)
{
    switch (group->code_page) {
    case CODE_PAGE_NONE:
        return 0;
    case CODE_PAGE_UTF8:
    case CODE_PAGE_ASCII:
        if (!ValidUtf8(group->bytes, group->count, 0))
            return 0;
        PutUtf8(out, group->bytes, group->count);
        return 1;
    case CODE_PAGE_RAW_8BIT:
        // Bytes of no stated charset, read as 8-bit text outside words is.
        PutPlain(out, group->bytes, group->count, ValidUtf8(group->bytes, group->count, 0));
        return 1;
    case CODE_PAGE_LATIN1:
    case CODE_PAGE_WESTERN:
        // Mail marked ISO-8859-1 is written in Windows-1252 often enough
        // that the larger set is the better reading.
        PutWestern(out, group->bytes, group->count);
        return 1;
    default: {
        char converted[CONVERTED_LIMIT];
        int length = ConvertByPlatform(group->code_page, group->bytes, group->count, converted,
                                       sizeof converted);
        if (length < 0 || !ValidUtf8(converted, (size_t)length, 0))
            return 0;
        PutUtf8(out, converted, (size_t)length);
        return 1;
    }
    }
}

// Does nothing without an open group, so it can be called before every plain run and once more at
// the end.
static void FlushGroup(Output *out, WordGroup *group)
{
    if (!group->raw)
        return;
    // The raw words are printable ASCII with blanks between, so reading them as UTF-8 loses
    // nothing.
    if (!ConvertGroup(out, group))
        PutPlain(out, group->raw, group->raw_length, 1);
    group->raw = 0;
    group->count = 0;
}

static int IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static int WordStart(const char *raw, size_t at, size_t length, int flags)
{
    return !(flags & DECODE_NO_WORDS) && raw[at] == '=' && at + 1 < length && raw[at + 1] == '?';
}

size_t DecodeHeaderTextIn(const char *raw, size_t length, uint32_t raw_code_page, char *text, size_t size,
                          int flags)
{
    if (size == 0)
        return 0;
    Output out = {text, size, 0, 0, raw_code_page};
    // Encoded words are ASCII, so the text around them decides alone.
    int utf8 = !(flags & DECODE_NOT_UTF8) && ValidUtf8(raw, length, 1);
    WordGroup group;
    group.raw = 0;
    group.count = 0;
    EncodedWord word;
    size_t at = 0;
    while (at < length && !out.full) {
        if (WordStart(raw, at, length, flags) && ParseEncodedWord(raw + at, length - at, flags, &word)) {
            if (group.raw && (group.code_page != word.code_page ||
                              group.count + word.count > sizeof group.bytes))
                FlushGroup(&out, &group);
            if (!group.raw) {
                group.raw = raw + at;
                group.code_page = word.code_page;
            }
            memcpy(group.bytes + group.count, word.bytes, word.count);
            group.count += word.count;
            group.raw_length = (size_t)(raw + at + word.end - group.raw);
            at += word.end;
            continue;
        }
        if (group.raw && IsBlank(raw[at])) {
            // Blanks between two encoded words are not part of the text.
            size_t next = at;
            while (next < length && IsBlank(raw[next]))
                next++;
            if (next < length && ParseEncodedWord(raw + next, length - next, flags, &word)) {
                at = next;
                continue;
            }
        }
        FlushGroup(&out, &group);
        size_t end = at + 1;
        while (end < length && !WordStart(raw, end, length, flags))
            end++;
        PutPlain(&out, raw + at, end - at, utf8);
        at = end;
    }
    FlushGroup(&out, &group);
    text[out.used] = '\0';
    return out.used;
}

size_t DecodeHeaderText(const char *raw, size_t length, char *text, size_t size, int flags)
{
    return DecodeHeaderTextIn(raw, length, CODE_PAGE_WESTERN, text, size, flags);
}

void TidyBlanks(char *text)
{
    size_t used = 0;
    for (const char *c = text; *c; c++) {
        if (*c == ' ' && (used == 0 || text[used - 1] == ' '))
            continue;
        text[used++] = *c;
    }
    if (used > 0 && text[used - 1] == ' ')
        used--;
    text[used] = '\0';
}
