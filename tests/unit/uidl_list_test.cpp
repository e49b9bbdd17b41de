#include <gtest/gtest.h>

#include <string>

#include "mail/uidl_list.h"

namespace {

TEST(ListLine, ReadsNumberAndIdAsScanfWouldAndRefusesTheRest)
{
    // White space between number and id is optional, so "12abc" gives 12 and "abc". Zero, a minus
    // sign, a missing id and numbers above 4294967295 are refused; in 32 bits 4294967296 would
    // wrap to 0.
    struct Case {
        const char *line;
        bool ok;
        uint32_t number;
        const char *id;
    } cases[] = {
        {"1 abc", true, 1, "abc"},
        {"  7\tid-7 trailing", true, 7, "id-7"},
        {"12abc", true, 12, "abc"},
        {"4294967295 max", true, 4294967295u, "max"},
        {"3", false, 0, ""},
        {"3 ", false, 0, ""},
        {"", false, 0, ""},
        {"x 1", false, 0, ""},
        {"-1 neg", false, 0, ""},
        {"0 zero", false, 0, ""},
        {"4294967296 over", false, 0, ""},
        {"99999999999 huge", false, 0, ""},
    };
    for (const Case &c : cases) {
        uint32_t number = 0;
        const char *id = 0;
        size_t length = 0;
        ASSERT_EQ(ParseListLine(c.line, &number, &id, &length) != 0, c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.line;
            // The id is a pointer with a length, so text after it, as in "id-7 trailing", must not
            // be compared.
            EXPECT_EQ(std::string(id, length), c.id) << c.line;
        }
    }
}

TEST(ListWindow, KeepsTheLastEntriesInListOrder)
{
    ListedMessage entries[3];
    ListWindow window;
    BeginListWindow(&window, entries, 3);
    for (int n = 1; n <= 7; n++)
        ASSERT_TRUE(AddListLine(&window, ("" + std::to_string(n) + " id-" + std::to_string(n)).c_str()));
    ASSERT_EQ(window.count, 3u);
    for (uint32_t position = 0; position < 3; position++) {
        // Seven lines into three entries leave 5, 6 and 7, so position 0 holds number 5.
        EXPECT_EQ(ListedAt(&window, position)->number, 5 + position);
        EXPECT_EQ(std::string(ListedAt(&window, position)->uidl), "id-" + std::to_string(5 + position));
    }
}

// The account test reports how many messages the mailbox holds, also past
// what the program keeps of the list.
TEST(ListWindow, CountsEveryListedMessageKeptOrNot)
{
    ListedMessage entries[3];
    for (uint32_t capacity : {0u, 3u}) {
        ListWindow window;
        BeginListWindow(&window, entries, capacity);
        for (int n = 1; n <= 7; n++)
            ASSERT_TRUE(AddListLine(&window, (std::to_string(n) + " id-" + std::to_string(n)).c_str()));
        EXPECT_FALSE(AddListLine(&window, "no-number"));
        EXPECT_EQ(window.total, 7u) << capacity;
        EXPECT_EQ(window.count, capacity);
    }
}

TEST(ListWindow, IdsAreKeptWholeTo70CharactersAndLongerOnesWithAHash)
{
    ListedMessage entries[6];
    ListWindow window;
    BeginListWindow(&window, entries, 6);
    size_t lengths[] = {40, 70, 71, 300, 5000};
    for (size_t length : lengths)
        ASSERT_TRUE(AddListLine(&window, ("9 " + std::string(length, 'k')).c_str()));
    // As long as the id at position 3 and different only in its last character: the kept 70
    // characters are equal, so the hash alone separates the two.
    ASSERT_TRUE(AddListLine(&window, ("9 " + std::string(299, 'k') + "j").c_str()));
    for (uint32_t position = 0; position < 5; position++) {
        const ListedMessage *entry = ListedAt(&window, position);
        size_t kept = lengths[position] < 70 ? lengths[position] : 70;
        EXPECT_EQ(std::string(entry->uidl), std::string(kept, 'k'));
        // A hash of 0 marks an id that was kept whole.
        EXPECT_EQ(entry->uidl_hash != 0, lengths[position] > 70) << lengths[position];
    }
    // Long ids that differ anywhere differ in their hash.
    EXPECT_NE(ListedAt(&window, 2)->uidl_hash, ListedAt(&window, 3)->uidl_hash);
    EXPECT_NE(ListedAt(&window, 3)->uidl_hash, ListedAt(&window, 4)->uidl_hash);
    EXPECT_NE(ListedAt(&window, 3)->uidl_hash, ListedAt(&window, 5)->uidl_hash);
    EXPECT_STREQ(ListedAt(&window, 3)->uidl, ListedAt(&window, 5)->uidl);
}

}  // namespace
