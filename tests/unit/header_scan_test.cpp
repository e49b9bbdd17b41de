#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mail/header_scan.h"
#include "unit/header_scan_support.h"

namespace {

TEST(HeaderScan, SenderIsTheDisplayNameWhenAnAddressFollows)
{
    struct Case {
        const char *from;
        const char *sender;
    } cases[] = {
        {"From: Ann Example <ann@example.test>", "Ann Example"},
        {"From: <ann@example.test>", "ann@example.test"},
        {"From: ann@example.test", "ann@example.test"},
        {"From: Ann <not an address>", "Ann <not an address>"},
        {"From: \"Billing, AT&T\" <bill@example.test>", "Billing, AT&T"},
        {"From: A very long display name that runs past forty chars <x@example.test>",
         "A very long display name that runs past"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(ScanHeaderLines({c.from, "Subject: s"}).sender, c.sender) << c.from;
}

TEST(HeaderScan, NamesInAnyCaseWithOrWithoutABlankAfterTheColon)
{
    struct Case {
        std::vector<std::string> lines;
        const char *sender;
        const char *summary;
        const char *key;
    } cases[] = {
        {{"FROM: Upper <u@example.test>", "SUBJECT: loud"}, "Upper", "Subject: loud",
         "Upper <u@example.test>"},
        {{"from:lower <l@example.test>", "subject:quiet"}, "lower", "Subject: quiet",
         "lower <l@example.test>"},
        {{"From:\tTab <t@example.test>", "sUbJeCt:  two blanks"}, "Tab", "Subject: two blanks",
         "Tab <t@example.test>"},
        {{"X-From: other", "Fromage: cheese", "Subject: hello"}, "", "Subject: hello", ""},
        {{"date:Mon, 2 Jan 2023 10:00:00 +0000", "subject: s"}, "",
         "Date: Mon, 2 Jan 2023 10:00:00\nSubject: s", ""},
    };
    for (const Case &c : cases) {
        MessageSlot slot = ScanHeaderLines(c.lines);
        EXPECT_STREQ(slot.sender, c.sender) << c.lines[0];
        EXPECT_STREQ(slot.summary, c.summary) << c.lines[0];
        EXPECT_STREQ(slot.from_key, c.key) << c.lines[0];
    }
}

TEST(HeaderScan, FoldedLinesJoinTheirFieldAndTheKeyIsTheFirstLine)
{
    MessageSlot slot = ScanHeaderLines({"Subject: a subject folded", "\tover two", "  and three lines",
                             "X-Other: x", " not the subject's",
                             "From: =?UTF-8?Q?J=C3=BCrgen?=", " =?UTF-8?Q?_M=C3=BCller?= <j@example.test>"});
    EXPECT_STREQ(slot.summary, "Subject: a subject folded over two and three lines");
    EXPECT_STREQ(slot.sender, "J\xC3\xBCrgen M\xC3\xBCller");
    EXPECT_STREQ(slot.from_key, "=?UTF-8?Q?J=C3=BCrgen?=");
}

// TOP n 1 brings the first body line too: a "From:" there is the body's.
TEST(HeaderScan, TheScanEndsAtTheBlankLineBeforeTheBody)
{
    MessageSlot slot = ScanHeaderLines({"Subject: no sender here", "", "From: Boss Person <boss@example.org>",
                             "Subject: forged", " folded"});
    EXPECT_STREQ(slot.sender, "");
    EXPECT_STREQ(slot.from_key, "");
    EXPECT_STREQ(slot.summary, "Subject: no sender here");
}

TEST(HeaderScan, SenderAndSubjectAreDecodedAndCutInCharacters)
{
    std::string greek = "\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC";  // Αθηνά, 5 characters
    std::string name;
    for (int k = 0; k < 9; k++)
        name += greek;
    MessageSlot slot = ScanHeaderLines({"From: " + name + " <a@example.test>", "Subject: " + name + name + name});
    // 40 characters of two bytes each.
    EXPECT_EQ(std::string(slot.sender), name.substr(0, 80));
    std::string summary = slot.summary;
    // "Subject: " and 119 characters.
    EXPECT_EQ(summary.size(), 9u + 2 * 119u);
    EXPECT_EQ(summary.substr(9, 8), greek.substr(0, 8));

    MessageSlot latin = ScanHeaderLines({"From: Ren\xE9 <r@example.test>", "Subject: =?iso-8859-1?q?R=E9union?="});
    EXPECT_STREQ(latin.sender, "Ren\xC3\xA9");
    EXPECT_STREQ(latin.summary, "Subject: R\xC3\xA9union");
    EXPECT_STREQ(latin.from_key, "Ren\xE9 <r@example.test>");
}

TEST(HeaderScan, FirstOccurrenceWins)
{
    MessageSlot slot = ScanHeaderLines({"From: First <f@example.test>", "Subject: one",
                             "From: Second <s@example.test>", "Subject: two"});
    EXPECT_STREQ(slot.sender, "First");
    EXPECT_STREQ(slot.summary, "Subject: one");
}

TEST(HeaderScan, SummaryIsDateCutAtItsZoneThenSubject)
{
    struct Case {
        std::vector<std::string> lines;
        const char *summary;
    } cases[] = {
        {{"Date: Mon, 2 Jan 2023 10:00:00 +0000", "Subject: Hi"},
         "Date: Mon, 2 Jan 2023 10:00:00\nSubject: Hi"},
        {{"Date: Mon, 2 Jan 2023 10:00:00 -0500", "Subject: Hi"},
         "Date: Mon, 2 Jan 2023 10:00:00\nSubject: Hi"},
        // Not the usual form: shown as the header gives it.
        {{"Date: 02-Jan-2023 10:00", "Subject: Hi"}, "Date: 02-Jan-2023 10:00\nSubject: Hi"},
        {{"Date: 2023-01-02T10:00:00+01:00", "Subject: Hi"},
         "Date: 2023-01-02T10:00:00+01:00\nSubject: Hi"},
        {{"Date: 2 Jan 2023 10:00 +0100", "Subject: Hi"}, "Date: 2 Jan 2023 10:00\nSubject: Hi"},
        {{"Date: Mon, 2 Jan 2023 10:00:00 +0000 (UTC)", "Subject: Hi"},
         "Date: Mon, 2 Jan 2023 10:00:00\nSubject: Hi"},
        {{"Date: Mon, 2 Jan 2023 10:00:00 GMT", "Subject: Hi"},
         "Date: Mon, 2 Jan 2023 10:00:00 GMT\nSubject: Hi"},
        {{"Subject: No date"}, "Subject: No date"},
        {{"Date: Mon, 2 Jan 2023 10:00:00 +0000"}, "Date: Mon, 2 Jan 2023 10:00:00"},
        {{"Subject: " + std::string(200, 's')}, nullptr},
    };
    for (const Case &c : cases) {
        MessageSlot slot = ScanHeaderLines(c.lines);
        if (c.summary)
            EXPECT_STREQ(slot.summary, c.summary) << c.lines[0];
        else
            EXPECT_EQ(strlen(slot.summary), 128u);
    }
}

TEST(HeaderScan, LongDateAndSubjectFillTheSummaryTo128)
{
    MessageSlot slot = ScanHeaderLines({"Date: " + std::string(100, 'd'), "Subject: " + std::string(100, 's')});
    ASSERT_EQ(strlen(slot.summary), 128u);
    EXPECT_EQ(std::string(slot.summary, 81), "Date: " + std::string(74, 'd') + "\n");
}

TEST(HeaderScan, ValueEndsAtAStrayCarriageReturnOrNul)
{
    const char line[] = "Subject: before\0after";
    HeaderScan scan;
    BeginHeaderScan(&scan);
    // The length leaves out only the closing terminator, so the NUL in the middle and "after" are
    // part of what the scanner is given.
    ScanHeaderLine(&scan, line, sizeof line - 1, 0);
    std::string with_cr = "From: Ann\r <a@example.test>";
    ScanHeaderLine(&scan, with_cr.data(), (uint32_t)with_cr.size(), 0);
    EXPECT_STREQ(scan.subject_value, "before");
    EXPECT_STREQ(scan.from, "Ann");
}

TEST(HeaderScan, FromValueForTheFilterIsItsFirst255Characters)
{
    std::string value(300, 'v');
    HeaderScan scan;
    BeginHeaderScan(&scan);
    // The scan keeps far more of the value than the 40 characters that the slot's sender can show.
    std::string line = "From: " + value;
    ScanHeaderLine(&scan, line.data(), (uint32_t)line.size(), 0);
    EXPECT_EQ(std::string(scan.from), value.substr(0, 255));
}

TEST(HeaderScan, ACutDateLineKeepsItsFirst25Characters)
{
    HeaderScan scan;
    BeginHeaderScan(&scan);
    std::string line = "Date: Mon, 2 Jan 2023 10:00:00 GMT and much more";
    // The 25 characters include the label: "Date: " is 6 and "Mon, 2 Jan 2023 10:" the other 19.
    // The same date in a whole line would be kept through "GMT".
    ScanHeaderLine(&scan, line.data(), (uint32_t)line.size(), 1);
    // The subject is needed for the check, since a date alone leaves the summary empty.
    std::string subject = "Subject: s";
    ScanHeaderLine(&scan, subject.data(), (uint32_t)subject.size(), 0);
    MessageSlot slot;
    StoreHeaderFields(&scan, &slot);
    EXPECT_STREQ(slot.summary, "Date: Mon, 2 Jan 2023 10:\nSubject: s");
}

}  // namespace

namespace {

const char GB2312_SUBJECT[] = "\xD3\xCA\xBC\xFE\xB4\xAB\xCA\xE4\xCA\xA7\xB0\xDC\xA3\xA1";
const char CHINESE_SUBJECT[] = "\xE9\x82\xAE\xE4\xBB\xB6\xE4\xBC\xA0\xE8\xBE\x93\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81";
const char GB2312_AS_WESTERN[] = "\xC3\x93\xC3\x8A\xC2\xBC\xC3\xBE\xC2\xB4\xC2\xAB\xC3\x8A\xC3\xA4\xC3\x8A\xC2\xA7"
                                 "\xC2\xB0\xC3\x9C\xC2\xA3\xC2\xA1";

// A Chinese bounce writes its subject in raw GB2312 and says so in its
// Content-Type, wherever that stands in the header and however it is written.
TEST(HeaderScan, EightBitTextIsReadInTheCharsetItsContentTypeNames)
{
#ifdef _WIN32
    const std::string shown = CHINESE_SUBJECT;
#else
    const std::string shown = GB2312_AS_WESTERN;  // natively no code page converts
#endif
    const std::vector<std::vector<std::string>> headers = {
        {"From: <MAILER-DAEMON@mail.example.cn>", std::string("Subject: ") + GB2312_SUBJECT,
         "Content-Type: text/plain; charset=gb2312"},
        {"Content-Type: text/plain;", "\tcharset=\"GB2312\"", std::string("Subject: ") + GB2312_SUBJECT},
        {"content-type: TEXT/PLAIN; format=flowed; CHARSET = gb2312 ; delsp=yes",
         std::string("Subject: ") + GB2312_SUBJECT},
    };
    for (const std::vector<std::string> &lines : headers)
        EXPECT_EQ(std::string(ScanHeaderLines(lines).summary), "Subject: " + shown) << lines[0];

    // Without a charset, or with one not known, the bytes are Windows-1252 as before.
    for (const char *type : {"Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"",
                             "Content-Type: text/plain; charset=x-nobody-knows", "X-Other: charset=gb2312"}) {
        MessageSlot slot = ScanHeaderLines({type, std::string("Subject: ") + GB2312_SUBJECT});
        EXPECT_EQ(std::string(slot.summary), std::string("Subject: ") + GB2312_AS_WESTERN) << type;
    }
    // Valid UTF-8 stays UTF-8 whatever the Content-Type says.
    MessageSlot utf8 = ScanHeaderLines({"Content-Type: text/plain; charset=gb2312", std::string("Subject: ") + CHINESE_SUBJECT});
    EXPECT_EQ(std::string(utf8.summary), std::string("Subject: ") + CHINESE_SUBJECT);

    // The date and the sender follow the same rule; the filter key stays raw.
    MessageSlot korean = ScanHeaderLines({"From: \xB1\xE8\xC3\xB6\xBC\xF6 <kim@example.kr>", "Date: \xBC\xF6, 27 6\xBF\xF9 2001 10:00:00",
                               "Subject: s", "Content-Type: text/plain; charset=euc-kr"});
#ifdef _WIN32
    EXPECT_STREQ(korean.sender, "\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98");
    EXPECT_STREQ(korean.summary, "Date: \xEC\x88\x98, 27 6\xEC\x9B\x94 2001 10:00:00\nSubject: s");
#endif
    EXPECT_STREQ(korean.from_key, "\xB1\xE8\xC3\xB6\xBC\xF6 <kim@example.kr>");
}

// The tip shows what the header has: the date alone without a subject, the
// subject alone without a date; no blank at an end or twice in a row.
TEST(HeaderScan, SummaryHoldsTheLinesTheHeaderHas)
{
    struct Case {
        std::vector<std::string> lines;
        const char *summary;
    } cases[] = {
        {{"Date: Tue, 3 Jan 2023 09:00:00 +0100"}, "Date: Tue, 3 Jan 2023 09:00:00"},
        {{"Date: Tue, 3 Jan 2023 09:00:00 GMT   "}, "Date: Tue, 3 Jan 2023 09:00:00 GMT"},
        {{"Subject:   Hello   there  "}, "Subject: Hello there"},
        {{"Subject:"}, "Subject:"},
        {{"Subject: =?UTF-8?B?IA==?="}, "Subject:"},
        {{"Date: Tue, 3 Jan 2023 09:00:00 +0100", "Subject:  two blanks"},
         "Date: Tue, 3 Jan 2023 09:00:00\nSubject: two blanks"},
        {{"Subject: =?UTF-8?B?4oCuZ25wLmV4ZQ==?=", "Date: =?UTF-8?Q?=E2=80=AE?=3 Jan 2023 09:00:00 +0100"},
         "Date: 3 Jan 2023 09:00:00\nSubject: gnp.exe"},
        {{"From: Ann <ann@example.test>"}, ""},
        // A cut that ends after a blank leaves none at the end.
        {{"Subject: " + std::string(118, 's') + " tail"}, nullptr},
    };
    for (const Case &c : cases) {
        MessageSlot slot = ScanHeaderLines(c.lines);
        if (c.summary)
            EXPECT_STREQ(slot.summary, c.summary) << c.lines[0];
        else
            EXPECT_EQ(std::string(slot.summary), "Subject: " + std::string(118, 's')) << c.lines[0];
    }
}

}  // namespace
