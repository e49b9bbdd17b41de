#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/imap_reader.h"
#include "unit/imap_events.h"

namespace {

struct Case {
    const char *name;
    std::string bytes;
    std::string events;
};

// What every server sends: greeting, capabilities, status responses with and
// without codes, data responses, continuation requests; and the grammar's
// corners: quoted escapes, literals of both kinds, NIL, nested lists, 8-bit
// text, bare line feeds.
const std::vector<Case> &WellFormedCases()
{
    static const std::vector<Case> cases = {
        {"greeting with capability code",
         "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ IDLE STARTTLS AUTH=PLAIN] Dovecot ready.\r\n",
         "* A<OK> [ A<CAPABILITY> A<IMAP4rev1> A<SASL-IR> A<LITERAL+> A<IDLE> A<STARTTLS> A<AUTH=PLAIN> ] "
         "T<Dovecot ready.> END OK"},
        {"greeting without code", "* OK IMAP4rev1 server ready\r\n", "* A<OK> T<IMAP4rev1 server ready> END OK"},
        {"preauth", "* PREAUTH [READ-WRITE] hello\r\n", "* A<PREAUTH> [ A<READ-WRITE> ] T<hello> END PREAUTH"},
        {"bye", "* BYE Server shutting down\r\n", "* A<BYE> T<Server shutting down> END BYE"},
        {"tagged ok with code and parentheses in text",
         "a1 OK [READ-ONLY] Examine completed (0.001 + 0.000 secs).\r\n",
         "a1 A<OK> [ A<READ-ONLY> ] T<Examine completed (0.001 + 0.000 secs).> END OK"},
        {"tagged no, busy mailbox", "a2 NO [UNAVAILABLE] Temporary failure\r\n",
         "a2 A<NO> [ A<UNAVAILABLE> ] T<Temporary failure> END NO"},
        {"tagged bad in lower case, no text", "A0003 bad\r\n", "A0003 A<bad> T<> END BAD"},
        {"code and no text", "* OK [UIDNEXT 4]\r\n", "* A<OK> [ A<UIDNEXT> A<4> ] T<> END OK"},
        {"code with a list", "* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Flags permitted.\r\n",
         "* A<OK> [ A<PERMANENTFLAGS> ( A<\\Answered> A<\\Seen> A<\\*> ) ] T<Flags permitted.> END OK"},
        {"text that looks like a code later", "* NO text [not a code] \"odd\r\n",
         "* A<NO> T<text [not a code] \"odd> END NO"},
        {"continuation with text", "+ idling\r\n", "+ T<idling> END"},
        {"continuation empty after blank", "+ \r\n", "+ T<> END"},
        {"continuation alone", "+\r\n", "+ T<> END"},
        {"continuation with base64", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", "+ T<eyJzdGF0dXMiOiI0MDEifQ==> END"},
        {"capability data", "* CAPABILITY IMAP4rev1 IDLE LOGINDISABLED\r\n",
         "* A<CAPABILITY> A<IMAP4rev1> A<IDLE> A<LOGINDISABLED> END"},
        {"exists, recent, expunge", "* 23 EXISTS\r\n* 0 RECENT\r\n* 5 EXPUNGE\r\n",
         "* A<23> A<EXISTS> END * A<0> A<RECENT> END * A<5> A<EXPUNGE> END"},
        {"flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n",
         "* A<FLAGS> ( A<\\Answered> A<\\Flagged> A<\\Deleted> A<\\Seen> A<\\Draft> ) END"},
        {"search", "* SEARCH 2 84 882\r\n", "* A<SEARCH> A<2> A<84> A<882> END"},
        {"empty search", "* SEARCH\r\n", "* A<SEARCH> END"},
        {"fetch with flags", "* 12 FETCH (UID 4827 FLAGS (\\Seen))\r\n",
         "* A<12> A<FETCH> ( A<UID> A<4827> A<FLAGS> ( A<\\Seen> ) ) END"},
        {"fetch with empty flags", "* 1 FETCH (FLAGS ())\r\n", "* A<1> A<FETCH> ( A<FLAGS> ( ) ) END"},
        {"header fetch with literal",
         "* 3 FETCH (UID 7 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {40}\r\n"
         "From: A <a@b>\r\nSubject: Hi (there)\r\n\r\n\r\n)\r\n",
         "* A<3> A<FETCH> ( A<UID> A<7> A<BODY> [ A<HEADER.FIELDS> ( A<FROM> A<SUBJECT> A<DATE> ) ] "
         "L<From: A <a@b>\r\nSubject: Hi (there)\r\n\r\n\r\n> ) END"},
        {"non-synchronizing literal", "* 1 FETCH (BODY[] {3+}\r\nabc)\r\n",
         "* A<1> A<FETCH> ( A<BODY> [ ] L<abc> ) END"},
        {"empty literal", "* 1 FETCH (BODY[HEADER] {0}\r\n)\r\n",
         "* A<1> A<FETCH> ( A<BODY> [ A<HEADER> ] L<> ) END"},
        {"literal holding what looks like a tagged response", "* 1 FETCH (BODY[] {19}\r\na1 OK done\r\n* BYE x)\r\n",
         "* A<1> A<FETCH> ( A<BODY> [ ] L<a1 OK done\r\n* BYE x> ) END"},
        {"literal ending the line", "* LIST () \"/\" {5}\r\nINBOX\r\n",
         "* A<LIST> ( ) S</> L<INBOX> END"},
        {"partial fetch origin", "* 1 FETCH (BODY[]<0> {2}\r\nab)\r\n",
         "* A<1> A<FETCH> ( A<BODY> [ ] A<<0>> L<ab> ) END"},
        {"quoted escapes", "* LIST (\\HasNoChildren) \"/\" \"a \\\"b\\\" \\\\c\"\r\n",
         "* A<LIST> ( A<\\HasNoChildren> ) S</> S<a \"b\" \\c> END"},
        {"empty quoted", "* 1 FETCH (X \"\")\r\n", "* A<1> A<FETCH> ( A<X> S<> ) END"},
        {"nil and what only looks like it",
         "* 1 FETCH (ENVELOPE (NIL nil \"NIL\" NILS {3}\r\nNIL))\r\n",
         "* A<1> A<FETCH> ( A<ENVELOPE> ( NIL NIL S<NIL> A<NILS> L<NIL> ) ) END"},
        {"nested lists", "* 1 FETCH (BODYSTRUCTURE ((\"a\" (\"b\" ((c)))) d))\r\n",
         "* A<1> A<FETCH> ( A<BODYSTRUCTURE> ( ( S<a> ( S<b> ( ( A<c> ) ) ) ) A<d> ) ) END"},
        {"8-bit text everywhere",
         "* OK Gr\xC3\xBC\xC3\x9F" "e\r\n* 1 FETCH (X \"Z\xC3\xBCrich\" Y \xE2\x86\x92 {2}\r\n\xFF\x80)\r\n",
         "* A<OK> T<Gr\xC3\xBC\xC3\x9F" "e> END OK * A<1> A<FETCH> ( A<X> S<Z\xC3\xBCrich> A<Y> A<\xE2\x86\x92> "
         "L<\xFF\x80> ) END"},
        {"bare line feeds", "* 2 EXISTS\na1 OK done\n", "* A<2> A<EXISTS> END a1 A<OK> T<done> END OK"},
        {"untagged before, between and after the tagged response",
         "* 3 EXISTS\r\n* 1 RECENT\r\na7 OK [READ-ONLY] done\r\n* 4 EXISTS\r\n",
         "* A<3> A<EXISTS> END * A<1> A<RECENT> END a7 A<OK> [ A<READ-ONLY> ] T<done> END OK "
         "* A<4> A<EXISTS> END"},
        {"several blanks between tokens", "* SEARCH  1   2\r\n", "* A<SEARCH> A<1> A<2> END"},
        {"a tag of every allowed kind of character", "A.b-1_x OK y\r\n", "A.b-1_x A<OK> T<y> END OK"},
    };
    return cases;
}

// Responses that break the grammar: each is dropped up to its line end, and
// what follows it is read as usual.
const std::vector<Case> &MalformedCases()
{
    static const std::vector<Case> cases = {
        {"empty line", "\r\n", "MALFORMED END"},
        {"star without blank", "*OK\r\n", "MALFORMED END"},
        {"tag alone", "a1\r\n", "MALFORMED END"},
        {"tag without status", "a1 FETCH 1\r\n", "a1 MALFORMED END"},
        {"tag NIL", "a1 NIL\r\n", "a1 MALFORMED END"},
        {"list closed too often", "* 1 FETCH (FLAGS ()))\r\n", "* A<1> A<FETCH> ( A<FLAGS> ( ) ) MALFORMED END"},
        {"list open at the line end", "* 1 FETCH (FLAGS (\\Seen)\r\n",
         "* A<1> A<FETCH> ( A<FLAGS> ( A<\\Seen> ) MALFORMED END"},
        {"code open at the line end", "* OK [UIDVALIDITY 3\r\n", "* A<OK> [ A<UIDVALIDITY> A<3> MALFORMED END"},
        {"list inside a code left open", "* OK [PERMANENTFLAGS (\\Seen] x\r\n",
         "* A<OK> [ A<PERMANENTFLAGS> ( A<\\Seen> MALFORMED END"},
        {"quoted string without its end", "* LIST () \"/\" \"INBOX\r\n", "* A<LIST> ( ) S</> MALFORMED END"},
        {"escape at the line end", "* X \"ab\\\r\n", "* A<X> MALFORMED END"},
        {"literal size not a number", "* X {12a}\r\n", "* A<X> MALFORMED END"},
        {"literal without digits", "* X {}\r\n", "* A<X> MALFORMED END"},
        {"literal size of twenty digits", "* X {12345678901234567890}\r\n", "* A<X> MALFORMED END"},
        {"literal not at the line end", "* X {3} abc\r\n", "* A<X> MALFORMED END"},
        {"carriage return inside the line", "* X a\rb\r\n", "* A<X> A<a> MALFORMED END"},
        {"close bracket with none open", "* 1 FETCH (X])\r\n", "* A<1> A<FETCH> ( A<X> MALFORMED END"},
    };
    return cases;
}

std::vector<std::string> BytesOneByOne(const std::string &bytes)
{
    std::vector<std::string> pieces;
    for (char c : bytes)
        pieces.push_back(std::string(1, c));
    return pieces;
}

// Every case gives the same events whole, one byte at a time, split in two
// at every byte, and through a receive buffer of two bytes.
void ExpectEverySplit(const Case &c)
{
    EXPECT_EQ(ImapEvents({c.bytes}), c.events) << c.name;
    EXPECT_EQ(ImapEvents(BytesOneByOne(c.bytes)), c.events) << c.name << ", one byte at a time";
    for (size_t split = 1; split < c.bytes.size(); split++)
        EXPECT_EQ(ImapEvents({c.bytes.substr(0, split), c.bytes.substr(split)}), c.events)
            << c.name << ", split at " << split;
    ImapFeed tiny;
    tiny.receive_capacity = 2;
    EXPECT_EQ(ImapEvents({c.bytes}, tiny), c.events) << c.name << ", receive buffer of 2";
}

TEST(ImapReader, WellFormedResponsesWhateverThePieces)
{
    for (const Case &c : WellFormedCases())
        ExpectEverySplit(c);
}

TEST(ImapReader, MalformedResponsesAreDroppedToTheirLineEnd)
{
    for (const Case &c : MalformedCases()) {
        ExpectEverySplit(c);
        // The next response is read in step.
        Case followed = {c.name, c.bytes + "a9 OK next\r\n", c.events + " a9 A<OK> T<next> END OK"};
        ExpectEverySplit(followed);
    }
}

TEST(ImapReader, IncompleteResponseWaitsForMore)
{
    const std::vector<Case> cases = {
        {"tag", "a1", "MORE"},
        {"no line end", "* OK ready", "* A<OK> MORE"},
        {"carriage return only", "* 3 EXISTS\r", "* A<3> A<EXISTS> MORE"},
        {"literal shorter than announced", "* 1 FETCH (BODY[] {10}\r\nabc", "* A<1> A<FETCH> ( A<BODY> [ ] MORE"},
        {"literal announced, not begun", "* 1 FETCH (BODY[] {10}", "* A<1> A<FETCH> ( A<BODY> [ ] MORE"},
        {"after the literal", "* 1 FETCH (BODY[] {1}\r\nx", "* A<1> A<FETCH> ( A<BODY> [ ] L<x> MORE"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ImapEvents({c.bytes}), c.events) << c.name;
        EXPECT_EQ(ImapEvents(BytesOneByOne(c.bytes)), c.events) << c.name;
    }
}

// A literal longer than the value buffer is read through without a byte of
// it kept; the same literal one byte shorter than the buffer is kept whole.
TEST(ImapReader, LiteralLongerThanTheValueBufferIsDropped)
{
    ImapFeed feed;
    feed.value_capacity = 16;
    const std::string fits(15, 'f');
    const std::string too_long(16, 'x');
    const std::string huge(300000, 'y');
    EXPECT_EQ(ImapEvents({"* 1 FETCH (BODY[] {15}\r\n" + fits + " UID 5)\r\n"}, feed),
              "* A<1> A<FETCH> ( A<BODY> [ ] L<" + fits + "> A<UID> A<5> ) END");
    EXPECT_EQ(ImapEvents({"* 1 FETCH (BODY[] {16}\r\n" + too_long + " UID 5)\r\n"}, feed),
              "* A<1> A<FETCH> ( A<BODY> [ ] L!<16> A<UID> A<5> ) END");
    feed.response_limit = 1 << 20;
    EXPECT_EQ(ImapEvents({"* 1 FETCH (BODY[] {300000+}\r\n", huge, " UID 5)\r\na1 OK done\r\n"}, feed),
              "* A<1> A<FETCH> ( A<BODY> [ ] L!<300000> A<UID> A<5> ) END a1 A<OK> T<done> END OK");
}

// Atoms, quoted strings and texts longer than the value buffer are handed
// out cut, and the rest of them does not leak into the next token.
TEST(ImapReader, LongValuesAreCutAndTheRestReadThrough)
{
    ImapFeed feed;
    feed.value_capacity = 8;
    EXPECT_EQ(ImapEvents({"* SEARCH 12345678901 2\r\n"}, feed), "* A<SEARCH> A<1234567>~ A<2> END");
    EXPECT_EQ(ImapEvents({"* X \"abc\\\"defghij\" y\r\n"}, feed), "* A<X> S<abc\"def>~ A<y> END");
    EXPECT_EQ(ImapEvents({"* OK [ALERT] abcdefghijkl\r\n"}, feed), "* A<OK> [ A<ALERT> ] T<abcdefg>~ END OK");
    // A cut word is not the word it starts with.
    EXPECT_EQ(ImapEvents({"* OKAYOKAYOK x\r\n"}, feed), "* A<OKAYOKA>~ A<x> END");
    std::vector<char> buffer(64), value(4);
    ImapReader reader;
    ImapReaderReset(&reader, buffer.data(), 64, value.data(), 4);
    const char bytes[] = "* 1234 NILL\r\n";
    memcpy(buffer.data(), bytes, sizeof bytes - 1);
    ImapReceived(&reader, sizeof bytes - 1);
    uint64_t number = 0;
    ASSERT_EQ(ImapNext(&reader), IMAP_BEGIN);
    ASSERT_EQ(ImapNext(&reader), IMAP_ATOM);
    EXPECT_FALSE(ImapValueNumber(&reader, &number));
    ASSERT_EQ(ImapNext(&reader), IMAP_ATOM);
    EXPECT_FALSE(ImapValueIs(&reader, "NIL"));
}

// A tag longer than the tag field is kept cut: it cannot match the tag sent.
TEST(ImapReader, LongTagIsCut)
{
    std::string tag(40, 't');
    std::vector<char> buffer(128), value(16);
    ImapReader reader;
    ImapReaderReset(&reader, buffer.data(), 128, value.data(), 16);
    std::string bytes = tag + " OK x\r\n";
    memcpy(buffer.data(), bytes.data(), bytes.size());
    ImapReceived(&reader, (uint32_t)bytes.size());
    ASSERT_EQ(ImapNext(&reader), IMAP_BEGIN);
    EXPECT_EQ(std::string(reader.tag), tag.substr(0, IMAP_TAG_LIMIT));
    EXPECT_TRUE(reader.tag_cut);
}

// Any line length within the response limit is read; past it the reader
// stops for good, and a literal that announces more than the limit leaves is
// refused before a byte of it is read.
TEST(ImapReader, ResponseLimitBoundsLinesAndLiterals)
{
    ImapFeed feed;
    feed.response_limit = 2 << 20;
    std::string uids;
    std::string expected = "* A<SEARCH>";
    for (int uid = 1; uid <= 100000; uid++) {
        uids += " " + std::to_string(uid);
        expected += " A<" + std::to_string(uid) + ">";
    }
    EXPECT_EQ(ImapEvents({"* SEARCH" + uids + "\r\n"}, feed), expected + " END");

    feed.response_limit = 1000;
    EXPECT_EQ(ImapEvents({"* OK " + std::string(993, 'x') + "\r\n"}, feed),
              "* A<OK> T<" + std::string(63, 'x') + ">~ END OK");
    EXPECT_EQ(ImapEvents({"* OK " + std::string(994, 'x') + "\r\n"}, feed), "* A<OK> OVERSIZE");
    EXPECT_EQ(ImapEvents({"* OK " + std::string(1 << 20, 'x') + "\r\na1 OK\r\n"}, feed), "* A<OK> OVERSIZE");
    // The limit is per response: many small ones pass it together.
    std::string flood;
    for (int i = 0; i < 200; i++)
        flood += "* " + std::to_string(i) + " EXISTS\r\n";
    std::string events = ImapEvents({flood}, feed);
    EXPECT_EQ(events.find("OVERSIZE"), std::string::npos);
    EXPECT_NE(events.find("* A<199> A<EXISTS> END"), std::string::npos);

    feed.response_limit = 100;
    EXPECT_EQ(ImapEvents({"* 1 FETCH (BODY[] {73}\r\n" + std::string(73, 'z') + ")\r\n"}, feed),
              "* A<1> A<FETCH> ( A<BODY> [ ] L!<73> ) END");
    EXPECT_EQ(ImapEvents({"* 1 FETCH (BODY[] {77}\r\n" + std::string(77, 'z') + ")\r\n"}, feed),
              "* A<1> A<FETCH> ( A<BODY> [ ] OVERSIZE");
    EXPECT_EQ(ImapEvents({"* 1 FETCH (BODY[] {9999999999999999999}\r\n"}, feed),
              "* A<1> A<FETCH> ( A<BODY> [ ] OVERSIZE");
    // Nothing is read after the limit was passed, not even a clean response.
    EXPECT_EQ(ImapEvents({"* 1 FETCH (BODY[] {500}\r\n", "a1 OK done\r\n"}, feed),
              "* A<1> A<FETCH> ( A<BODY> [ ] OVERSIZE");
}

// A literal that carries more than it announced leaves its surplus to be read
// as tokens: the reader stays in step with what the bytes say.
TEST(ImapReader, LiteralLargerThanAnnouncedIsReadAsAnnounced)
{
    EXPECT_EQ(ImapEvents({"* 1 FETCH (BODY[] {3}\r\nabcdef)\r\na1 OK\r\n"}),
              "* A<1> A<FETCH> ( A<BODY> [ ] L<abc> A<def> ) END a1 A<OK> T<> END OK");
}

TEST(ImapReader, NumbersAndWords)
{
    struct NumberCase {
        const char *atom;
        int ok;
        uint64_t number;
    } numbers[] = {
        {"0", 1, 0},
        {"4294967295", 1, 4294967295u},
        {"9223372036854775807", 1, 9223372036854775807ull},
        {"9223372036854775808", 0, 0},
        {"99999999999999999999", 0, 0},
        {"12a", 0, 0},
        {"-1", 0, 0},
        {"+1", 0, 0},
    };
    for (const NumberCase &c : numbers) {
        std::vector<char> buffer(64), value(64);
        ImapReader reader;
        ImapReaderReset(&reader, buffer.data(), 64, value.data(), 64);
        std::string bytes = std::string("* ") + c.atom + " EXISTS\r\n";
        memcpy(buffer.data(), bytes.data(), bytes.size());
        ImapReceived(&reader, (uint32_t)bytes.size());
        ASSERT_EQ(ImapNext(&reader), IMAP_BEGIN);
        ASSERT_EQ(ImapNext(&reader), IMAP_ATOM);
        uint64_t number = 77;
        EXPECT_EQ(ImapValueNumber(&reader, &number), c.ok) << c.atom;
        if (c.ok)
            EXPECT_EQ(number, c.number) << c.atom;
        ASSERT_EQ(ImapNext(&reader), IMAP_ATOM);
        EXPECT_TRUE(ImapValueIs(&reader, "EXISTS"));
        EXPECT_TRUE(ImapValueIs(&reader, "exists"));
        EXPECT_FALSE(ImapValueIs(&reader, "EXIST"));
        EXPECT_FALSE(ImapValueIs(&reader, "EXISTSS"));
    }
}

}  // namespace
