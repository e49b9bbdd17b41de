#include "tray/tip_placement.h"

void PlaceTip(const TipPlacement *p, int *x, int *y)
{
    // Beside the menu, on the side it opened to, and on the screen.
    int left = p->tray_x;
    if (p->cursor_x < p->tray_x) {
        left = p->tray_x - p->tip_width - p->menu_width;
        if (left < 0)
            left = p->tray_x + p->menu_width;
    } else {
        left = p->tray_x + p->menu_width;
    }
    if (left < 0 || left > p->screen_width - p->tip_width)
        left = p->tray_x - p->tip_width;

    // Moving up by an item keeps the tip above the cursor, out of the way.
    int top = p->cursor_y;
    if (p->last_tip_y > p->cursor_y && p->last_tip_y - p->cursor_y <= p->first_item_height)
        top = p->cursor_y - (p->last_item_height + 1);
    if (top + p->tip_height > p->screen_height)
        top = p->screen_height - p->tip_height;
    *x = left;
    *y = top;
}
