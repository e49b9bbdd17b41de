#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "mail/filter_list.h"
#include "unit/test_state.h"

namespace {

class FilterList : public FreshState {
protected:
    // Plays one incoming message: the slot starts visible and without notify, so a changed mark in
    // the returned copy is the filter's doing.
    MessageSlot Arrive(const char *from, int account)
    {
        MessageSlot slot;
        memset(&slot, 0, sizeof slot);
        slot.account = account;
        slot.visible = 1;
        ApplySenderFilter(from, &slot);
        return slot;
    }

    // Copies the NUL too. The text has to be shorter than FILTER_LIST_SIZE, since the length is
    // not checked here.
    void SetList(const std::string &text) { memcpy(filter_list, text.c_str(), text.size() + 1); }
    std::string List() const { return filter_list; }
};

std::string Entry(const char flags[5], const std::string &key)
{
    // The flags have no terminating NUL, so their length of 5 must be given; as a plain C string
    // they would be read past their end.
    return std::string(flags, 5) + key + "\t";
}

TEST_F(FilterList, FirstMessageFromASenderAddsAPlainEntryAndIsShown)
{
    MessageSlot slot = Arrive("Ann <ann@example.test>", 2);
    EXPECT_EQ(List(), std::string(5, '\x80') + "ANN <ANN@EXAMPLE.TEST>\t");
    EXPECT_TRUE(tray_model->filter_dirty);
    EXPECT_TRUE(slot.visible);
    EXPECT_FALSE(slot.notify);

    tray_model->filter_dirty = 0;
    Arrive("ANN <ann@EXAMPLE.test>", 4);
    EXPECT_EQ(List(), std::string(5, '\x80') + "ANN <ANN@EXAMPLE.TEST>\t");
    EXPECT_FALSE(tray_model->filter_dirty);
}

TEST_F(FilterList, EmptyFromAddsNothing)
{
    MessageSlot slot = Arrive("", 0);
    EXPECT_EQ(List(), "");
    EXPECT_TRUE(slot.visible);
    EXPECT_FALSE(tray_model->filter_dirty);
}

TEST_F(FilterList, FlagByteOfTheMessagesAccountDecides)
{
    // Bit 0 hides the message and bit 1 asks for a notification: 0x81 hides, 0x82 notifies, 0x83
    // does both. The high bit keeps a flag byte from being NUL or TAB, which would break the text.
    const char flags[5] = {'\x80', '\x81', '\x82', '\x83', '\x80'};
    SetList(Entry(flags, "BOB"));
    struct Case {
        int account;
        bool visible;
        bool notify;
    } cases[] = {{0, true, false}, {1, false, false}, {2, true, true}, {3, false, true}, {4, true, false}};
    for (const Case &c : cases) {
        MessageSlot slot = Arrive("bob", c.account);
        EXPECT_EQ(slot.visible != 0, c.visible) << c.account;
        EXPECT_EQ(slot.notify != 0, c.notify) << c.account;
    }
    EXPECT_EQ(List(), Entry(flags, "BOB"));
}

TEST_F(FilterList, KeyThatIsTheTailOfAnotherGetsItsOwnEntry)
{
    const char vip[5] = {'\x82', '\x82', '\x82', '\x82', '\x82'};
    // A plain text search for "BOB" would hit the end of "MALLORY BOB" and give the new sender
    // that entry's notify flag.
    SetList(Entry(vip, "MALLORY BOB"));
    MessageSlot slot = Arrive("bob", 0);
    EXPECT_FALSE(slot.notify);
    EXPECT_EQ(List(), Entry(vip, "MALLORY BOB") + std::string(5, '\x80') + "BOB\t");
    // The first entry is 5 + 11 + 1 = 17 bytes, so BOB starts at offset 17. With 1 as the second
    // argument the whole key must match; with 0 its beginning is enough, though an empty key finds
    // nothing.
    EXPECT_EQ(FindFilterEntry("BOB", 1), filter_list + Entry(vip, "MALLORY BOB").size());
    EXPECT_EQ(FindFilterEntry("MALL", 0), filter_list);
    EXPECT_EQ(FindFilterEntry("", 0), nullptr);
}

TEST_F(FilterList, ValuesAgreeingIn255CharactersShareAnEntry)
{
    // Both values have 258 characters and differ only in the last three; the key is cut at 255, so
    // the second arrival finds the first one's entry.
    std::string a(255, 'a'), b(255, 'a');
    a += "one";
    b += "two";
    Arrive(a.c_str(), 0);
    Arrive(b.c_str(), 0);
    EXPECT_EQ(List(), std::string(5, '\x80') + std::string(255, 'A') + "\t");
}

TEST_F(FilterList, ControlCharactersCannotForgeEntries)
{
    // Once upper-cased, a TAB and flag bytes inside a From value would read
    // as the end of its entry and the start of a VIP entry for "EVE".
    const char vip[5] = {'\x82', '\x82', '\x82', '\x82', '\x82'};
    std::string forged = std::string("x\t") + std::string(vip, 5) + "eve";
    Arrive(forged.c_str(), 0);
    MessageSlot slot = Arrive("eve", 0);
    EXPECT_FALSE(slot.notify);
    // The forged value has 10 characters, so the first TAB must be the closing one at offset 15.
    // The inner TAB has become a blank.
    EXPECT_EQ(List().find('\t'), 5 + forged.size());
    EXPECT_EQ(std::string(filter_list + 5, 2), "X ");
}

TEST_F(FilterList, FullListDropsOldestPlainEntriesToMakeRoom)
{
    const char hidden[5] = {'\x81', '\x80', '\x80', '\x80', '\x80'};
    // The hidden flag of account 0 makes this entry a setting, so it must survive although it is
    // the oldest.
    std::string text = Entry(hidden, "KEEP");
    for (int n = 0; text.size() < FILTER_TEXT_LIMIT - 40; n++)
        text += std::string(5, '\x80') + "SENDER NUMBER " + std::to_string(n) + "\t";
    SetList(text);
    // The new entry needs 5 + 200 + 1 = 206 bytes, but the loop above leaves at most 40 below the
    // limit, so older entries have to go.
    std::string key(200, 'N');
    MessageSlot slot = Arrive(key.c_str(), 0);
    EXPECT_TRUE(slot.visible);
    std::string list = List();
    EXPECT_LE(list.size(), (size_t)FILTER_TEXT_LIMIT);
    EXPECT_EQ(list.compare(0, 10, Entry(hidden, "KEEP")), 0);
    EXPECT_EQ(list.find("SENDER NUMBER 0\t"), std::string::npos);
    EXPECT_NE(list.find("SENDER NUMBER 600\t"), std::string::npos);
    EXPECT_EQ(list.substr(list.size() - key.size() - 6), std::string(5, '\x80') + key + "\t");
    EXPECT_NE(FindFilterEntry(key.c_str(), 1), nullptr);
}

TEST_F(FilterList, FullListOfSettingsLeavesTheNewSenderOut)
{
    const char hidden[5] = {'\x81', '\x80', '\x80', '\x80', '\x80'};
    std::string text;
    for (int n = 0; text.size() < FILTER_TEXT_LIMIT - 40; n++)
        text += Entry(hidden, "HIDDEN " + std::to_string(n));
    SetList(text);
    MessageSlot slot = Arrive(std::string(200, 'n').c_str(), 0);
    EXPECT_TRUE(slot.visible);
    EXPECT_EQ(List(), text);
    EXPECT_FALSE(tray_model->filter_dirty);
}

TEST_F(FilterList, ForeignTextIsSearchedOnlyAtEntryBoundaries)
{
    // The leading "BOB" stands where flag bytes belong, so it is no match. The new entry is
    // appended directly, without a TAB to close the junk first.
    SetList("BOB\tjunk without flags");
    MessageSlot slot = Arrive("bob", 0);
    EXPECT_TRUE(slot.visible);
    EXPECT_EQ(List(), "BOB\tjunk without flags" + std::string(5, '\x80') + "BOB\t");
}

TEST_F(FilterList, APartialLastEntryIsClosedAndAShortRestDropped)
{
    // What follows the last TAB is kept only if it has at least one key character behind its five
    // flag bytes; flags alone, or fewer than five, are dropped.
    const std::string plain(5, '\x80');
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {plain + "ANN\t" + plain + "BOB", plain + "ANN\t" + plain + "BOB\t"},
        {plain + "BOB", plain + "BOB\t"},
        {plain + "ANN\t\x82\x80\x80", plain + "ANN\t"},
        {plain + "ANN\t" + plain, plain + "ANN\t"},
        {plain + "ANN\t", plain + "ANN\t"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SetList(c.before);
        CloseFilterList();
        EXPECT_EQ(List(), c.after) << c.before;
    }
    // A list that fills its block gives up its last character for the TAB.
    std::string full = plain + std::string(FILTER_LIST_SIZE - 1 - 5, 'K');
    SetList(full);
    CloseFilterList();
    EXPECT_EQ(List(), plain + std::string(FILTER_LIST_SIZE - 1 - 6, 'K') + "\t");
    // An unterminated block ends inside it.
    memset(filter_list, 'x', FILTER_LIST_SIZE);
    // The block holds no NUL at this point, so List() may be called only after CloseFilterList has
    // written one.
    CloseFilterList();
    EXPECT_EQ(List().size(), (size_t)FILTER_LIST_SIZE - 1);
    EXPECT_EQ(List().back(), '\t');
}

}  // namespace
