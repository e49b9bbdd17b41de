#include <windows.h>

#include "core/screen_scale.h"
#include "core/state.h"
#include "core/wide_text.h"
#include "res/resource.h"
#include "tray/menu_names.h"
#include "tray/message_items.h"
#include "tray/tray_menus.h"

enum { FIRST_ITEM_POSITION = 2, MIN_ROWS = 8 };

static HBITMAP MenuMark(int account);

// The left menu's first item, drawn by its owner; loaded with the menus.
static HBITMAP logo_bitmap;

void LoadTrayMenus(void)
{
    HMENU menus = LoadMenuA(instance, IDR_TRAY_MENUS);
    left_menu = GetSubMenu(menus, 0);
    right_menu = GetSubMenu(menus, 1);
    logo_bitmap = (HBITMAP)LoadImageA(instance, IDB_LOGO, IMAGE_BITMAP, 0, 0,
                                      LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT);
    // Drawn by the menu's owner: as a bitmap item it would count as the
    // widest item picture, and every item's text would start after it.
    ModifyMenuA(left_menu, 0, MF_BYPOSITION | MF_OWNERDRAW, IDM_LOGO, 0);
    // The marks' menu copies are made here, at start-up.
    for (int a = 0; a < MAX_ACCOUNTS; a++)
        MenuMark(a);
    StartMenuNames();
}

enum { LOGO_MARGIN = 2 };

// The logo is drawn at whole multiples of its pixels only, so that it stays
// sharp: twice its size from 192 DPI on, as it is below.
static int LogoFactor(unsigned dpi)
{
    return dpi >= 2 * BASE_DPI ? (int)(dpi / BASE_DPI) : 1;
}

// Windows 10 and 11 were seen to end the status item with "..." when it
// was the menu's widest item ("Status: mailbox bus..."). All items of a
// column are as wide as the widest, and the logo item is the one whose width
// the program gives: it keeps room for the status text, the picture column
// on either side and a few characters to spare.
enum { STATUS_SPARE_CHARACTERS = 4 };

static int StatusItemRoom(unsigned dpi)
{
    wchar_t text[TEXT_SIZE];
    if (GetMenuStringW(left_menu, IDM_STATUS, text, (int)COUNTOF(text), MF_BYCOMMAND) <= 0)
        return 0;
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return 0;
    LOGFONTW shape = metrics.lfMenuFont;
    shape.lfHeight = MulDiv(shape.lfHeight, (int)dpi, (int)SystemDpi());
    HFONT font = CreateFontIndirectW(&shape);
    HDC screen = GetDC(0);
    int room = 0;
    if (font && screen) {
        HGDIOBJ old = SelectObject(screen, font);
        SIZE extent;
        TEXTMETRICW character;
        if (GetTextExtentPoint32W(screen, text, lstrlenW(text), &extent) &&
            GetTextMetricsW(screen, &character))
            room = extent.cx + 2 * MetricForDpi(SM_CXMENUCHECK, dpi) +
                   STATUS_SPARE_CHARACTERS * character.tmAveCharWidth;
        SelectObject(screen, old);
    }
    if (screen)
        ReleaseDC(0, screen);
    if (font)
        DeleteObject(font);
    return room;
}

int MeasureLogoItem(MEASUREITEMSTRUCT *item)
{
    BITMAP shape;
    if (item->CtlType != ODT_MENU || item->itemID != IDM_LOGO || !logo_bitmap ||
        !GetObjectA(logo_bitmap, sizeof shape, &shape))
        return 0;
    // The menu opens on the monitor of the click on the icon.
    unsigned dpi = PointDpi(tray_point);
    int factor = LogoFactor(dpi);
    int margin = ScaledForDpi(LOGO_MARGIN, dpi);
    int width = factor * shape.bmWidth + 2 * margin;
    int status_room = StatusItemRoom(dpi);
    item->itemWidth = (UINT)(width > status_room ? width : status_room);
    item->itemHeight = (UINT)(factor * shape.bmHeight + 2 * margin);
    return 1;
}

int DrawLogoItem(const DRAWITEMSTRUCT *item)
{
    BITMAP shape;
    if (item->CtlType != ODT_MENU || item->itemID != IDM_LOGO || !logo_bitmap ||
        !GetObjectA(logo_bitmap, sizeof shape, &shape))
        return 0;
    RECT area = item->rcItem;
    FillRect(item->hDC, &area, GetSysColorBrush(COLOR_MENU));
    HDC source = CreateCompatibleDC(item->hDC);
    HGDIOBJ old = SelectObject(source, logo_bitmap);
    // The factor the item was measured with, as its height tells it.
    int factor = (area.bottom - area.top) / shape.bmHeight;
    if (factor < 1)
        factor = 1;
    int width = factor * shape.bmWidth, height = factor * shape.bmHeight;
    int x = (area.left + area.right - width) / 2;
    int y = (area.top + area.bottom - height) / 2;
    SetStretchBltMode(item->hDC, COLORONCOLOR);
    StretchBlt(item->hDC, x, y, width, height, source, 0, 0, shape.bmWidth, shape.bmHeight, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    if (item->itemState & ODS_SELECTED)
        DrawFocusRect(item->hDC, &area);
    return 1;
}

void RemoveStatusItem(void)
{
    DeleteMenu(left_menu, IDM_STATUS, MF_BYCOMMAND);
}

void SetStatusItem(const char *text)
{
    RemoveStatusItem();
    InsertMenuA(left_menu, FIRST_ITEM_POSITION, MF_BYPOSITION | MF_STRING, IDM_STATUS, text);
}

void RemoveMessageItem(int menu_id)
{
    ForgetItemName(menu_id);
    DeleteMenu(left_menu, (UINT)menu_id, MF_BYCOMMAND);
}

// The menu's copies of the account marks, 32 bits a pixel and opaque:
// Windows draws an item's own bitmap (hbmpItem) in colour, while check-mark
// bitmaps are combined with the menu by AND, expected in black and white,
// and so lose their colour (a white mark becomes an empty frame).
static HBITMAP menu_marks[MAX_ACCOUNTS];
static HBITMAP menu_mark_sources[MAX_ACCOUNTS];
static COLORREF menu_mark_borders[MAX_ACCOUNTS];
static const COLORREF NO_FRAME = 0xFFFFFFFFu;   // no colour GetSysColor gives

// A high-contrast theme may give the menu the colour of a mark, which then
// vanishes: the marks get a frame in the menu's text colour; none in any
// other theme.
static COLORREF MarkBorderColour(void)
{
    HIGHCONTRASTA contrast = {};
    contrast.cbSize = sizeof contrast;
    if (SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
        (contrast.dwFlags & HCF_HIGHCONTRASTON))
        return GetSysColor(COLOR_MENUTEXT);
    return NO_FRAME;
}

static HBITMAP MakeMenuMark(HBITMAP source, COLORREF border)
{
    BITMAP shape;
    if (!source || !GetObjectA(source, sizeof shape, &shape) || shape.bmWidth <= 0 || shape.bmHeight <= 0)
        return 0;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = shape.bmWidth;
    format.bmiHeader.biHeight = -shape.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void *bits = 0;
    HBITMAP mark = CreateDIBSection(0, &format, DIB_RGB_COLORS, &bits, 0, 0);
    if (!mark || !bits)
        return 0;
    HDC from = CreateCompatibleDC(0);
    HDC to = CreateCompatibleDC(0);
    HGDIOBJ old_from = SelectObject(from, source);
    HGDIOBJ old_to = SelectObject(to, mark);
    BitBlt(to, 0, 0, shape.bmWidth, shape.bmHeight, from, 0, 0, SRCCOPY);
    SelectObject(from, old_from);
    SelectObject(to, old_to);
    DeleteDC(from);
    DeleteDC(to);
    GdiFlush();
    // The menu blends a 32-bit bitmap by its alpha: every pixel opaque.
    DWORD *pixel = (DWORD *)bits;
    // A DIB pixel is 0xRRGGBB, a COLORREF 0xBBGGRR.
    DWORD frame = 0xFF000000u | ((DWORD)GetRValue(border) << 16) | ((DWORD)GetGValue(border) << 8) |
                  GetBValue(border);
    for (LONG y = 0; y < shape.bmHeight; y++)
        for (LONG x = 0; x < shape.bmWidth; x++) {
            DWORD *at = &pixel[y * shape.bmWidth + x];
            int edge = x == 0 || y == 0 || x == shape.bmWidth - 1 || y == shape.bmHeight - 1;
            *at = border != NO_FRAME && edge ? frame : *at | 0xFF000000u;
        }
    return mark;
}

// The account's menu mark; made again only when the account's mark or the
// theme's need of a frame changed.
static HBITMAP MenuMark(int account)
{
    if (account < 0 || account >= MAX_ACCOUNTS)
        return 0;
    HBITMAP source = (HBITMAP)account_bitmaps[account];
    COLORREF border = MarkBorderColour();
    if (menu_mark_sources[account] != source || menu_mark_borders[account] != border || !menu_marks[account]) {
        if (menu_marks[account])
            DeleteObject(menu_marks[account]);
        menu_marks[account] = MakeMenuMark(source, border);
        menu_mark_sources[account] = source;
        menu_mark_borders[account] = border;
    }
    return menu_marks[account];
}

void RefreshMessageItemMarks(void)
{
    for (int i = 0; i < MAX_MESSAGES; i++)
        if (message_table[i].menu_id >= FIRST_MESSAGE_COMMAND)
            SetMessageItemBitmap(i);
}

void SetMessageItemBitmap(int slot_index)
{
    const MessageSlot *slot = &message_table[slot_index];
    HBITMAP mark = slot->visible ? MenuMark(slot->account) : 0;
    MENUITEMINFOA item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_BITMAP;
    item.hbmpItem = mark;
    SetMenuItemInfoA(left_menu, (UINT)slot->menu_id, FALSE, &item);
    EnableMenuItem(left_menu, (UINT)slot->menu_id, MF_BYCOMMAND | (mark ? MF_ENABLED : MF_GRAYED));
}

// How many items one column of the menu holds on this screen.
static int MenuRows(void)
{
    int bar = GetSystemMetrics(SM_CYMENU);
    int rows = bar > 0 ? GetSystemMetrics(SM_CYSCREEN) / bar - 4 : 0;
    return rows < MIN_ROWS ? MIN_ROWS : rows;
}

// The sender is UTF-8 and may hold any script: the item goes in wide.
static void InsertMessageItem(const MessageSlot *slot, int position, UINT flags)
{
    char text[2 * SENDER_SIZE];
    MakeItemText(slot->sender, text, sizeof text);
    WCHAR wide[2 * SENDER_SIZE];
    Utf8ToWide(text, wide, (int)COUNTOF(wide));
    InsertMenuW(left_menu, (UINT)position, MF_BYPOSITION | MF_STRING | flags, (UINT_PTR)slot->menu_id, wide);
    NameMessageItem(slot);
}

void RebuildMessageItems(void)
{
    int rows = MenuRows();
    for (int i = 0; i < MAX_MESSAGES; i++) {
        if (message_table[i].menu_id != 0) {
            RemoveMessageItem(message_table[i].menu_id);
            message_table[i].menu_id = 0;
        }
    }
    SortMessageTable();

    int position = FIRST_ITEM_POSITION;
    for (int i = 0; i < MAX_MESSAGES; i++) {
        MessageSlot *slot = &message_table[i];
        // A message whose header has not been read has nothing to show.
        if (!slot->present || !slot->visible || slot->fresh)
            continue;
        slot->menu_id = FIRST_MESSAGE_COMMAND + i;
        InsertMessageItem(slot, position, position % rows == 0 ? MF_MENUBARBREAK : 0);
        SetMessageItemBitmap(i);
        position++;
    }
}
