#include "tray/tip_placement.h"

static int TipFits(const TipPlacement *p, int left)
{
    return left >= 0 && left + p->tip_width <= p->screen_width;
}

void PlaceTip(const TipPlacement *p, int *x, int *y)
{
    // Beside the menu, on the side it opened to, else on the other side;
    // only a screen too narrow for both puts the tip over the menu.
    int opened_left = p->menu_left + p->menu_right < 2 * p->tray_x;
    int before = p->menu_left - p->tip_width;
    int after = p->menu_right;
    int first = opened_left ? before : after;
    int second = opened_left ? after : before;
    int left = first;
    if (!TipFits(p, first))
        left = TipFits(p, second) ? second : p->screen_width - p->tip_width;
    if (left < 0)
        left = 0;

    // Moving up by an item keeps the tip above the cursor, out of the way.
    int top = p->cursor_y;
    if (p->last_tip_y > p->cursor_y && p->last_tip_y - p->cursor_y <= p->first_item_height)
        top = p->cursor_y - (p->last_item_height + 1);
    if (top + p->tip_height > p->screen_height)
        top = p->screen_height - p->tip_height;
    *x = left;
    *y = top;
}
