#include <gtest/gtest.h>

#include "tray/tip_placement.h"

namespace {

TipPlacement Base()
{
    TipPlacement p = {};
    p.screen_width = 1024;
    p.screen_height = 768;
    p.tip_width = 250;
    p.tip_height = 44;
    p.first_item_height = 30;
    p.last_item_height = 18;
    return p;
}

TEST(TipPlacement, BesideTheMenuOnTheScreen)
{
    // A tip 250 wide beside a menu 150 wide on a screen 1024 wide.
    struct Case {
        const char *what;
        int tray_x, menu_left, x;
    } cases[] = {
        {"opened to the left of the click", 1000, 850, 600},
        {"opened to the right of the click", 300, 300, 450},
        {"to the left there is no room", 300, 150, 300},
        {"to the right there is no room", 700, 700, 450},
        // Moved from the click to fit the screen: the menu's own edges count,
        // not the click's.
        {"moved left to fit, mostly right of the click", 900, 874, 624},
        {"moved right to fit, mostly left of the click", 40, 0, 150},
    };
    for (const Case &c : cases) {
        TipPlacement p = Base();
        p.tray_x = c.tray_x;
        p.menu_left = c.menu_left;
        p.menu_right = c.menu_left + 150;
        p.cursor_y = 300;
        int x, y;
        PlaceTip(&p, &x, &y);
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, 300);
        EXPECT_TRUE(x + p.tip_width <= p.menu_left || x >= p.menu_right) << c.what;
    }
}

TEST(TipPlacement, OverTheMenuOnlyWhenNeitherSideHasRoom)
{
    TipPlacement p = Base();
    p.screen_width = 500;
    p.tray_x = 300;
    p.menu_left = 200;
    p.menu_right = 350;
    int x, y;
    PlaceTip(&p, &x, &y);
    EXPECT_EQ(x, 500 - 250);   // on the screen, at its edge
}

TEST(TipPlacement, VerticalRules)
{
    struct Case {
        int last_tip_y, cursor_y, y;
    } cases[] = {
        {100, 200, 200},          // moving down: at the cursor
        {230, 200, 200 - 19},     // up by at most the first item: above the cursor
        {231, 200, 200},          // up by more: at the cursor
        {0, 760, 768 - 44},       // the bottom edge stays on the screen
    };
    for (const Case &c : cases) {
        TipPlacement p = Base();
        p.tray_x = 1000;
        p.menu_left = 850;
        p.menu_right = 1000;
        p.last_tip_y = c.last_tip_y;
        p.cursor_y = c.cursor_y;
        int x, y;
        PlaceTip(&p, &x, &y);
        EXPECT_EQ(y, c.y) << c.last_tip_y << " " << c.cursor_y;
    }
}

}  // namespace
