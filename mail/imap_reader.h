// Splits the bytes of IMAP server responses into events, one token at a time.
//
// The transport appends pieces where ImapSpace says; ImapNext walks them byte
// by byte, so a response may arrive split anywhere. Each response opens with
// IMAP_BEGIN (its kind and tag known), hands out its tokens and closes with
// IMAP_END. After the status word of a status response (OK, NO, BAD, BYE,
// PREAUTH) comes an optional response code between IMAP_BRACKET_OPEN and
// IMAP_BRACKET_CLOSE and then the human text as one IMAP_TEXT; a continuation
// request holds only IMAP_TEXT.
//
// A token's text is copied into the caller's value buffer, NUL-terminated,
// and stays there until the next call. An atom, quoted string or text longer
// than the buffer is handed out cut (value_cut) and the rest read through; a
// literal that does not fit is read through and handed out empty with
// value_dropped set, so no byte of it is kept. A response that breaks the
// grammar gives IMAP_MALFORMED, is read through to its line end and closed
// with IMAP_END. A response whose bytes pass the response limit, or whose
// literal announces more than the limit leaves, gives IMAP_OVERSIZE from then
// on: the connection cannot be trusted to be in step any more.
#pragma once

#include <stdint.h>

enum {
    IMAP_TAG_LIMIT = 31,                        // a tag is kept at most this long
    IMAP_STATUS_RESPONSE_LIMIT = 65536,         // bytes of a response that is not a fetch or a search
};

enum ImapEvent {
    IMAP_MORE,           // more bytes are needed
    IMAP_BEGIN,          // a response starts: kind, tag
    IMAP_ATOM,           // an atom (numbers, flags and status words included) in value
    IMAP_NIL,            // the atom NIL
    IMAP_STRING,         // a quoted string or a literal in value (value_literal)
    IMAP_LIST_OPEN,      // "("
    IMAP_LIST_CLOSE,     // ")"
    IMAP_BRACKET_OPEN,   // "[": a response code, or a fetch item's section
    IMAP_BRACKET_CLOSE,  // "]"
    IMAP_TEXT,           // the human text of a status response or continuation request
    IMAP_END,            // the response is complete
    IMAP_MALFORMED,      // the response breaks the grammar; its line is dropped
    IMAP_OVERSIZE        // the response passed its byte limit
};

enum ImapKind { IMAP_UNTAGGED, IMAP_TAGGED, IMAP_CONTINUATION };

enum ImapStatus { IMAP_STATUS_NONE, IMAP_OK, IMAP_NO, IMAP_BAD, IMAP_BYE, IMAP_PREAUTH };

struct ImapReader {
    char *buffer;              // pieces from the transport
    uint32_t capacity;
    uint32_t start;            // first byte not yet taken
    uint32_t end;              // one past the last byte received
    char *value;               // the current token's text
    uint32_t value_capacity;
    uint32_t value_length;
    int32_t value_cut;         // the token was longer than the value buffer
    int32_t value_literal;     // the string came as a literal
    int32_t value_dropped;     // the literal did not fit and was read through
    uint64_t literal_size;     // as the literal announced it
    uint64_t literal_left;
    int32_t kind;              // ImapKind of the current response
    int32_t status;            // ImapStatus of the current response
    char tag[IMAP_TAG_LIMIT + 1];
    uint32_t tag_length;
    int32_t tag_cut;
    int32_t state;
    int32_t list_depth;
    int32_t bracket_depth;
    int32_t in_code;           // between the brackets of a response code
    int32_t literal_digits;
    uint32_t tokens;           // tokens of the current response handed out
    uint64_t response_bytes;   // bytes of the current response taken so far
    uint64_t response_limit;
    int32_t oversize;
};

void ImapReaderReset(ImapReader *reader, char *buffer, uint32_t capacity, char *value, uint32_t value_capacity);
// The byte limit of the responses from the next one on (a fetch or search may need more).
void ImapSetResponseLimit(ImapReader *reader, uint64_t limit);
ImapEvent ImapNext(ImapReader *reader);
// Where the next piece goes; room is at least 1 whenever ImapNext asked for more.
char *ImapSpace(ImapReader *reader, uint32_t *room);
void ImapReceived(ImapReader *reader, uint32_t count);
// Whether every byte taken so far belongs to complete responses.
int ImapBetweenResponses(const ImapReader *reader);
// Whether bytes received are still to be walked by ImapNext.
int ImapBytesHeld(const ImapReader *reader);

// The current atom compared with word regardless of case.
int ImapValueIs(const ImapReader *reader, const char *word);
// The current atom as a number: 0 unless it is all digits and fits in 63 bits.
int ImapValueNumber(const ImapReader *reader, uint64_t *number);
