// Fuzzes the reply reader on its own, with a buffer whose size the fuzzer
// chooses, so that cut lines, the status-line limit and compaction meet every
// piece boundary; every line goes through the UIDL window, the header scan
// and the filter list.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "mail/filter_list.h"
#include "mail/header_decode.h"
#include "mail/header_scan.h"
#include "mail/reply_reader.h"
#include "mail/uidl_list.h"
#include "unit/test_state.h"

static size_t Characters(const char *text)
{
    size_t count = 0;
    for (; *text; text++)
        count += ((unsigned char)*text & 0xC0) != 0x80;
    return count;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    uint32_t capacity = 8 + ((uint32_t)data[0] << 4 | data[1] >> 4) % RECEIVE_LIMIT;
    int multi_line = data[1] & 1;
    uint32_t piece = 1 + data[2];
    data += 3;
    size -= 3;

    TestStateBegin();
    std::vector<char> buffer(capacity);
    ReplyReader reader;
    ReaderReset(&reader, buffer.data(), capacity);
    ReaderBeginReply(&reader, multi_line, 1 << 20);
    ListWindow window;
    ListedMessage listed[MAX_MESSAGES];
    BeginListWindow(&window, listed, 7);
    HeaderScan scan;
    BeginHeaderScan(&scan);

    size_t at = 0;
    for (;;) {
        ReaderResult result = ReaderNextLine(&reader);
        if (result == READER_LINE) {
            if (reader.line_length >= capacity || reader.line[reader.line_length] != '\0')
                __builtin_trap();
            AddListLine(&window, reader.line);
            ScanHeaderLine(&scan, reader.line, reader.line_length, reader.line_cut);
            continue;
        }
        if (result != READER_MORE || at == size)
            break;
        uint32_t room;
        char *space = ReaderSpace(&reader, &room);
        if (room == 0)
            __builtin_trap();
        size_t n = size - at < piece ? size - at : piece;
        if (n > room)
            n = room;
        memcpy(space, data + at, n);
        ReaderReceived(&reader, (uint32_t)n);
        at += n;
    }
    MessageSlot slot;
    memset(&slot, 0, sizeof slot);
    slot.visible = 1;
    if (scan.has_from)
        ApplySenderFilter(scan.from, &slot);
    StoreHeaderFields(&scan, &slot);
    // The cuts count characters; the fields hold them whole.
    if (Characters(slot.summary) > SUMMARY_TEXT_LIMIT || Characters(slot.sender) > SENDER_TEXT_LIMIT ||
        strlen(slot.summary) >= sizeof slot.summary || strlen(slot.sender) >= sizeof slot.sender ||
        !ValidUtf8(slot.summary, strlen(slot.summary), 0) || !ValidUtf8(slot.sender, strlen(slot.sender), 0) ||
        strlen(filter_list) > FILTER_TEXT_LIMIT)
        __builtin_trap();
    TestStateEnd();
    return 0;
}
