#include "mail/reply_reader.h"

#include <string.h>

#include "core/state.h"

enum { PHASE_STATUS, PHASE_CONTENT, PHASE_DONE };

void ReaderReset(ReplyReader *reader, char *buffer, uint32_t capacity)
{
    memset(reader, 0, sizeof *reader);
    reader->buffer = buffer;
    reader->capacity = capacity;
    reader->phase = PHASE_DONE;
}

void ReaderBeginReply(ReplyReader *reader, int multi_line, uint64_t byte_limit)
{
    reader->reply_bytes = 0;
    reader->byte_limit = byte_limit;
    reader->multi_line = multi_line;
    reader->phase = PHASE_STATUS;
    reader->skipping = 0;
    reader->line = 0;
    reader->line_length = 0;
    reader->line_cut = 0;
}

static void Consume(ReplyReader *reader, uint32_t count)
{
    reader->start += count;
    reader->reply_bytes += count;
    // scanned counts from start, so it loses its meaning once start moves.
    reader->scanned = 0;
}

ReaderResult ReaderNextLine(ReplyReader *reader)
{
    for (;;) {
        if (reader->reply_bytes > reader->byte_limit)
            return READER_OVERSIZE;

        char *from = reader->buffer + reader->start;
        uint32_t pending = reader->end - reader->start;
        // Resumes after the bytes already searched, so a line arriving in many small pieces is not
        // searched from its head each time.
        char *feed = (char *)memchr(from + reader->scanned, '\n', pending - reader->scanned);

        // A reply is not complete before the rest of a cut line has been drained.
        if (reader->skipping) {
            if (!feed) {
                // Dropped bytes count towards the limit too, so a line that never ends finishes as
                // READER_OVERSIZE.
                Consume(reader, pending);
                if (reader->reply_bytes > reader->byte_limit)
                    return READER_OVERSIZE;
                return READER_MORE;
            }
            Consume(reader, (uint32_t)(feed - from) + 1);
            reader->skipping = 0;
            continue;
        }
        if (reader->phase == PHASE_DONE)
            return READER_END;

        // Two bytes of the buffer stay free for a line end, so a full buffer always holds a line.
        uint32_t limit = reader->capacity - 2;
        uint32_t phase_limit = reader->phase == PHASE_STATUS ? STATUS_LINE_LIMIT : CONTENT_LINE_LIMIT;
        if (limit > phase_limit)
            limit = phase_limit;
        uint32_t length;
        uint32_t consumed;
        int cut = 0;
        if (feed) {
            length = (uint32_t)(feed - from);
            consumed = length + 1;
            if (length > 0 && from[length - 1] == '\r')
                length--;
            if (length > limit) {
                length = limit;
                cut = 1;
            }
        } else if (pending >= limit + 2) {
            // Longer than the limit whatever follows: hand out the head, drop the rest.
            length = limit;
            // With a limit of 512, 513 pending bytes may still be 512 of text and a CR; 514
            // without a line feed prove the line too long.
            consumed = limit;
            cut = 1;
        } else {
            reader->scanned = pending;
            return READER_MORE;
        }

        // The NUL lands on the line end or on a byte of the part being dropped, never on the next
        // line.
        from[length] = '\0';
        Consume(reader, consumed);
        if (cut && !feed) {
            reader->skipping = 1;
            // Set after Consume, which clears it: the bytes left over were already searched and
            // hold no line feed.
            reader->scanned = pending - consumed;
        }
        if (reader->reply_bytes > reader->byte_limit)
            return READER_OVERSIZE;

        reader->line = from;
        reader->line_length = length;
        reader->line_cut = cut;

        if (reader->phase == PHASE_STATUS) {
            reader->phase = reader->multi_line && from[0] == '+' ? PHASE_CONTENT : PHASE_DONE;
            return READER_LINE;
        }
        // A lone "." ends the reply; otherwise one leading dot is removed, so "..a" is handed out
        // as ".a" with length 2.
        if (from[0] == '.') {
            if (length == 1 && !cut) {
                reader->phase = PHASE_DONE;
                return READER_END;
            }
            reader->line++;
            reader->line_length--;
        }
        return READER_LINE;
    }
}

char *ReaderSpace(ReplyReader *reader, uint32_t *room)
{
    return ReceiveSpace(reader->buffer, reader->capacity, &reader->start, &reader->end, room);
}

void ReaderReceived(ReplyReader *reader, uint32_t count)
{
    reader->end += count;
}

void ReaderDiscardPending(ReplyReader *reader)
{
    reader->start = 0;
    reader->end = 0;
    reader->scanned = 0;
    // Otherwise the next bytes to arrive would be dropped as the rest of the old line.
    reader->skipping = 0;
}
