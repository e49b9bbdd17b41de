// Fuzzes the IMAP response reader with receive and value buffers, a response
// limit and a piece size that the fuzzer chooses. The events must not depend
// on how the bytes were cut into pieces, every value must stay inside its
// buffer and terminated, and a response must never end inside an open list.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "mail/imap_reader.h"
#include "unit/imap_events.h"

static std::vector<std::string> Pieces(const std::string &bytes, size_t piece)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < bytes.size(); at += piece)
        pieces.push_back(bytes.substr(at, piece));
    return pieces;
}

// Lists opened inside a response are closed before its END, unless the
// response was declared malformed first.
static bool Balanced(const std::string &bytes, const ImapFeed &feed)
{
    std::vector<char> buffer(bytes.size() + 1), value(feed.value_capacity);
    ImapReader reader;
    ImapReaderReset(&reader, buffer.data(), (uint32_t)buffer.size(), value.data(), feed.value_capacity);
    ImapSetResponseLimit(&reader, feed.response_limit);
    uint32_t room;
    memcpy(ImapSpace(&reader, &room), bytes.data(), bytes.size());
    ImapReceived(&reader, (uint32_t)bytes.size());
    int lists = 0;
    bool malformed = false;
    for (;;) {
        ImapEvent event = ImapNext(&reader);
        if (event == IMAP_MORE || event == IMAP_OVERSIZE)
            return true;
        if (event == IMAP_LIST_OPEN)
            lists++;
        else if (event == IMAP_LIST_CLOSE && --lists < 0)
            return false;
        else if (event == IMAP_MALFORMED)
            malformed = true;
        else if (event == IMAP_END) {
            if (lists != 0 && !malformed)
                return false;
            lists = 0;
            malformed = false;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    ImapFeed feed;
    feed.receive_capacity = 1 + data[0] % 128;
    feed.value_capacity = 2 + data[1] % 64;
    feed.response_limit = 16 + (uint64_t)data[2] * 64;
    size_t piece = 1 + data[3] % 97;
    std::string bytes((const char *)data + 4, size - 4);

    bool faults[3];
    std::string whole = ImapEvents({bytes}, feed, &faults[0]);
    std::string pieces = ImapEvents(Pieces(bytes, piece), feed, &faults[1]);
    std::string one_by_one = ImapEvents(Pieces(bytes, 1), feed, &faults[2]);
    if (faults[0] || faults[1] || faults[2] || whole != pieces || whole != one_by_one)
        __builtin_trap();
    if (!Balanced(bytes, feed))
        __builtin_trap();
    return 0;
}
