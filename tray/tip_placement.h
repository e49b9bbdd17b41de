// Where the menu help tip goes beside the open menu; no platform calls, so
// the rules are tested on their own.
#pragma once

struct TipPlacement {
    int cursor_y;               // the cursor now
    int tray_x;                 // the cursor at the left click that opened the menu
    int last_tip_y;             // the cursor's y at the last placement
    // The menu's outer edges, across all its columns, where it really is:
    // it may have been moved from the click to fit the screen.
    int menu_left, menu_right;
    int first_item_height, last_item_height;
    int tip_width, tip_height;
    int screen_width, screen_height;
};

void PlaceTip(const TipPlacement *placement, int *x, int *y);
