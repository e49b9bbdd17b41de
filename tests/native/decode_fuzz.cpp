// Fuzzes the header decoder and the header scan that feeds it: any bytes,
// any output size, both flags. The output must be terminated, within its
// size and valid UTF-8 without control characters; the scan's fields must
// hold whole characters within their limits.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mail/header_decode.h"
#include "mail/header_scan.h"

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
    return 0;
}
