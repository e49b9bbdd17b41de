#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "config/scramble.h"
#include "unit/test_state.h"

namespace {

const char zero_letters[3] = {
    (char)('0' + SCRAMBLE_OFFSET_FIRST),
    (char)('0' + SCRAMBLE_OFFSET_SECOND),
    (char)('0' + SCRAMBLE_OFFSET_THIRD),
};

// The three letters of the byte value v in the scrambled form.
std::string Group(unsigned v)
{
    return {(char)(zero_letters[0] + (v >> 6)), (char)(zero_letters[1] + ((v >> 3) & 7)),
            (char)(zero_letters[2] + (v & 7))};
}

class Scramble_ : public FreshState {
protected:
    // A canary in the field after scramble_buffer shows any write past it.
    void SetUp() override
    {
        FreshState::SetUp();
        memset(app->protect_buffer, 0x5A, sizeof(app->protect_buffer));
    }
    void TearDown() override
    {
        for (size_t i = 0; i < sizeof(app->protect_buffer); i++)
            ASSERT_EQ(app->protect_buffer[i], 0x5A) << "write past scramble_buffer at " << i;
        FreshState::TearDown();
    }
};

TEST_F(Scramble_, EmptyKeyPassesTextThroughBothWays)
{
    for (const char *text : {"", "secret", "ABCDEF", "\xff"}) {
        EXPECT_EQ(Scramble(text, ""), text);
        EXPECT_EQ(Unscramble(text, ""), text);
    }
}

TEST_F(Scramble_, EmptyText)
{
    const char *empty = "";
    EXPECT_EQ(Scramble(empty, SCRAMBLE_KEY), empty);
    strcpy(app->scramble_buffer, "left over");
    const char *result = Unscramble(empty, SCRAMBLE_KEY);
    EXPECT_EQ(result, app->scramble_buffer);
    EXPECT_STREQ(result, "");
}

TEST_F(Scramble_, GroupsSpellTheOctalSumWithEachPositionsLetters)
{
    struct Case {
        const char *text;
        const char *key;
        std::vector<unsigned> sums;
    };
    const Case cases[] = {
        {"A", "B", {0203}},                              // 65 + 66 = 131
        {"\x01", "\xff", {0}},                           // wraps to 0: three zero letters
        {"\x80", "\x7f", {0377}},                        // 255: the letters for 3, 7, 7
        {"\xf0\x10", "\x20", {0x10, 0x30}},              // sum past 255 wraps; key repeats
        {"xxx", "AB", {'x' + 'A', 'x' + 'B', 'x' + 'A'}},  // key restarts cyclically
    };
    for (const Case &c : cases) {
        std::string expected;
        for (unsigned v : c.sums)
            expected += Group(v & 0xFF);
        EXPECT_EQ(std::string(Scramble(c.text, c.key)), expected) << "text of " << strlen(c.text);
    }
}

TEST_F(Scramble_, RoundTripsEveryLengthAndByteValue)
{
    std::vector<std::string> texts;
    for (size_t n = 1; n <= SCRAMBLE_TEXT_LIMIT; n++) {
        std::string text;
        for (size_t i = 0; i < n; i++)
            text += (char)(1 + (i * 37 + n * 11) % 255);  // every value 1..255 turns up
        texts.push_back(text);
    }
    texts.push_back(std::string(40, '\xe9'));
    for (const std::string &text : texts) {
        std::string scrambled = Scramble(text.c_str(), SCRAMBLE_KEY);
        ASSERT_EQ(scrambled.size(), 3 * text.size());
        for (size_t i = 0; i < scrambled.size(); i++) {
            char letter = scrambled[i];
            EXPECT_TRUE(letter >= zero_letters[i % 3] && letter < zero_letters[i % 3] + 8
                        && letter >= 'A' && letter <= 'Z')
                << "letter " << i << " of a text of " << text.size();
        }
        // Compared without printing: these stand for passwords.
        EXPECT_TRUE(text == Unscramble(scrambled.c_str(), SCRAMBLE_KEY))
            << "round trip of a text of " << text.size();
    }
}

TEST_F(Scramble_, TheMarkerLengthGives165Letters)
{
    std::string marker(55, 'Q');
    EXPECT_EQ(strlen(Scramble(marker.c_str(), SCRAMBLE_KEY)), 165u);
}

TEST_F(Scramble_, LongTextsAreCutToTheBuffer)
{
    std::string text(300, 'p');
    const char *scrambled = Scramble(text.c_str(), SCRAMBLE_KEY);
    EXPECT_EQ(strlen(scrambled), 3u * SCRAMBLE_TEXT_LIMIT);

    std::string letters(1000, 'K');
    const char *restored = Unscramble(letters.c_str(), SCRAMBLE_KEY);
    EXPECT_EQ(restored, app->scramble_buffer);
    EXPECT_LE(strnlen(restored, sizeof(app->scramble_buffer)), 255u);

    // The first 765 letters decide the result; what follows is not read. A
    // one-letter key lets three scrambled pieces join into one text.
    std::string piece = Scramble(std::string(85, 'z').c_str(), "k");
    std::string long_form = piece + piece + piece + "garbage";
    EXPECT_EQ(std::string(Unscramble(long_form.c_str(), "k")), std::string(255, 'z'));
}

TEST_F(Scramble_, AStartedGroupGivesOneByteAndNothingPastTheEndIsRead)
{
    // Under key "k" the bytes p and q give the sums 0333 and 0334.
    std::string full = Scramble("pq", "k");
    const unsigned p = 'p' + 'k', q = 'q' + 'k', k = 'k';
    struct Case {
        size_t letters;
        std::vector<unsigned> bytes;   // a missing letter counts as the digit 0
    };
    const Case cases[] = {
        {1, {((p & 0300) - k) & 0xFF}},
        {2, {((p & 0370) - k) & 0xFF}},
        {4, {'p', ((q & 0300) - k) & 0xFF}},
        {5, {'p', ((q & 0370) - k) & 0xFF}},
        {6, {'p', 'q'}},
    };
    for (const Case &c : cases) {
        // A heap copy of exactly the letters and the NUL, so that the
        // sanitizer sees any read beyond it.
        std::vector<char> text(full.begin(), full.begin() + c.letters);
        text.push_back('\0');
        std::string restored = Unscramble(text.data(), "k");
        std::vector<unsigned> bytes;
        for (char byte : restored)
            bytes.push_back((unsigned char)byte);
        EXPECT_EQ(bytes, c.bytes) << c.letters << " letters";
    }
}

TEST_F(Scramble_, ALaterCallLeavesOnlyItsOwnResult)
{
    Scramble("a much longer first text", SCRAMBLE_KEY);
    std::string second = Scramble("b", SCRAMBLE_KEY);
    EXPECT_EQ(second.size(), 3u);
    EXPECT_EQ(std::string(Unscramble(second.c_str(), SCRAMBLE_KEY)), "b");
}

}  // namespace
