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

// The known answers below were worked out outside the program (with
// scripts/legacy_scramble.py) for the shipped key and digit offsets, which
// the settings written by earlier versions hold.
const char SHIPPED_KEY[] = "Qv7#mP2!xR9%kL4^tW6*bN3&zH8";

bool ShippedSettings()
{
    return strcmp(SCRAMBLE_KEY, SHIPPED_KEY) == 0 && SCRAMBLE_OFFSET_FIRST == 17 &&
           SCRAMBLE_OFFSET_SECOND == 21 && SCRAMBLE_OFFSET_THIRD == 25;
}

class Scramble_ : public FreshState {
protected:
    // The output buffer, and a canary in the field after it that shows any
    // write past it.
    struct {
        char scramble_buffer[SCRAMBLE_BUFFER_SIZE];
        char canary[1024];
    } output;
    void SetUp() override
    {
        FreshState::SetUp();
        memset(output.canary, 0x5A, sizeof(output.canary));
    }
    void TearDown() override
    {
        for (size_t i = 0; i < sizeof(output.canary); i++)
            ASSERT_EQ(output.canary[i], 0x5A) << "write past scramble_buffer at " << i;
        FreshState::TearDown();
    }
    const char *Scramble(const char *text, const char *key)
    {
        return ::Scramble(text, key, output.scramble_buffer);
    }
    const char *Unscramble(const char *text, const char *key)
    {
        return ::Unscramble(text, key, output.scramble_buffer);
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
    strcpy(output.scramble_buffer, "left over");
    const char *result = Unscramble(empty, SCRAMBLE_KEY);
    EXPECT_EQ(result, output.scramble_buffer);
    EXPECT_STREQ(result, "");
}

TEST_F(Scramble_, KnownAnswers)
{
    if (!ShippedSettings())
        GTEST_SKIP() << "the known answers are for the shipped key and offsets";
    std::string every_key_byte;
    for (char c = 1; c <= 27; c++)
        every_key_byte += c;
    struct Case {
        std::string text;
        const char *key;
        const char *scrambled;
    };
    const Case cases[] = {
        {"A", "B", "CEL"},                   // 65 + 66 = 0203
        {"\x01", "\xff", "AEI"},              // the sum wraps to 0: the three zero letters
        {"\x80", "\x7f", "DLP"},              // 0377
        {"\xf0\x10", "\x20", "AGIAKI"},        // past 255 wraps; the key repeats
        {"xxx", "AB", "CLJCLKCLJ"},          // the key restarts cyclically
        {"pq", "k", "DHLDHM"},
        {"b", SCRAMBLE_KEY, "CKL"},
        {"secret", SCRAMBLE_KEY, "DEMDHLCHKCGNDGKDEM"},
        {every_key_byte, SCRAMBLE_KEY,
         "BGKBLIALKAIPBKKBGOALJAJJCEJBHMBEMAKJBLIBHKBELBJOCENBJJBFJALOBKPBIMBFKALOCGLBIKBGL"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::string(Scramble(c.text.c_str(), c.key)), c.scrambled)
            << "text of " << c.text.size();
        EXPECT_TRUE(c.text == Unscramble(c.scrambled, c.key)) << "text of " << c.text.size();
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
    EXPECT_EQ(restored, output.scramble_buffer);
    EXPECT_LE(strnlen(restored, sizeof(output.scramble_buffer)), 255u);

    // The first 765 letters decide the result; what follows is not read. A
    // one-letter key lets three scrambled pieces join into one text.
    std::string piece = Scramble(std::string(85, 'z').c_str(), "k");
    std::string long_form = piece + piece + piece + "garbage";
    EXPECT_EQ(std::string(Unscramble(long_form.c_str(), "k")), std::string(255, 'z'));
}

TEST_F(Scramble_, AStartedGroupGivesOneByteAndNothingPastTheEndIsRead)
{
    if (!ShippedSettings())
        GTEST_SKIP() << "the known answers are for the shipped offsets";
    // Under key "k" the bytes p and q give the sums 0333 and 0334. A missing
    // letter counts as the digit 0: "D" alone is 0300, less "k" is 'U'; "DH"
    // is 0330, less "k" is 'm'.
    const std::string full = "DHLDHM";
    struct Case {
        size_t letters;
        const char *bytes;
    };
    const Case cases[] = {{1, "U"}, {2, "m"}, {4, "pU"}, {5, "pm"}, {6, "pq"}};
    for (const Case &c : cases) {
        // A heap copy of exactly the letters and the NUL, so that the
        // sanitizer sees any read beyond it.
        std::vector<char> text(full.begin(), full.begin() + c.letters);
        text.push_back('\0');
        EXPECT_EQ(std::string(Unscramble(text.data(), "k")), c.bytes) << c.letters << " letters";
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
