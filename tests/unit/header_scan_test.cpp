#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mail/header_scan.h"

namespace {

MessageSlot Scan(const std::vector<std::string> &lines)
{
    HeaderScan scan;
    BeginHeaderScan(&scan);
    for (const std::string &line : lines)
        ScanHeaderLine(&scan, line.data(), (uint32_t)line.size(), 0);
    MessageSlot slot;
    memset(&slot, 0x55, sizeof slot);
    StoreHeaderFields(&scan, &slot);
    return slot;
}

TEST(HeaderScan, SenderIsTheDisplayNameWhenAnAddressFollows)
{
    struct Case {
        const char *from;
        const char *sender;
    } cases[] = {
        {"From: Ann Example <ann@example.test>", "Ann Example "},
        {"From: <ann@example.test>", ""},
        {"From: ann@example.test", "ann@example.test"},
        {"From: Ann <not an address>", "Ann <not an address>"},
        {"From: \"Billing, AT&T\" <bill@example.test>", "\"Billing, AT&T\" "},
        {"From: A very long display name that runs past forty chars <x@example.test>",
         "A very long display name that runs past "},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(Scan({c.from, "Subject: s"}).sender, c.sender) << c.from;
}

TEST(HeaderScan, OnlyTheExactLabelsAtLineStartCount)
{
    MessageSlot slot = Scan({"FROM: Upper <u@example.test>", "from: lower <l@example.test>",
                             "X-From: other", "Subject: hello"});
    EXPECT_STREQ(slot.sender, "");
    EXPECT_STREQ(slot.summary, "Subject: hello");
}

TEST(HeaderScan, FirstOccurrenceWins)
{
    MessageSlot slot = Scan({"From: First <f@example.test>", "Subject: one",
                             "From: Second <s@example.test>", "Subject: two"});
    EXPECT_STREQ(slot.sender, "First ");
    EXPECT_STREQ(slot.summary, "Subject: one");
}

TEST(HeaderScan, SummaryIsDateCutAtItsZoneThenSubject)
{
    struct Case {
        std::vector<std::string> lines;
        const char *summary;
    } cases[] = {
        {{"Date: Mon, 2 Jan 2023 10:00:00 +0000", "Subject: Hi"},
         "Date: Mon, 2 Jan 2023 10:00:00 \nSubject: Hi"},
        {{"Date: Mon, 2 Jan 2023 10:00:00 -0500", "Subject: Hi"},
         "Date: Mon, 2 Jan 2023 10:00:00 \nSubject: Hi"},
        {{"Date: 02-Jan-2023 10:00", "Subject: Hi"}, "Date: 02\nSubject: Hi"},
        {{"Date: Mon, 2 Jan 2023 10:00:00 GMT", "Subject: Hi"},
         "Date: Mon, 2 Jan 2023 10:00:00 GMT\nSubject: Hi"},
        {{"Subject: No date"}, "Subject: No date"},
        {{"Date: Mon, 2 Jan 2023 10:00:00 +0000"}, ""},
        {{"Subject: " + std::string(200, 's')}, nullptr},
    };
    for (const Case &c : cases) {
        MessageSlot slot = Scan(c.lines);
        if (c.summary)
            EXPECT_STREQ(slot.summary, c.summary) << c.lines[0];
        else
            EXPECT_EQ(strlen(slot.summary), 128u);
    }
}

TEST(HeaderScan, LongDateAndSubjectFillTheSummaryTo128)
{
    MessageSlot slot = Scan({"Date: " + std::string(100, 'd'), "Subject: " + std::string(100, 's')});
    ASSERT_EQ(strlen(slot.summary), 128u);
    EXPECT_EQ(std::string(slot.summary, 81), "Date: " + std::string(74, 'd') + "\n");
}

TEST(HeaderScan, ValueEndsAtAStrayCarriageReturnOrNul)
{
    const char line[] = "Subject: before\0after";
    HeaderScan scan;
    BeginHeaderScan(&scan);
    ScanHeaderLine(&scan, line, sizeof line - 1, 0);
    std::string with_cr = "From: Ann\r <a@example.test>";
    ScanHeaderLine(&scan, with_cr.data(), (uint32_t)with_cr.size(), 0);
    EXPECT_STREQ(scan.subject, "Subject: before");
    EXPECT_STREQ(scan.from, "Ann");
}

TEST(HeaderScan, FromValueForTheFilterIsItsFirst255Characters)
{
    std::string value(300, 'v');
    HeaderScan scan;
    BeginHeaderScan(&scan);
    std::string line = "From: " + value;
    ScanHeaderLine(&scan, line.data(), (uint32_t)line.size(), 0);
    EXPECT_EQ(std::string(scan.from), value.substr(0, 255));
}

TEST(HeaderScan, ACutDateLineKeepsItsFirst25Characters)
{
    HeaderScan scan;
    BeginHeaderScan(&scan);
    std::string line = "Date: Mon, 2 Jan 2023 10:00:00 GMT and much more";
    ScanHeaderLine(&scan, line.data(), (uint32_t)line.size(), 1);
    EXPECT_STREQ(scan.date, "Date: Mon, 2 Jan 2023 10:");
}

}  // namespace
