// The accounts' colour marks on the message items: the item's own 32-bit
// picture, which Windows draws in colour (check-mark bitmaps it would combine
// with the menu by AND), with every account's colour, white included.
#include "gui/tray_fixture.h"

#include <vector>

#include "app/check_cycle.h"
#include "tray/tray_menus.h"

namespace {

// A bitmap's pixels as 0xAARRGGBB, top row first.
std::vector<DWORD> Pixels(HBITMAP bitmap, int *width, int *height, int *bits_per_pixel)
{
    // On failure the result is empty and the three outputs keep the caller's values.
    BITMAP shape = {};
    if (!GetObjectA(bitmap, sizeof shape, &shape))
        return {};
    *width = shape.bmWidth;
    *height = shape.bmHeight;
    *bits_per_pixel = shape.bmBitsPixel;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = shape.bmWidth;
    // A negative height asks for the top row first; a positive one would give the bottom row
    // first.
    format.bmiHeader.biHeight = -shape.bmHeight;
    format.bmiHeader.biPlanes = 1;
    // Asked for at 32 bits whatever the bitmap's own depth, so two bitmaps can be compared pixel
    // by pixel. Rows of this depth have no padding, so width times height values hold the whole
    // picture.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels((size_t)(shape.bmWidth * shape.bmHeight));
    HDC dc = GetDC(0);
    // Returns the number of rows copied, so a partial read counts as a failure too.
    int rows = GetDIBits(dc, bitmap, 0, (UINT)shape.bmHeight, pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(0, dc);
    if (rows != shape.bmHeight)
        return {};
    return pixels;
}

class MenuMarks : public TrayProgram {};

TEST_F(MenuMarks, EveryAccountsItemsShowItsMarkInColourAsTheirOwnBitmap)
{
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        UseAccount(a, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);

    // The marks' main colours, accounts 1 to 5.
    const DWORD colours[MAX_ACCOUNTS] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF};
    int seen[MAX_ACCOUNTS] = {};
    for (const Item &item : LeftMenuItems()) {
        if (item.id < FIRST_MESSAGE_COMMAND || item.id >= FIRST_MESSAGE_COMMAND + MAX_MESSAGES)
            continue;
        SCOPED_TRACE(item.text);
        const MessageSlot &slot = message_table[item.id - FIRST_MESSAGE_COMMAND];
        ASSERT_GE(slot.account, 0);
        ASSERT_LT(slot.account, MAX_ACCOUNTS);
        seen[slot.account]++;
        EXPECT_EQ(item.checked, nullptr);
        EXPECT_FALSE(item.state & MFS_GRAYED);
        ASSERT_NE(item.bitmap, nullptr);

        int width = 0, height = 0, bits = 0;
        std::vector<DWORD> mark = Pixels(item.bitmap, &width, &height, &bits);
        int source_width = 0, source_height = 0, source_bits = 0;
        std::vector<DWORD> source = Pixels((HBITMAP)account_bitmaps[slot.account], &source_width,
                                           &source_height, &source_bits);
        EXPECT_EQ(bits, 32);
        ASSERT_EQ(width, source_width);
        ASSERT_EQ(height, source_height);
        ASSERT_EQ(mark.size(), source.size());
        ASSERT_FALSE(mark.empty());
        int in_colour = 0;
        for (size_t i = 0; i < mark.size(); i++) {
            // Opaque, and the account mark's own colours.
            ASSERT_EQ(mark[i] >> 24, 0xFFu) << i;
            ASSERT_EQ(mark[i] & 0xFFFFFF, source[i] & 0xFFFFFF) << i;
            in_colour += (mark[i] & 0xFFFFFF) == colours[slot.account];
        }
        EXPECT_GT(in_colour, (int)mark.size() / 4);
    }
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        EXPECT_EQ(seen[a], 3) << "account " << a + 1;
}

TEST_F(MenuMarks, AHiddenMessageLosesItsMarkAndIsGreyed)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    int slot = -1;
    // Any message item will do; the last one found is taken.
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].menu_id >= FIRST_MESSAGE_COMMAND)
            slot = i;
    ASSERT_GE(slot, 0);
    message_table[slot].visible = 0;
    // Changing the slot alone does not touch the menu; this call carries its visibility over to
    // the existing item.
    SetMessageItemBitmap(slot);
    int found = 0;
    for (const Item &item : LeftMenuItems()) {
        if (item.id != (UINT)message_table[slot].menu_id)
            continue;
        // Counted so that an item removed from the menu, instead of greyed, fails the test.
        found++;
        EXPECT_EQ(item.bitmap, nullptr);
        EXPECT_TRUE(item.state & MFS_GRAYED);
    }
    EXPECT_EQ(found, 1);
    // The same call has to work in the other direction, giving the mark back and enabling the
    // item.
    message_table[slot].visible = 1;
    SetMessageItemBitmap(slot);
    found = 0;
    for (const Item &item : LeftMenuItems())
        if (item.id == (UINT)message_table[slot].menu_id) {
            found++;
            EXPECT_NE(item.bitmap, nullptr);
            EXPECT_FALSE(item.state & MFS_GRAYED);
        }
    EXPECT_EQ(found, 1);
}

}  // namespace
