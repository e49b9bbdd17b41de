/*
 * Runs a ReplyReader over mail server replies that arrive in pieces and checks the lines it hands
 * out. Read does the work for all but two tests: it asks for lines until there is none, then
 * copies bytes into the space the reader offers and reports how many. A buffer is given to the
 * reader once with ReaderReset, and each reply starts with ReaderBeginReply. The two tests that
 * call the reader directly put several replies into one buffer, where the unread bytes have to
 * last from one reply to the next.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "mail/reply_reader.h"

namespace {

enum { RECEIVE_BYTES = RECEIVE_LIMIT };

// If ended and oversize are both false, the pieces ran out before the reply was complete. cut has
// one entry for each entry of lines.
struct Outcome {
    std::vector<std::string> lines;
    bool ended = false;
    bool oversize = false;
    std::vector<bool> cut;
};

// Feeds the pieces one after another and collects what the reader hands out.
Outcome Read(const std::vector<std::string> &pieces, int multi_line, uint32_t capacity = 64,
             uint64_t limit = 1 << 20)
{
    std::vector<char> buffer(capacity);
    ReplyReader reader;
    ReaderReset(&reader, buffer.data(), capacity);
    ReaderBeginReply(&reader, multi_line, limit);
    Outcome outcome;
    size_t next = 0;
    std::string pending;
    for (;;) {
        ReaderResult result = ReaderNextLine(&reader);
        if (result == READER_LINE) {
            // The line is copied now, because the next call changes what line and line_length
            // describe.
            outcome.lines.push_back(std::string(reader.line, reader.line_length));
            outcome.cut.push_back(reader.line_cut != 0);
            EXPECT_EQ(reader.line[reader.line_length], '\0');
            continue;
        }
        if (result == READER_END) {
            outcome.ended = true;
            return outcome;
        }
        if (result == READER_OVERSIZE) {
            outcome.oversize = true;
            return outcome;
        }
        // Coming here means that the reader cannot go on without more bytes.
        if (pending.empty()) {
            if (next == pieces.size())
                return outcome;
            pending = pieces[next++];
            // An empty piece brings no bytes, so the next one is tried. The test that tries every
            // split passes one at either end.
            if (pending.empty())
                continue;
        }
        uint32_t room;
        char *space = ReaderSpace(&reader, &room);
        // With no room nothing would be copied, pending would never shrink and the loop would not
        // end. The reader has to make room even in the middle of a line longer than its buffer.
        EXPECT_GT(room, 0u);
        // A piece larger than the room goes in by parts, so one piece can take several turns.
        size_t n = std::min<size_t>(room, pending.size());
        memcpy(space, pending.data(), n);
        ReaderReceived(&reader, (uint32_t)n);
        pending.erase(0, n);
    }
}

TEST(ReplyReader, OneLineReplyEndsAtItsLineEndWhateverThePieces)
{
    // A line ends at "\r\n" or at "\n" alone. A "\r" that comes last in a piece must not be handed
    // out as part of the line.
    const std::vector<std::vector<std::string>> splits = {
        {"+OK ready\r\n"},
        {"+", "OK ready\r\n"},
        {"+OK ready\r", "\n"},
        {"+OK ready", "\r", "\n"},
        {"+OK ready\n"},
    };
    for (const auto &pieces : splits) {
        Outcome outcome = Read(pieces, 0);
        ASSERT_TRUE(outcome.ended);
        ASSERT_EQ(outcome.lines.size(), 1u);
        EXPECT_EQ(outcome.lines[0], "+OK ready");
    }
}

TEST(ReplyReader, OneLineReplyWithoutLineEndIsNotComplete)
{
    Outcome outcome = Read({"+OK no end yet"}, 0);
    EXPECT_FALSE(outcome.ended);
    EXPECT_TRUE(outcome.lines.empty());
}

TEST(ReplyReader, NegativeStatusEndsAMultiLineReply)
{
    // No list follows a negative status, so the reply is over after one line although a multi-line
    // one was asked for.
    Outcome outcome = Read({"-ERR no such command\r\n1 a\r\n.\r\n"}, 1);
    ASSERT_TRUE(outcome.ended);
    ASSERT_EQ(outcome.lines.size(), 1u);
    EXPECT_EQ(outcome.lines[0], "-ERR no such command");
}

TEST(ReplyReader, MultiLineReplyIsUnstuffedAndEndsAtTheDotLine)
{
    // One leading dot is taken off each content line: ".." becomes ".", "..x" becomes ".x" and
    // ".y" becomes "y". Only a line that is a single dot as received ends the reply, so the reader
    // must not decide on a dot before it sees what follows.
    const std::string reply = "+OK\r\n1 a\r\n..\r\n..x\r\n.y\r\n.\r\n";
    // Every split of the reply into two pieces gives the same lines.
    for (size_t split = 0; split <= reply.size(); split++) {
        Outcome outcome = Read({reply.substr(0, split), reply.substr(split)}, 1);
        ASSERT_TRUE(outcome.ended) << split;
        EXPECT_EQ(outcome.lines, (std::vector<std::string>{"+OK", "1 a", ".", ".x", "y"}))
            << split;
    }
}

TEST(ReplyReader, EmptyListEndsAtOnce)
{
    Outcome outcome = Read({"+OK\r\n.\r\n"}, 1);
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"+OK"}));
}

TEST(ReplyReader, LineLongerThanTheBufferIsCutNotSplit)
{
    // A buffer of 64 bytes gives lines of up to 62 characters. The other 138 are dropped up to the
    // line end, and "next" comes out whole as a line of its own.
    const std::string long_line(200, 'x');
    Outcome outcome = Read({"+OK\r\n", long_line + "\r\nnext\r\n.\r\n"}, 1, 64);
    ASSERT_TRUE(outcome.ended);
    ASSERT_EQ(outcome.lines.size(), 3u);
    EXPECT_EQ(outcome.lines[1], std::string(62, 'x'));
    EXPECT_TRUE(outcome.cut[1]);
    EXPECT_EQ(outcome.lines[2], "next");
    EXPECT_FALSE(outcome.cut[2]);
}

TEST(ReplyReader, LineOfExactlyTheLimitIsWhole)
{
    const std::string line(62, 'y');
    Outcome outcome = Read({"+OK\r\n" + line + "\r\n.\r\n"}, 1, 64);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.lines[1], line);
    EXPECT_FALSE(outcome.cut[1]);
}

// The program's buffer is far bigger than a line may be: content lines are
// cut at the same length as in a buffer of 4000 bytes, with or without their
// line end in the same piece.
TEST(ReplyReader, ContentLinesInTheProgramsBufferAreCutAtTheLineLimit)
{
    struct Case {
        size_t length;
        bool split;       // the line end comes in a later piece
        bool cut;
    } cases[] = {
        {CONTENT_LINE_LIMIT, false, false},
        {CONTENT_LINE_LIMIT, true, false},
        {CONTENT_LINE_LIMIT + 1, false, true},
        {CONTENT_LINE_LIMIT + 1, true, true},
        {40000, false, true},
        {200000, true, true},
    };
    for (const Case &c : cases) {
        const std::string line(c.length, 'w');
        // In the split cases the reader has the whole text before it sees a line end. A line of
        // exactly the limit must not count as cut at that point, while one more character makes it
        // cut.
        std::vector<std::string> pieces;
        if (c.split)
            pieces = {"+OK\r\n" + line, "\r\nnext\r\n.\r\n"};
        else
            pieces = {"+OK\r\n" + line + "\r\nnext\r\n.\r\n"};
        // The default reply limit of 1048576 bytes is above the longest line here, so only the
        // line limit is at work.
        Outcome outcome = Read(pieces, 1, RECEIVE_BYTES);
        SCOPED_TRACE(c.length);
        ASSERT_TRUE(outcome.ended);
        ASSERT_EQ(outcome.lines.size(), 3u);
        EXPECT_EQ(outcome.lines[1], line.substr(0, CONTENT_LINE_LIMIT));
        EXPECT_EQ(outcome.cut[1], c.cut);
        EXPECT_EQ(outcome.lines[2], "next");
    }
}

// A batch of replies that came in one piece is read reply by reply from it.
TEST(ReplyReader, RepliesOfABatchComeOutOfOnePiece)
{
    std::string batch;
    for (int n = 1; n <= 6; n++)
        batch += "+OK\r\n" + std::string(9000, (char)('a' + n)) + "\r\n.\r\n";
    // Each reply is 5 + 9000 + 5 bytes, 54060 in all. The batch is copied in without a loop, so it
    // has to fit at once.
    ASSERT_LT(batch.size(), (size_t)RECEIVE_BYTES);
    std::vector<char> buffer(RECEIVE_BYTES);
    ReplyReader reader;
    ReaderReset(&reader, buffer.data(), RECEIVE_BYTES);
    uint32_t room;
    // The bytes go in before any reply is begun; each ReaderBeginReply then starts where the reply
    // before it ended.
    char *space = ReaderSpace(&reader, &room);
    ASSERT_GE(room, batch.size());
    memcpy(space, batch.data(), batch.size());
    ReaderReceived(&reader, (uint32_t)batch.size());
    for (int n = 1; n <= 6; n++) {
        ReaderBeginReply(&reader, 1, 1 << 20);
        ASSERT_EQ(ReaderNextLine(&reader), READER_LINE);
        EXPECT_STREQ(reader.line, "+OK");
        ASSERT_EQ(ReaderNextLine(&reader), READER_LINE) << n;
        EXPECT_EQ(reader.line_length, (uint32_t)CONTENT_LINE_LIMIT);
        // The letter differs from reply to reply, which shows that the dropped rest of the line
        // before did not leak into this one.
        EXPECT_EQ(reader.line[0], (char)('a' + n));
        EXPECT_EQ(ReaderNextLine(&reader), READER_END);
    }
    // A finished reply stays finished: asking again repeats the end until another reply is begun.
    EXPECT_EQ(ReaderNextLine(&reader), READER_END);
}

TEST(ReplyReader, StatusLineIsJudgedOnItsFirst512Bytes)
{
    // The status line has 703 characters. The buffer of 4000 could hold it, so it is the status
    // limit that cuts it, and the limit is passed only in the second piece.
    const std::string status = "+OK" + std::string(700, 'g');
    Outcome outcome = Read({status.substr(0, 300), status.substr(300) + "\r\n"}, 0, 4000);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.lines[0], status.substr(0, STATUS_LINE_LIMIT));
    EXPECT_TRUE(outcome.cut[0]);
}

TEST(ReplyReader, ReplyPastItsByteLimitStops)
{
    // These are 10000 bytes without a line end against a limit of 5000. No line ever completes, so
    // only the byte count can stop the reading.
    std::vector<std::string> pieces(100, std::string(100, 'z'));
    Outcome outcome = Read(pieces, 0, 4000, 5000);
    EXPECT_TRUE(outcome.oversize);
}

TEST(ReplyReader, BytesAfterTheReplyStayForTheNextOne)
{
    std::vector<char> buffer(64);
    ReplyReader reader;
    ReaderReset(&reader, buffer.data(), 64);
    ReaderBeginReply(&reader, 0, 1000);
    uint32_t room;
    char *space = ReaderSpace(&reader, &room);
    const char both[] = "+OK one\r\n+OK two\r\n";
    memcpy(space, both, sizeof both - 1);
    ReaderReceived(&reader, sizeof both - 1);
    ASSERT_EQ(ReaderNextLine(&reader), READER_LINE);
    EXPECT_STREQ(reader.line, "+OK one");
    ASSERT_EQ(ReaderNextLine(&reader), READER_END);
    ReaderBeginReply(&reader, 0, 1000);
    // No bytes were added since the first reply, so this line comes from what was left in the
    // buffer.
    ASSERT_EQ(ReaderNextLine(&reader), READER_LINE);
    EXPECT_STREQ(reader.line, "+OK two");
}

}  // namespace
