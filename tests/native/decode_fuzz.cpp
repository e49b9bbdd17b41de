// Fuzzes the header decoder and the header scan that feeds it: any bytes,
// any output size, both flags. The output must be terminated, within its
// size and valid UTF-8 without control characters; the scan's fields must
// hold whole characters within their limits, and what is shown no blank at
// an end of a line or twice in a row, and no direction override.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mail/header_decode.h"
#include "mail/header_scan.h"

// Whether shown text is tidy: no blank at the start or end of a line or two
// in a row, no U+202A..U+202E or U+2066..U+2069.
static int Tidy(const char *text)
{
    for (const char *c = text; *c; c++) {
        int line_edge = c == text || c[-1] == '\n' || c[1] == '\0' || c[1] == '\n';
        if (*c == ' ' && (line_edge || c[1] == ' '))
            return 0;
        const unsigned char *u = (const unsigned char *)c;
        if (u[0] == 0xE2 && ((u[1] == 0x80 && u[2] >= 0xAA && u[2] <= 0xAE) || (u[1] == 0x81 && u[2] >= 0xA6 && u[2] <= 0xA9)))
            return 0;
    }
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t out_size = 1 + (data[0] | (data[1] & 0x0F) << 8);
    int flags = (data[1] & 0x10) ? DECODE_CASE_LOST : DECODE_PLAIN;
    const char *raw = (const char *)data + 2;
    size_t length = size - 2;

    std::vector<char> text(out_size + 16, '\x55');
    size_t written = DecodeHeaderText(raw, length, text.data(), out_size, flags);
    if (written >= out_size || text[written] != '\0' || strlen(text.data()) != written)
        abort();
    if (!ValidUtf8(text.data(), written, 0))
        abort();
    for (size_t k = 0; k < written; k++)
        if ((unsigned char)text[k] < 0x20 || text[k] == 0x7F)
            abort();
    for (size_t k = out_size; k < text.size(); k++)
        if (text[k] != '\x55')
            abort();

    // The same bytes as header lines, split at each line feed.
    HeaderScan scan;
    BeginHeaderScan(&scan);
    size_t start = 0;
    for (size_t k = 0; k <= length; k++) {
        if (k == length || raw[k] == '\n') {
            ScanHeaderLine(&scan, raw + start, (uint32_t)(k - start), flags != 0);
            start = k + 1;
        }
    }
    static MessageSlot slot;
    StoreHeaderFields(&scan, &slot);
    if (!ValidUtf8(slot.sender, strlen(slot.sender), 0) || !ValidUtf8(slot.summary, strlen(slot.summary), 0))
        abort();
    if (strlen(slot.sender) >= sizeof slot.sender || strlen(slot.summary) >= sizeof slot.summary ||
        strlen(slot.from_key) >= sizeof slot.from_key)
        abort();
    if (!Tidy(slot.sender) || !Tidy(slot.summary))
        abort();
    return 0;
}
