// Splits the bytes of POP3 replies into lines inside one fixed buffer.
//
// The transport appends pieces where ReaderSpace says; ReaderNextLine hands
// out one line at a time, NUL-terminated in place, with its line end removed
// and, inside a multi-line reply, its dot-stuffing undone. A line longer than
// the buffer is handed out cut and the rest of it is dropped. Bytes that
// follow the end of a reply stay for the next one.
#pragma once

#include <stdint.h>

enum {
    STATUS_LINE_LIMIT = 512,          // a status line is judged on this much
    CONTENT_LINE_LIMIT = 3998,        // a content line is handed out at most this long
    STATUS_REPLY_BYTE_LIMIT = 65536,  // a one-line reply's bytes, over-long line included
    LIST_REPLY_BYTE_LIMIT = 64 << 20,
    HEADER_REPLY_BYTE_LIMIT = 1 << 20
};
// A TOP reply's bytes: none; the header's own are HEADER_REPLY_BYTE_LIMIT.
static const uint64_t TOP_REPLY_BYTE_LIMIT = ~(uint64_t)0;

enum ReaderResult {
    READER_LINE,      // a line is ready in line / line_length
    READER_MORE,      // more bytes are needed
    READER_END,       // the reply is complete
    READER_OVERSIZE   // the reply passed its byte limit
};

struct ReplyReader {
    char *buffer;
    uint32_t capacity;
    uint32_t start;        // first byte not yet taken
    uint32_t end;          // one past the last byte received
    uint32_t scanned;      // bytes from start known to hold no line feed
    uint64_t reply_bytes;  // bytes of the current reply taken so far
    uint64_t byte_limit;
    int32_t multi_line;
    int32_t phase;
    int32_t skipping;      // the rest of a cut line is being dropped
    char *line;
    uint32_t line_length;
    int32_t line_cut;
};

void ReaderReset(ReplyReader *reader, char *buffer, uint32_t capacity);
void ReaderBeginReply(ReplyReader *reader, int multi_line, uint64_t byte_limit);
ReaderResult ReaderNextLine(ReplyReader *reader);
// Where the next piece goes; room is at least 1 whenever ReaderNextLine asked for more.
char *ReaderSpace(ReplyReader *reader, uint32_t *room);
void ReaderReceived(ReplyReader *reader, uint32_t count);
// Drops every byte received but not yet taken.
void ReaderDiscardPending(ReplyReader *reader);
