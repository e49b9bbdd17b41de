// The events of the IMAP reader written as one line of text, so that a test
// can compare what a stream of bytes gave with what it should give.
//
//   * + a1        a response begins: untagged, continuation, tagged a1
//   A<x> S<x> L<x> T<x> NIL ( ) [ ]
//                 atom, quoted string, literal, text; "~" after a cut value
//   L!<n>         a literal of n bytes read through and dropped
//   END OK        the response ends (its status, if it has one)
//   MALFORMED OVERSIZE MORE
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "mail/imap_reader.h"

inline std::string ImapEventText(const ImapReader &reader, ImapEvent event)
{
    static const char *const statuses[] = {"", " OK", " NO", " BAD", " BYE", " PREAUTH"};
    std::string value(reader.value, reader.value_length);
    std::string cut = reader.value_cut ? "~" : "";
    switch (event) {
    case IMAP_MORE: return "MORE";
    case IMAP_BEGIN:
        return reader.kind == IMAP_UNTAGGED ? "*" : reader.kind == IMAP_CONTINUATION ? "+" : std::string(reader.tag);
    case IMAP_ATOM: return "A<" + value + ">" + cut;
    case IMAP_NIL: return "NIL";
    case IMAP_STRING:
        if (reader.value_dropped)
            return "L!<" + std::to_string(reader.literal_size) + ">";
        return (reader.value_literal ? "L<" : "S<") + value + ">" + cut;
    case IMAP_LIST_OPEN: return "(";
    case IMAP_LIST_CLOSE: return ")";
    case IMAP_BRACKET_OPEN: return "[";
    case IMAP_BRACKET_CLOSE: return "]";
    case IMAP_TEXT: return "T<" + value + ">" + cut;
    case IMAP_END: return std::string("END") + statuses[reader.status];
    case IMAP_MALFORMED: return "MALFORMED";
    case IMAP_OVERSIZE: return "OVERSIZE";
    }
    return "?";
}

struct ImapFeed {
    uint32_t receive_capacity = 64;
    uint32_t value_capacity = 64;
    uint64_t response_limit = IMAP_STATUS_RESPONSE_LIMIT;
};

// Feeds the pieces one after another and writes down every event; ends with
// MORE when the bytes ran out inside a response. A value left unterminated or
// outside its buffer, or a full receive buffer, ends the feed with *fault set
// (without fault, the text ends in FAULT instead).
inline std::string ImapEvents(const std::vector<std::string> &pieces, const ImapFeed &feed = ImapFeed(),
                              bool *fault = nullptr)
{
    bool own_fault = false;
    if (!fault)
        fault = &own_fault;
    *fault = false;
    std::vector<char> buffer(feed.receive_capacity);
    std::vector<char> value(feed.value_capacity);
    ImapReader reader;
    ImapReaderReset(&reader, buffer.data(), feed.receive_capacity, value.data(), feed.value_capacity);
    ImapSetResponseLimit(&reader, feed.response_limit);
    std::string events;
    size_t next = 0;
    std::string pending;
    for (;;) {
        ImapEvent event = ImapNext(&reader);
        if (event != IMAP_MORE) {
            if (reader.value_length >= feed.value_capacity || reader.value[reader.value_length] != '\0') {
                *fault = true;
                return fault == &own_fault ? events + " FAULT value" : events;
            }
            events += (events.empty() ? "" : " ") + ImapEventText(reader, event);
            if (event == IMAP_OVERSIZE)
                return events;
            continue;
        }
        while (pending.empty()) {
            if (next == pieces.size())
                return ImapBetweenResponses(&reader) ? events : events + (events.empty() ? "" : " ") + "MORE";
            pending = pieces[next++];
        }
        uint32_t room;
        char *space = ImapSpace(&reader, &room);
        if (room == 0) {
            *fault = true;
            return fault == &own_fault ? events + " FAULT room" : events;
        }
        size_t n = pending.size() < room ? pending.size() : room;
        memcpy(space, pending.data(), n);
        ImapReceived(&reader, (uint32_t)n);
        pending.erase(0, n);
    }
}
