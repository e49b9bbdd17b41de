#include "mail/imap_reader.h"

#include <string.h>

#include "core/state.h"

enum ReaderState {
    STATE_START,            // before the first byte of a response
    STATE_AFTER_STAR,       // "*" taken, the blank must follow
    STATE_TAG,
    STATE_CONTINUATION,     // "+" taken
    STATE_DATA,             // between tokens
    STATE_ATOM,
    STATE_QUOTED,
    STATE_QUOTED_ESCAPE,
    STATE_LITERAL_SIZE,     // "{" taken
    STATE_LITERAL_PLUS,     // "{n+" taken
    STATE_LITERAL_CR,       // "{n}" taken, the line end must follow
    STATE_LITERAL_LF,
    STATE_LITERAL_BODY,
    STATE_LINE_CR,          // a carriage return between tokens
    STATE_STATUS_BLANK,     // after the status word
    STATE_CODE_OR_TEXT,
    STATE_AFTER_CODE,
    STATE_TEXT,
    STATE_SKIP_LINE,        // a malformed response is read through to its line end
    STATE_END_PENDING       // the line end is taken; IMAP_END comes next
};

// Returned by a step that took a byte without completing an event.
static const int NO_EVENT = -1;

static const char *const status_words[] = {"OK", "NO", "BAD", "BYE", "PREAUTH"};

void ImapReaderReset(ImapReader *reader, char *buffer, uint32_t capacity, char *value, uint32_t value_capacity)
{
    memset(reader, 0, sizeof *reader);
    reader->buffer = buffer;
    reader->capacity = capacity;
    reader->value = value;
    reader->value_capacity = value_capacity;
    reader->value[0] = '\0';
    reader->response_limit = IMAP_STATUS_RESPONSE_LIMIT;
    reader->state = STATE_START;
}

void ImapSetResponseLimit(ImapReader *reader, uint64_t limit)
{
    reader->response_limit = limit;
}

static void BeginValue(ImapReader *reader)
{
    reader->value_length = 0;
    reader->value_cut = 0;
    reader->value_literal = 0;
    reader->value_dropped = 0;
    reader->literal_size = 0;
    reader->value[0] = '\0';
}

static void AddToValue(ImapReader *reader, char c)
{
    if (reader->value_length + 1 >= reader->value_capacity) {
        reader->value_cut = 1;
        return;
    }
    reader->value[reader->value_length++] = c;
    reader->value[reader->value_length] = '\0';
}

static void BeginResponse(ImapReader *reader)
{
    reader->kind = IMAP_TAGGED;
    reader->status = IMAP_STATUS_NONE;
    reader->tag[0] = '\0';
    reader->tag_length = 0;
    reader->tag_cut = 0;
    reader->list_depth = 0;
    reader->bracket_depth = 0;
    reader->in_code = 0;
    reader->tokens = 0;
    reader->response_bytes = 0;
    BeginValue(reader);
}

// A broken response has no status to go by.
static int Malformed(ImapReader *reader)
{
    reader->status = IMAP_STATUS_NONE;
    reader->state = STATE_SKIP_LINE;
    return IMAP_MALFORMED;
}

static int IsDelimiter(unsigned char c)
{
    return c == ' ' || c == '(' || c == ')' || c == '[' || c == ']' || c == '"' || c == '{' || c == '\r' ||
           c == '\n';
}

static int SameWord(const char *text, uint32_t length, const char *word)
{
    uint32_t i = 0;
    for (; i < length && word[i]; i++) {
        char a = text[i];
        char b = word[i];
        if (a >= 'a' && a <= 'z')
            a = (char)(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = (char)(b - 'a' + 'A');
        if (a != b)
            return 0;
    }
    return i == length && word[i] == '\0';
}

// The line end outside a literal closes the response, unless a list or a
// response code is still open.
static int LineEnd(ImapReader *reader)
{
    if (reader->list_depth > 0 || reader->in_code) {
        reader->status = IMAP_STATUS_NONE;
        reader->state = STATE_END_PENDING;
        return IMAP_MALFORMED;
    }
    reader->state = STATE_START;
    return IMAP_END;
}

static int FinishAtom(ImapReader *reader)
{
    reader->state = STATE_DATA;
    int first = reader->tokens++ == 0 && !reader->in_code;
    if (!reader->value_cut && SameWord(reader->value, reader->value_length, "NIL"))
        return first && reader->kind == IMAP_TAGGED ? Malformed(reader) : IMAP_NIL;
    if (first) {
        for (int i = 0; i < (int)(sizeof status_words / sizeof status_words[0]); i++) {
            if (!reader->value_cut && SameWord(reader->value, reader->value_length, status_words[i])) {
                reader->status = IMAP_OK + i;
                reader->state = STATE_STATUS_BLANK;
                return IMAP_ATOM;
            }
        }
        // A tagged response is always a status response.
        if (reader->kind == IMAP_TAGGED)
            return Malformed(reader);
    }
    return IMAP_ATOM;
}

static int StartLiteralBody(ImapReader *reader)
{
    uint64_t size = reader->literal_size;
    // The line feed that ends the announcement is taken with this byte.
    if (size > reader->response_limit - reader->response_bytes - 1) {
        reader->oversize = 1;
        return IMAP_OVERSIZE;
    }
    reader->value_literal = 1;
    reader->value_dropped = size >= reader->value_capacity;
    reader->literal_left = size;
    reader->tokens++;
    if (size == 0) {
        reader->state = STATE_DATA;
        return IMAP_STRING;
    }
    reader->state = STATE_LITERAL_BODY;
    return NO_EVENT;
}

// One byte in the state the reader is in: whether it is taken, and the event it completes.
static int Step(ImapReader *reader, unsigned char c, int *taken)
{
    *taken = 1;
    switch (reader->state) {
    case STATE_START:
        BeginResponse(reader);
        if (c == '*') {
            reader->kind = IMAP_UNTAGGED;
            reader->state = STATE_AFTER_STAR;
            return NO_EVENT;
        }
        if (c == '+') {
            reader->kind = IMAP_CONTINUATION;
            reader->state = STATE_CONTINUATION;
            return IMAP_BEGIN;
        }
        reader->state = STATE_TAG;
        *taken = 0;
        return NO_EVENT;
    case STATE_AFTER_STAR:
        if (c != ' ') {
            *taken = 0;
            return Malformed(reader);
        }
        reader->state = STATE_DATA;
        return IMAP_BEGIN;
    case STATE_TAG:
        if (c == ' ' && reader->tag_length > 0) {
            reader->state = STATE_DATA;
            return IMAP_BEGIN;
        }
        if (c <= ' ' || c == 0x7F || c == '(' || c == ')' || c == '{' || c == '"' || c == '\\' || c == '+' ||
            c == '*' || c == '%') {
            *taken = 0;
            return Malformed(reader);
        }
        if (reader->tag_length < IMAP_TAG_LIMIT) {
            reader->tag[reader->tag_length++] = (char)c;
            reader->tag[reader->tag_length] = '\0';
        } else {
            reader->tag_cut = 1;
        }
        return NO_EVENT;
    case STATE_CONTINUATION:
        // "+" may stand alone on its line.
        if (c != ' ')
            *taken = 0;
        BeginValue(reader);
        reader->state = STATE_TEXT;
        return NO_EVENT;
    case STATE_DATA:
        switch (c) {
        case ' ':
            return NO_EVENT;
        case '(':
            reader->list_depth++;
            reader->tokens++;
            return IMAP_LIST_OPEN;
        case ')':
            if (reader->list_depth == 0) {
                *taken = 0;
                return Malformed(reader);
            }
            reader->list_depth--;
            return IMAP_LIST_CLOSE;
        case '[':
            reader->bracket_depth++;
            reader->tokens++;
            return IMAP_BRACKET_OPEN;
        case ']':
            if (reader->bracket_depth == 0 || (reader->in_code && reader->list_depth > 0)) {
                *taken = 0;
                return Malformed(reader);
            }
            if (--reader->bracket_depth == 0 && reader->in_code) {
                reader->in_code = 0;
                reader->state = STATE_AFTER_CODE;
            }
            return IMAP_BRACKET_CLOSE;
        case '"':
            BeginValue(reader);
            reader->state = STATE_QUOTED;
            return NO_EVENT;
        case '{':
            BeginValue(reader);
            reader->literal_digits = 0;
            reader->state = STATE_LITERAL_SIZE;
            return NO_EVENT;
        case '\r':
            reader->state = STATE_LINE_CR;
            return NO_EVENT;
        case '\n':
            return LineEnd(reader);
        default:
            BeginValue(reader);
            reader->state = STATE_ATOM;
            *taken = 0;
            return NO_EVENT;
        }
    case STATE_ATOM:
        if (IsDelimiter(c)) {
            *taken = 0;
            return FinishAtom(reader);
        }
        AddToValue(reader, (char)c);
        return NO_EVENT;
    case STATE_QUOTED:
        if (c == '\r' || c == '\n') {
            *taken = 0;
            return Malformed(reader);
        }
        if (c == '\\') {
            reader->state = STATE_QUOTED_ESCAPE;
            return NO_EVENT;
        }
        if (c == '"') {
            reader->tokens++;
            reader->state = STATE_DATA;
            return IMAP_STRING;
        }
        AddToValue(reader, (char)c);
        return NO_EVENT;
    case STATE_QUOTED_ESCAPE:
        if (c == '\r' || c == '\n') {
            *taken = 0;
            return Malformed(reader);
        }
        AddToValue(reader, (char)c);
        reader->state = STATE_QUOTED;
        return NO_EVENT;
    case STATE_LITERAL_SIZE:
        if (c >= '0' && c <= '9') {
            // Nineteen digits always fit in 64 bits; nothing longer is a size anyone means.
            if (++reader->literal_digits > 19) {
                *taken = 0;
                return Malformed(reader);
            }
            reader->literal_size = reader->literal_size * 10 + (c - '0');
            return NO_EVENT;
        }
        if (reader->literal_digits > 0 && c == '+') {
            reader->state = STATE_LITERAL_PLUS;
            return NO_EVENT;
        }
        if (reader->literal_digits > 0 && c == '}') {
            reader->state = STATE_LITERAL_CR;
            return NO_EVENT;
        }
        *taken = 0;
        return Malformed(reader);
    case STATE_LITERAL_PLUS:
        if (c == '}') {
            reader->state = STATE_LITERAL_CR;
            return NO_EVENT;
        }
        *taken = 0;
        return Malformed(reader);
    case STATE_LITERAL_CR:
        if (c == '\r') {
            reader->state = STATE_LITERAL_LF;
            return NO_EVENT;
        }
        if (c == '\n')
            return StartLiteralBody(reader);
        *taken = 0;
        return Malformed(reader);
    case STATE_LITERAL_LF:
        if (c == '\n')
            return StartLiteralBody(reader);
        *taken = 0;
        return Malformed(reader);
    case STATE_LINE_CR:
        if (c == '\n')
            return LineEnd(reader);
        *taken = 0;
        return Malformed(reader);
    case STATE_STATUS_BLANK:
        if (c == ' ') {
            reader->state = STATE_CODE_OR_TEXT;
            return NO_EVENT;
        }
        *taken = 0;
        reader->state = STATE_CODE_OR_TEXT;
        return NO_EVENT;
    case STATE_CODE_OR_TEXT:
        if (c == '[') {
            reader->in_code = 1;
            reader->bracket_depth = 1;
            reader->state = STATE_DATA;
            return IMAP_BRACKET_OPEN;
        }
        *taken = 0;
        BeginValue(reader);
        reader->state = STATE_TEXT;
        return NO_EVENT;
    case STATE_AFTER_CODE:
        if (c != ' ')
            *taken = 0;
        BeginValue(reader);
        reader->state = STATE_TEXT;
        return NO_EVENT;
    case STATE_TEXT:
        if (c == '\n') {
            if (reader->value_length > 0 && reader->value[reader->value_length - 1] == '\r')
                reader->value[--reader->value_length] = '\0';
            reader->state = STATE_END_PENDING;
            return IMAP_TEXT;
        }
        AddToValue(reader, (char)c);
        return NO_EVENT;
    case STATE_SKIP_LINE:
        if (c == '\n') {
            reader->state = STATE_START;
            return IMAP_END;
        }
        return NO_EVENT;
    default:
        *taken = 0;
        return NO_EVENT;
    }
}

// The bytes of a literal's body that are at hand, taken at once.
static int TakeLiteral(ImapReader *reader)
{
    uint32_t pending = reader->end - reader->start;
    uint32_t count = reader->literal_left < pending ? (uint32_t)reader->literal_left : pending;
    if (!reader->value_dropped) {
        memcpy(reader->value + reader->value_length, reader->buffer + reader->start, count);
        reader->value_length += count;
        reader->value[reader->value_length] = '\0';
    }
    reader->start += count;
    reader->response_bytes += count;
    reader->literal_left -= count;
    if (reader->literal_left > 0)
        return NO_EVENT;
    reader->state = STATE_DATA;
    return IMAP_STRING;
}

ImapEvent ImapNext(ImapReader *reader)
{
    if (reader->oversize)
        return IMAP_OVERSIZE;
    if (reader->state == STATE_END_PENDING) {
        reader->state = STATE_START;
        return IMAP_END;
    }
    while (reader->start < reader->end) {
        int event;
        if (reader->state == STATE_LITERAL_BODY) {
            event = TakeLiteral(reader);
        } else {
            int taken;
            event = Step(reader, (unsigned char)reader->buffer[reader->start], &taken);
            if (taken) {
                reader->start++;
                reader->response_bytes++;
            }
        }
        if (reader->response_bytes > reader->response_limit) {
            reader->oversize = 1;
            return IMAP_OVERSIZE;
        }
        if (event != NO_EVENT)
            return (ImapEvent)event;
        if (reader->state == STATE_END_PENDING) {
            reader->state = STATE_START;
            return IMAP_END;
        }
    }
    return IMAP_MORE;
}

char *ImapSpace(ImapReader *reader, uint32_t *room)
{
    return ReceiveSpace(reader->buffer, reader->capacity, &reader->start, &reader->end, room);
}

void ImapReceived(ImapReader *reader, uint32_t count)
{
    reader->end += count;
}

int ImapBetweenResponses(const ImapReader *reader)
{
    return reader->state == STATE_START;
}

int ImapBytesHeld(const ImapReader *reader)
{
    return reader->end > reader->start;
}

int ImapValueIs(const ImapReader *reader, const char *word)
{
    return !reader->value_cut && SameWord(reader->value, reader->value_length, word);
}

int ImapValueNumber(const ImapReader *reader, uint64_t *number)
{
    if (reader->value_cut || reader->value_length == 0 || reader->value_length > 19)
        return 0;
    uint64_t n = 0;
    for (uint32_t i = 0; i < reader->value_length; i++) {
        char c = reader->value[i];
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (uint64_t)(c - '0');
    }
    if (n > INT64_MAX)
        return 0;
    *number = n;
    return 1;
}
