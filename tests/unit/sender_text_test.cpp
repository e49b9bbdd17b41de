#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mail/header_decode.h"
#include "mail/header_scan.h"
#include "unit/header_scan_support.h"

namespace {

struct SenderCase {
    const char *from;
    const char *shown;
};

// From values as real mail writes them, and the sender a reader expects.
const SenderCase sender_cases[] = {
    // A quoted display name loses its quotes, and the blank before "<".
    {"\"Some One\" <zzz@example.com>", "Some One"},
    {"\"Sales  Team\"   <sales@example.com>", "Sales Team"},
    {"\"O\\\"Neil, Bob\" <bob@example.com>", "O\"Neil, Bob"},
    {"\"Billing, AT&T\" <bill@example.test>", "Billing, AT&T"},
    // An address alone in brackets shows the address.
    {"<anne@example.com>", "anne@example.com"},
    {"  <xxx@korea.com>", "xxx@korea.com"},
    {"<@relay.example.net:anne@example.com>", "anne@example.com"},
    // The old form: the comment is the name.
    {"aperson@dom.ain (Anne P. Erson)", "Anne P. Erson"},
    {"MAILER-DAEMON@host.example.net (Mail Delivery System)", "Mail Delivery System"},
    {"(Anne) anne@example.com", "Anne"},
    {"(Mail Delivery System) <MAILER-DAEMON@example.net>", "Mail Delivery System"},
    {"anne @ example . com (Anne (at work))", "Anne (at work)"},
    {"aperson@dom.ain ()", "aperson@dom.ain"},
    {"anne@example.com", "anne@example.com"},
    // The null address never shows.
    {"MAILER DAEMON <>", "MAILER DAEMON"},
    {"\"Jetmail System\" <>", "Jetmail System"},
    {"<>", ""},
    // The first mailbox of a list.
    {"Name <a@b.example>, Other <c@d.example>", "Name"},
    {"a@b.example, c@d.example", "a@b.example"},
    {", , Late <late@example.com>", "Late"},
    // A name that decodes to nothing shows the address.
    {"=?UTF-8?B?IA==?= <sp@x.example>", "sp@x.example"},
    {"=?ISO-8859-1?Q?\?= <e@x.example>", "e@x.example"},
    {"\"\" <noreply@x.example>", "noreply@x.example"},
    {"=?UTF-8?Q?=E2=80=8B?= <zw@x.example>", "zw@x.example"},
    // Direction marks go; the characters keep their order.
    {"=?UTF-8?B?4oCuZ25wLmV4ZQ==?=", "gnp.exe"},
    {"=?UTF-8?B?4oCuZ25wLmV4ZQ==?= <x@x.example>", "gnp.exe"},
    // Comments inside a name go, old-style initials stay.
    {"Bob (Work) Smith <bob@example.com>", "Bob Smith"},
    {"John Q. Public <jqp@example.com>", "John Q. Public"},
    {"=?UTF-8?Q?Dr._M=C3=BCller?= <m@example.de>", "Dr. M\xC3\xBCller"},
    {"=?UTF-8?Q?M=C3=BCller,_Anna?= <anna@example.de>", "M\xC3\xBCller, Anna"},
    {"\"=?UTF-8?Q?M=C3=BCller,_Anna?=\" <anna@example.de>", "M\xC3\xBCller, Anna"},
    {"Ren\xE9 Lef\xE8vre <rene@example.fr>", "Ren\xC3\xA9 Lef\xC3\xA8vre"},
    {"\xCE\xA3\xCF\x89\xCE\xBA\xCF\x81\xCE\xAC\xCF\x84\xCE\xB7\xCF\x82 <s@example.gr>",
     "\xCE\xA3\xCF\x89\xCE\xBA\xCF\x81\xCE\xAC\xCF\x84\xCE\xB7\xCF\x82"},
    // A group: its name and marks never show, its first member does; an
    // empty group shows its name.
    {"Team: Ann <ann@example.com>, bob@example.com;", "Ann"},
    {"Undisclosed recipients:;", "Undisclosed recipients"},
    {"undisclosed-recipients: ;", "undisclosed-recipients"},
    // An address is not decoded: what looks like an encoded word is its text.
    {"<=?UTF-8?Q?ceo=40bank?=@evil.example>", "=?UTF-8?Q?ceo=40bank?=@evil.example"},
    // Not an address list: shown as it stands.
    {"MAILER-DAEMON", "MAILER-DAEMON"},
    {"Mail Delivery Subsystem", "Mail Delivery Subsystem"},
    {"Ann <not an address>", "Ann <not an address>"},
    {"\"Unterminated <ann@example.com>", "\"Unterminated <ann@example.com>"},
    {"Ann <ann@example.com", "Ann <ann@example.com"},
    {"Anne Person anne@example.com", "Anne Person anne@example.com"},
    {"Ann (open <ann@example.com>", "Ann (open <ann@example.com>"},
    {"", ""},
    // At most 40 characters, and no blank at the end of the cut.
    {"\"Regional Customer Communications Department of the Northern Territories\" <no-reply@example.test>",
     "Regional Customer Communications Departm"},
    {"A very long display name that runs past forty chars <x@example.test>",
     "A very long display name that runs past"},
};

TEST(SenderText, FromValuesShowTheirSenderAsPeopleWriteIt)
{
    for (const SenderCase &c : sender_cases) {
        char sender[SENDER_SIZE];
        memset(sender, 0x55, sizeof sender);
        MakeSenderText(c.from, CODE_PAGE_WESTERN, sender, sizeof sender);
        EXPECT_STREQ(sender, c.shown) << c.from;
    }
}

// Only the shown sender changes: the filter key stays the raw value.
TEST(SenderText, TheFilterKeyIsTheRawFirstLineWhateverIsShown)
{
    for (const SenderCase &c : sender_cases) {
        MessageSlot slot = ScanHeaderLines({std::string("From: ") + c.from, "Subject: s"});
        EXPECT_STREQ(slot.sender, c.shown) << c.from;
        std::string raw = c.from;
        EXPECT_EQ(std::string(slot.from_key), raw.substr(0, 255)) << c.from;
    }
    MessageSlot folded = ScanHeaderLines({"From: \"Some One\"", "\t<zzz@example.com>", "Subject: s"});
    EXPECT_STREQ(folded.sender, "Some One");
    EXPECT_STREQ(folded.from_key, "\"Some One\"");
}

TEST(SenderText, OutputStaysWithinItsBuffer)
{
    const char *from = "\"J\xC3\xBCrgen M\xC3\xBCller\" <j@example.de>";
    for (size_t size = 1; size < 16; size++) {
        std::string sender(size + 1, '\x55');
        MakeSenderText(from, CODE_PAGE_WESTERN, &sender[0], size);
        EXPECT_EQ(sender[size], '\x55') << size;
        EXPECT_LT(strlen(sender.c_str()), size);
        EXPECT_TRUE(ValidUtf8(sender.c_str(), strlen(sender.c_str()), 0)) << size;
    }
    std::string long_value = "\"" + std::string(3000, 'n') + "\" <a@example.com>";
    char sender[SENDER_SIZE];
    MakeSenderText(long_value.c_str(), CODE_PAGE_WESTERN, sender, sizeof sender);
    EXPECT_EQ(std::string(sender), std::string(40, 'n'));
}

}  // namespace
