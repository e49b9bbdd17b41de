#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/state.h"
#include "mail/header_decode.h"

namespace {

std::string Decode(const std::string &raw, size_t size = 1024, int flags = DECODE_PLAIN)
{
    // Filled with a nonzero byte so that a missing NUL shows: strlen would then run on and
    // disagree with the returned length.
    std::string text(size, '\x55');
    size_t length = DecodeHeaderText(raw.data(), raw.size(), &text[0], size, flags);
    EXPECT_EQ(strlen(text.c_str()), length) << raw;
    return text.substr(0, length);
}

// Some expected texts are split into two literals, such as "\x87" "elik", because a hex escape
// goes on as long as hex digits follow and would take the "e" with it.
struct DecodeCase {
    // Missing Base64 padding is accepted: "SsO8cmdlbg" still gives a name. "SsO8c" is not, since
    // its fifth character carries only 6 bits and cannot make a byte.
    const char *raw;
    // Adjacent words are joined before the UTF-8 check: "ww==" is C3 and "qQ==" is A9, together
    // one character, while a word with C3 alone stays raw. Text outside words is judged as a
    // whole: in "\xE9 and \xC3\xA9" the first byte is not UTF-8, so the last two are read as
    // Windows-1252 as well and become two characters.
    const char *text;
};

// Encoded words as real mail has them, and text around them.
const DecodeCase decoder_cases[] = {
    {"=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?=", "J\xC3\xBCrgen M\xC3\xBCller"},
    {"=?utf-8?b?SsO8cmdlbg==?= <j@example.test>", "J\xC3\xBCrgen <j@example.test>"},
    {"=?UTF-8?B?SsO8cmdlbg?=", "J\xC3\xBCrgen"},
    {"=?utf-8?q?Zo=C3=AB_=C3=87elik?=", "Zo\xC3\xAB \xC3\x87" "elik"},
    {"=?UTF-8?Q?caf=c3=a9?=", "caf\xC3\xA9"},
    {"=?ISO-8859-1?Q?Ren=E9_Lef=E8vre?=", "Ren\xC3\xA9 Lef\xC3\xA8vre"},
    {"=?iso-8859-1?b?Uul1bmlvbiDgIEdlbuh2ZQ==?=", "R\xC3\xA9union \xC3\xA0 Gen\xC3\xA8ve"},
    {"=?windows-1252?Q?=93Quoted=94_=80_5?=", "\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x82\xAC 5"},
    {"=?us-ascii?Q?plain_text?=", "plain text"},
    {"=?UTF-8?B?8J+OiSBTYWxl?=", "\xF0\x9F\x8E\x89 Sale"},
    {"=?UTF-8?B?5p2O5bCP6b6N?=", "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D"},
    // Adjacent words: the white space between them, folding included, goes.
    {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},
    {"=?UTF-8?Q?a?= \t  =?UTF-8?Q?b?= =?utf-8?B?Yw==?=", "abc"},
    {"=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=", "\xC3\xA9\xC3\xA9"},
    // A character split between two words still comes out whole.
    {"=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "\xC3\xA9"},
    {"=?UTF-8?Q?a?= b =?UTF-8?Q?c?=", "a b c"},
    {"Re: =?UTF-8?Q?Caf=C3=A9?= opening", "Re: Caf\xC3\xA9 opening"},
    {"\"=?UTF-8?Q?M=C3=BCller,_Anna?=\" <a@example.test>", "\"M\xC3\xBCller, Anna\" <a@example.test>"},
    // The language of RFC 2231 is not part of the charset.
    {"=?UTF-8*de?Q?Gr=C3=BC=C3=9Fe?=", "Gr\xC3\xBC\xC3\x9F" "e"},
    {"=?iso-8859-1*fr?Q?=E9t=E9?=", "\xC3\xA9t\xC3\xA9"},
    // Malformed words stand as they are.
    {"=?UTF-8?B?@@@@?=", "=?UTF-8?B?@@@@?="},
    {"=?UTF-8?B?SsO8c?=", "=?UTF-8?B?SsO8c?="},
    {"=?UTF-8?B?Pz8_?=", "=?UTF-8?B?Pz8_?="},     // the URL alphabet is not MIME's
    {"=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
    {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
    {"=?UTF-8?Q?=FF=FE?=", "=?UTF-8?Q?=FF=FE?="},
    {"=?UTF-8?Q?=ZZ?= =?UTF-8?Q?ok?=", "=?UTF-8?Q?=ZZ?= ok"},
    {"=?UTF-8?Q?=C3?=", "=?UTF-8?Q?=C3?="},
    {"=?x-unknown-charset?Q?abc?=", "=?x-unknown-charset?Q?abc?="},
    {"=??Q?abc?=", "=??Q?abc?="},
    {"=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
    {"=?", "=?"},
    {"a=?b", "a=?b"},
    // Text outside words: UTF-8 when it is, Windows-1252 when not.
    {"Z\xC3\xBCrich \xE2\x86\x92 Wien", "Z\xC3\xBCrich \xE2\x86\x92 Wien"},
    {"Z\xFCrich", "Z\xC3\xBCrich"},
    {"Price \x80 5", "Price \xE2\x82\xAC 5"},
    {"\xE9 and \xC3\xA9", "\xC3\xA9 and \xC3\x83\xC2\xA9"},
    {"\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC =?UTF-8?Q?=CE=B1?=", "\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC \xCE\xB1"},
    // A value cut inside its last character keeps what came before.
    {"caf\xC3", "caf"},
    // Control characters are shown as blanks.
    {"a\tb\x01" "c", "a b c"},
    {"=?UTF-8?Q?a=0Ab?=", "a b"},
    {"", ""},
};

// A bad word does not spoil its neighbour: after the malformed "=ZZ" word the next one still
// becomes "ok", and the blank between them stays, as it goes only between two decoded words.
TEST(HeaderDecode, WordsAndTextAsRealMailHasThem)
{
    for (const DecodeCase &c : decoder_cases)
        EXPECT_EQ(Decode(c.raw), c.text) << c.raw;
}

// Charsets the platform converts; natively there is none, and such words
// stand as they are.
struct PlatformCase {
    const char *raw;
    const char *text;
    // False marks a row whose word is expected back undecoded on Windows too; its text then only
    // records what the word means.
    bool wine_converts;
};

const PlatformCase platform_cases[] = {
    {"=?ISO-8859-2?Q?=A3ukasz_=AFu=B3awski?=", "\xC5\x81ukasz \xC5\xBBu\xC5\x82" "awski", true},
    {"=?iso-8859-5?b?u9Xe3djU?=", "\xD0\x9B\xD0\xB5\xD0\xBE\xD0\xBD\xD0\xB8\xD0\xB4", true},
    {"=?ISO-8859-7?B?wejn7dwg0OHw4eTv8O/96+/1?=", "\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC \xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCE\xBF\xCF\x80\xCE\xBF\xCF\x8D\xCE\xBB\xCE\xBF\xCF\x85", true},
    {"=?ISO-8859-15?Q?=A4uro?=", "\xE2\x82\xACuro", true},
    {"=?windows-1250?Q?=8Akoda_=A3=F3d=9F?=", "\xC5\xA0koda \xC5\x81\xC3\xB3" "d\xC5\xBA", true},
    {"=?windows-1251?B?z/Do4uXy?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
    {"=?windows-1253?Q?=C1=E8=E7=ED=DC?=", "\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC", true},
    {"=?KOI8-R?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
    {"=?koi8-u?Q?=B6=D7=C1=CE?=", "\xD0\x86\xD0\xB2\xD0\xB0\xD0\xBD", true},
    {"=?GB2312?B?u+HS6bzN0qo=?=", "\xE4\xBC\x9A\xE8\xAE\xAE\xE7\xBA\xAA\xE8\xA6\x81", true},
    {"=?gbk?B?wO7QocH6?=", "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99", true},
    {"=?GB18030?B?wO7QocH6?=", "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99", true},
    {"=?Big5?B?p/WkcMBz?=", "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D", true},
    {"=?Shift_JIS?B?k2OShpG+mFk=?=", "\xE7\x94\xB0\xE4\xB8\xAD\xE5\xA4\xAA\xE9\x83\x8E", true},
    {"=?EUC-JP?B?xcTD5sLAz7o=?=", "\xE7\x94\xB0\xE4\xB8\xAD\xE5\xA4\xAA\xE9\x83\x8E", true},
    {"=?ISO-2022-JP?B?GyRCRURDZkJATzobKEI=?=", "\xE7\x94\xB0\xE4\xB8\xAD\xE5\xA4\xAA\xE9\x83\x8E", true},
    {"=?EUC-KR?B?sejDtrz2?=", "\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98", true},
    {"=?ks_c_5601-1987?B?sejDtrz2?=", "\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98", true},
    {"=?iso-2022-jp?B?UmU6IBskQjJxNUQbKEIgbWl0IFRhbmFrYQ==?=", "Re: \xE4\xBC\x9A\xE8\xAD\xB0 mit Tanaka", true},
    // A four-byte character of GB18030, which Wine 8's code pages lack.
    {"=?GB18030?B?lTKCNg==?=", "\xF0\xA0\x80\x80", false},
    // Apple's sets under the names mail gives them.
    {"=?mac-iceland?Q?=DE=97r=DDur?=", "\xC3\x9E\xC3\xB3r\xC3\xB0ur", true},
    {"=?x-mac-icelandic?Q?=DE=97r=DDur?=", "\xC3\x9E\xC3\xB3r\xC3\xB0ur", true},
    {"=?macintosh?Q?Caf=8E?=", "Caf\xC3\xA9", true},
    {"=?x-mac-cyrillic?Q?=8F=F0=E8=E2=E5=F2?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
    // Windows has no code page for these three.
    {"=?iso-8859-10?Q?=AF?=", "\xC5\x8A", false},
    {"=?iso-8859-14?Q?=D0?=", "\xC5\xB4", false},
    {"=?iso-8859-16?Q?=AA?=", "\xC8\x98", false},
};

TEST(HeaderDecode, CharsetsOfThePlatform)
{
    for (const PlatformCase &c : platform_cases) {
#ifdef _WIN32
        std::string expected = c.wine_converts ? c.text : c.raw;
#else
        std::string expected = c.raw;
#endif
        EXPECT_EQ(Decode(c.raw), expected) << c.raw;
    }
}

TEST(HeaderDecode, CharsetNamesAndAliases)
{
    struct NameCase {
        const char *name;
        uint32_t code_page;
    } cases[] = {
        {"UTF-8", 65001}, {"utf8", 65001}, {"US-ASCII", 20127}, {"ISO-8859-1", 28591},
        {"iso_8859-1", 28591}, {"latin1", 28591}, {"ISO8859-2", 28592}, {"iso-8859-16", 28606},
        {"ISO-8859-11", 874}, {"Windows-1250", 1250}, {"cp1258", 1258}, {"KOI8-R", 20866},
        {"koi8-u", 21866}, {"GB2312", 936}, {"GBK", 936}, {"gb18030", 54936}, {"BIG5", 950},
        {"Shift_JIS", 932}, {"x-sjis", 932}, {"EUC-JP", 20932}, {"ISO-2022-JP", 50220},
        {"euc-kr", 949}, {"KS_C_5601-1987", 949}, {"UTF-8*en", 65001}, {"x-unknown", 0},
        {"", 0}, {"utf-88", 0}, {"iso-8859-1-and-a-very-long-name-that-goes-on-and-on", 0},
        {"macintosh", 10000}, {"x-mac-roman", 10000}, {"mac-roman", 10000}, {"x-mac-japanese", 10001},
        {"x-mac-chinesetrad", 10002}, {"x-mac-korean", 10003}, {"x-mac-arabic", 10004},
        {"x-mac-hebrew", 10005}, {"x-mac-greek", 10006}, {"x-mac-cyrillic", 10007},
        {"x-mac-chinesesimp", 10008}, {"x-mac-romanian", 10010}, {"x-mac-ukrainian", 10017},
        {"x-mac-thai", 10021}, {"x-mac-ce", 10029}, {"mac-centraleurope", 10029},
        {"x-mac-icelandic", 10079}, {"mac-iceland", 10079}, {"x-mac-turkish", 10081},
        {"x-mac-croatian", 10082}, {"unknown-8bit", CODE_PAGE_RAW_8BIT},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(CharsetCodePage(c.name, strlen(c.name)), c.code_page) << c.name;
}

// What is shown cannot be reordered or hidden by characters nobody sees.
TEST(HeaderDecode, InvisibleFormatCharactersAreDropped)
{
    const DecodeCase cases[] = {
        {"=?UTF-8?B?4oCuZ25wLmV4ZQ==?=", "gnp.exe"},
        // Embeddings, overrides and their end, isolates, marks.
        {"a\xE2\x80\xAA" "b\xE2\x80\xAB" "c\xE2\x80\xAC" "d\xE2\x80\xAD" "e\xE2\x80\xAE" "f", "abcdef"},
        {"a\xE2\x81\xA6" "b\xE2\x81\xA7" "c\xE2\x81\xA8" "d\xE2\x81\xA9" "e", "abcde"},
        {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xD8\x9C" "d", "abcd"},
        // Zero-width space, word joiner, byte order mark, soft hyphen.
        {"pay\xE2\x80\x8Bpal \xE2\x81\xA0x\xEF\xBB\xBFy sh\xC2\xAD" "y", "paypal xy shy"},
        {"=?UTF-8?Q?Ad=C2=ADmin?=", "Admin"},
        // Line separators are blanks, like control characters.
        {"a\xE2\x80\xA8" "b", "a b"},
        // Joiners that words and emoji need stay.
        {"\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xB4\xD9\x88\xD8\xAF", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xB4\xD9\x88\xD8\xAF"},
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        // Right-to-left text itself is kept as written.
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
    };
    for (const DecodeCase &c : cases)
        EXPECT_EQ(Decode(c.raw), c.text) << c.raw;
}

std::string DecodeIn(const std::string &raw, uint32_t code_page, int flags = DECODE_PLAIN)
{
    char text[1024];
    DecodeHeaderTextIn(raw.data(), raw.size(), code_page, text, sizeof text, flags);
    return text;
}

// 8-bit text: UTF-8 when it is, else the header's charset where the platform
// converts it, else Windows-1252.
TEST(HeaderDecode, EightBitTextTakesTheHeadersCharset)
{
    const std::string gb2312 = "\xD3\xCA\xBC\xFE\xB4\xAB\xCA\xE4\xCA\xA7\xB0\xDC\xA3\xA1";
    const std::string chinese = "\xE9\x82\xAE\xE4\xBB\xB6\xE4\xBC\xA0\xE8\xBE\x93\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81";
    const std::string as_western = "\xC3\x93\xC3\x8A\xC2\xBC\xC3\xBE\xC2\xB4\xC2\xAB\xC3\x8A\xC3\xA4\xC3\x8A\xC2\xA7\xC2\xB0\xC3\x9C\xC2\xA3\xC2\xA1";
#ifdef _WIN32
    EXPECT_EQ(DecodeIn(gb2312, 936), chinese);
    EXPECT_EQ(DecodeIn("Re: " + gb2312 + " =?UTF-8?Q?ok?=", 936), "Re: " + chinese + " ok");
    // The header's charset is no reading for a piece it does not hold.
    EXPECT_EQ(DecodeIn("\xA3", 936), "\xC2\xA3");
    // Nor for valid UTF-8.
    EXPECT_EQ(DecodeIn(chinese, 936), chinese);
    EXPECT_EQ(DecodeIn("\xBC\xF6, 27 6\xBF\xF9 2001", 949), "\xEC\x88\x98, 27 6\xEC\x9B\x94 2001");
#else
    // Natively no code page converts: the bytes are read as Windows-1252.
    EXPECT_EQ(DecodeIn(gb2312, 936), as_western);
#endif
    EXPECT_EQ(DecodeIn(gb2312, CODE_PAGE_WESTERN), as_western);
    EXPECT_EQ(DecodeIn(gb2312, CODE_PAGE_UTF8), as_western);
    EXPECT_EQ(DecodeIn(gb2312, CODE_PAGE_RAW_8BIT), as_western);
    EXPECT_EQ(DecodeIn(chinese, CODE_PAGE_WESTERN), chinese);
    // A piece of a value that is not UTF-8 as a whole.
    EXPECT_EQ(DecodeIn("\xC3\xA9", CODE_PAGE_WESTERN, DECODE_NOT_UTF8), "\xC3\x83\xC2\xA9");
    // Text longer than one conversion goes in pieces that end at blanks.
    std::string many, many_shown;
    for (int k = 0; k < 100; k++) {
        many += gb2312 + " ";
        many_shown += chinese + " ";
    }
    char text[4096];
    DecodeHeaderTextIn(many.data(), many.size(), 936, text, sizeof text, DECODE_PLAIN);
    EXPECT_TRUE(ValidUtf8(text, strlen(text), 0));
#ifdef _WIN32
    EXPECT_EQ(std::string(text), many_shown);
#endif
}

// unknown-8bit names no charset: its bytes are read as 8-bit header text.
TEST(HeaderDecode, UnknownEightBitWordsReadAsEightBitText)
{
    EXPECT_EQ(DecodeIn("=?unknown-8bit?Q?Caf=C3=A9?=", CODE_PAGE_WESTERN), "Caf\xC3\xA9");
    EXPECT_EQ(DecodeIn("=?unknown-8bit?Q?Caf=E9?=", CODE_PAGE_WESTERN), "Caf\xC3\xA9");
    EXPECT_EQ(DecodeIn("=?UNKNOWN-8BIT?B?0+C8/g==?=", CODE_PAGE_WESTERN), "\xC3\x93\xC3\xA0\xC2\xBC\xC3\xBE");
#ifdef _WIN32
    EXPECT_EQ(DecodeIn("=?unknown-8bit?B?08q8/g==?=", 936), "\xE9\x82\xAE\xE4\xBB\xB6");
#endif
}

TEST(HeaderDecode, BlanksAreTidied)
{
    const DecodeCase cases[] = {
        {"  two  blanks  ", "two blanks"}, {"one", "one"}, {" ", ""}, {"", ""},
        {"a \n b", "a \n b"}, {"trailing ", "trailing"}, {"\xC3\xA9  \xC3\xA9", "\xC3\xA9 \xC3\xA9"},
    };
    for (const DecodeCase &c : cases) {
        char text[64];
        CopyText(text, sizeof text, c.raw);
        TidyBlanks(text);
        EXPECT_STREQ(text, c.text) << c.raw;
    }
}

TEST(HeaderDecode, AnUpperCasedKeyDecodesItsQuotedPrintableWordsOnly)
{
    // Base64 depends on the case of its letters, so a word from an upper-cased key can no longer
    // be decoded and is left alone. Quoted-printable survives, because hex digits such as those of
    // "=C3=BC" mean the same in either case.
    EXPECT_EQ(Decode("=?UTF-8?B?SSDDVA==?= <A@B>", 1024, DECODE_CASE_LOST), "=?UTF-8?B?SSDDVA==?= <A@B>");
    EXPECT_EQ(Decode("=?UTF-8?Q?J=C3=BCRGEN?= <J@B>", 1024, DECODE_CASE_LOST), "J\xC3\xBCRGEN <J@B>");
}

TEST(HeaderDecode, OutputIsBoundedAndNeverSplitsACharacter)
{
    std::string raw = "=?UTF-8?B?5p2O5bCP6b6N5p2O5bCP6b6N?=";  // six characters of three bytes
    // One byte goes to the NUL and the rest is rounded down to whole characters: size 9 leaves 8
    // bytes and gives 6, size 10 gives 9. From size 19 on the full 18 bytes fit.
    for (size_t size = 1; size < 22; size++) {
        std::string text = Decode(raw, size);
        EXPECT_EQ(text.size(), (size - 1) / 3 * 3) << size;
        EXPECT_TRUE(ValidUtf8(text.data(), text.size(), 0));
    }
    std::string plain = "ab\xC3\xA9";
    // The text has 4 bytes. Size 4 leaves room for 3, which would cut the last character in half,
    // so it is left out; size 5 holds everything.
    EXPECT_EQ(Decode(plain, 4), "ab");
    EXPECT_EQ(Decode(plain, 5), "ab\xC3\xA9");
}

TEST(HeaderDecode, Utf8CutsCountCharacters)
{
    // The characters take 1, 2, 3, 4 and 1 bytes, 11 in total. Utf8PrefixLength turns a count of
    // characters into bytes: 2 gives 1 + 2 = 3, 4 gives 10, and a count past the end gives the
    // full 11.
    char text[] = "a\xC3\xA9\xE6\x9D\x8E\xF0\x9F\x8E\x89z";
    EXPECT_EQ(Utf8PrefixLength(text, 0), 0u);
    EXPECT_EQ(Utf8PrefixLength(text, 2), 3u);
    EXPECT_EQ(Utf8PrefixLength(text, 4), 10u);
    EXPECT_EQ(Utf8PrefixLength(text, 99), 11u);
    // The cut is made in place, which is why text is an array and not a pointer to a literal.
    CutUtf8(text, 3);
    EXPECT_STREQ(text, "a\xC3\xA9\xE6\x9D\x8E");
    // Six bytes hold five of text and the NUL. The first copy fits "ab" and a three-byte character
    // exactly; the second stops after "abcd", as only one byte is left for a two-byte character.
    char field[6];
    CopyUtf8(field, sizeof field, "ab\xE6\x9D\x8E\xC3\xA9", 7);
    EXPECT_STREQ(field, "ab\xE6\x9D\x8E");
    CopyUtf8(field, sizeof field, "abcd\xC3\xA9", 6);
    EXPECT_STREQ(field, "abcd");
}

TEST(HeaderDecode, Utf8Validity)
{
    struct Case {
        const char *bytes;
        bool valid;
        // The result when the text may have been cut at its end: an unfinished last character
        // passes if more bytes could still complete it. C3 alone can be completed; E0 80 cannot,
        // whatever follows.
        bool valid_if_cut;
    } cases[] = {
        {"plain", true, true},
        {"\xC3\xA9", true, true},
        {"\xC3", false, true},
        {"\xE6\x9D", false, true},
        {"\xF0\x9F\x8E", false, true},
        {"\xC0\xAF", false, false},          // overlong
        {"\xED\xA0\x80", false, false},      // surrogate
        {"\xF4\x90\x80\x80", false, false},  // past U+10FFFF
        {"\xE9t\xE9", false, false},
        {"\xE0\x80", false, false},          // can only be overlong
    };
    for (const Case &c : cases) {
        // Compared with 0 first, so that any nonzero return counts as valid against the bool.
        EXPECT_EQ(ValidUtf8(c.bytes, strlen(c.bytes), 0) != 0, c.valid) << c.bytes;
        EXPECT_EQ(ValidUtf8(c.bytes, strlen(c.bytes), 1) != 0, c.valid_if_cut) << c.bytes;
    }
}

}  // namespace
