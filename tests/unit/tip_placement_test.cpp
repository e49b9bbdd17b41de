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
    p.menu_width = 150;
    p.first_item_height = 30;
    p.last_item_height = 18;
    return p;
}

TEST(TipPlacement, BesideTheMenuOnTheScreen)
{
    struct Case {
        int tray_x, cursor_x, x;
    } cases[] = {
        {1000, 900, 600},   // the menu opened to the left of the click
        {1000, 1000, 750},  // to the right it would pass the screen's edge
        {300, 200, 450},    // to the left it would be off the screen
        {300, 400, 450},
    };
    for (const Case &c : cases) {
        TipPlacement p = Base();
        p.tray_x = c.tray_x;
        p.cursor_x = c.cursor_x;
        p.cursor_y = 300;
        int x, y;
        PlaceTip(&p, &x, &y);
        EXPECT_EQ(x, c.x) << c.tray_x << " " << c.cursor_x;
        EXPECT_EQ(y, 300);
    }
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
        p.cursor_x = 900;
        p.last_tip_y = c.last_tip_y;
        p.cursor_y = c.cursor_y;
        int x, y;
        PlaceTip(&p, &x, &y);
        EXPECT_EQ(y, c.y) << c.last_tip_y << " " << c.cursor_y;
    }
}

}  // namespace
