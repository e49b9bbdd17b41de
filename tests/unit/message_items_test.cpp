#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tray/message_items.h"
#include "unit/test_state.h"

namespace {

class MessageItems : public FreshState {};

TEST_F(MessageItems, PresentSlotsComeFirstByAccountThenNewestFirst)
{
    // The absent slots carry the highest numbers, 50 and 99, so a sort that looked at numbers
    // before presence would bring them forward.
    struct { int present, account; uint32_t number; } slots[] = {
        {0, 0, 50}, {1, 1, 3}, {1, 0, 2}, {0, 2, 99}, {1, 0, 9}, {1, 1, 7},
    };
    for (int i = 0; i < 6; i++) {
        message_table[i].present = slots[i].present;
        message_table[i].account = slots[i].account;
        message_table[i].number = slots[i].number;
    }
    SortMessageTable();
    const struct { int account; uint32_t number; } order[] = {{0, 9}, {0, 2}, {1, 7}, {1, 3}};
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(message_table[i].present) << i;
        EXPECT_EQ(message_table[i].account, order[i].account) << i;
        EXPECT_EQ(message_table[i].number, order[i].number) << i;
    }
    for (int i = 4; i < MAX_MESSAGES; i++)
        EXPECT_FALSE(message_table[i].present) << i;
}

TEST_F(MessageItems, CompareSlotsOfEqualNumbersIsZero)
{
    MessageSlot a = {}, b = {};
    a.present = b.present = 1;
    a.number = b.number = 4;
    EXPECT_EQ(CompareSlots(&a, &b), 0);
}

TEST(MessageItemText, AmpersandsAreDoubledAndControlsBlanked)
{
    // The size counts the terminator. "abc&&" would need 6 bytes, so with 5 the "&" is dropped
    // whole: a single one would mark a shortcut letter in a Windows menu.
    struct Case {
        const char *sender;
        size_t size;
        const char *text;
    } cases[] = {
        {"AT&T Billing ", 64, "AT&&T Billing "},
        {"tab\there", 64, "tab here"},
        {"&&", 64, "&&&&"},
        {"abc&", 5, "abc"},     // no room for both halves of a doubled "&"
        {"abcdef", 4, "abc"},
    };
    for (const Case &c : cases) {
        char text[64];
        MakeItemText(c.sender, text, c.size);
        EXPECT_STREQ(text, c.text) << c.sender;
    }
}

// Senders go into a list of the shell's size: whole characters only, no
// separator before nothing, and nothing after a cut.
TEST(SenderList, SendersAreJoinedAndCutAtWholeCharacters)
{
    struct Case {
        const char *what;
        std::vector<const char *> senders;
        size_t size;
        const char *list;
        int last_whole;   // what the last addition returned
    } cases[] = {
        {"two", {"Alice Example ", "Bob"}, 64, "Alice Example, Bob", 1},
        {"cut in a name", {"Alice", "Bobby"}, 11, "Alice, Bob", 0},
        {"no room after the separator", {"Alice", "Bob"}, 8, "Alice", 0},
        {"no room for the separator", {"Alice", "Bob"}, 7, "Alice", 0},
        // "\xC5\x81" is one character of two bytes.
        {"cut before a two-byte character", {"Ab\xC5\x81"}, 4, "Ab", 0},
        {"a two-byte character that fits", {"Ab\xC5\x81"}, 5, "Ab\xC5\x81", 1},
        {"a four-byte character cut whole", {"x", "\xF0\x9F\x93\xA7"}, 7, "x", 0},
        {"a full list takes no more", {"Alice", "Bobby", "C"}, 11, "Alice, Bob", 0},
        {"only blanks", {"   "}, 8, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char list[64] = "";
        int whole = 1;
        for (const char *sender : c.senders)
            whole = AddToSenderList(list, c.size, sender);
        EXPECT_STREQ(list, c.list);
        EXPECT_EQ(whole, c.last_whole);
        EXPECT_LT(strlen(list), c.size);
    }
}

}  // namespace
