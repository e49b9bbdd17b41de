#include <gtest/gtest.h>

#include "tray/message_commands.h"
#include "unit/test_state.h"

namespace {

class MessageCommands : public FreshState {};

TEST_F(MessageCommands, ACommandFindsTheSlotWhoseItemCarriesIt)
{
    // Items as the last rebuild left them, and one slot without an item.
    const int with_item[] = {0, 3, 41, MAX_MESSAGES - 1};
    for (int slot : with_item)
        message_table[slot].menu_id = FIRST_MESSAGE_COMMAND + slot;
    message_table[5].present = 1;   // listed, but no item: menu_id 0

    struct Case {
        unsigned command;
        int slot;
    } cases[] = {
        {66, 0},
        {69, 3},
        {107, 41},
        {165, MAX_MESSAGES - 1},
        {71, NO_SLOT},      // slot 5's place, but it has no item
        {0, NO_SLOT},       // what every slot without an item carries
        {65, NO_SLOT},
        {166, NO_SLOT},
        {40001, NO_SLOT},   // a fixed command
        {0xFFFFFFFFu, NO_SLOT},  // GetMenuItemID of a submenu
    };
    for (const Case &c : cases)
        EXPECT_EQ(SlotOfCommand(c.command), c.slot) << c.command;
}

TEST_F(MessageCommands, ASlotMovedSinceTheRebuildIsStillFoundByItsItem)
{
    // The item keeps its command while the slot holding it sits elsewhere.
    message_table[7].menu_id = FIRST_MESSAGE_COMMAND + 2;
    EXPECT_EQ(SlotOfCommand(FIRST_MESSAGE_COMMAND + 2), 7);
    EXPECT_EQ(SlotOfCommand(FIRST_MESSAGE_COMMAND + 7), NO_SLOT);
}

}  // namespace
