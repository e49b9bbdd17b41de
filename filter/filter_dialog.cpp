#include "filter/filter_dialog.h"

#include <commctrl.h>

#include <stdio.h>
#include <string.h>

#include "config/settings.h"
#include "tray/mail_text_font.h"
#include "core/screen_scale.h"
#include "core/state.h"
#include "core/wide_text.h"
#include "mail/filter_list.h"
#include "mail/header_decode.h"
#include "res/resource.h"

enum {
    SORT_PREFIX = 5,
    // FILTER_KEY_SIZE already counts the NUL, so the prefix is all that has to be added.
    ITEM_TEXT_SIZE = SORT_PREFIX + FILTER_KEY_SIZE,
    FIRST_ORDER_NUMBER = 9999,
    ITEM_HEIGHT = 16,
    IMAGE_WIDTH = 30,
    IMAGE_HEIGHT = 16,
    TEXT_X = 36
};

static const char EMPTY_LIST_TEXT[] =
    "*** Quorvel did not receive any mail yet. The Mail filter section is therefore empty.";

// These values index the tables and bitmap arrays below, so the order must match theirs;
// ClassDigit also derives the sort order from them.
enum Setting { SETTING_VIP, SETTING_HIDE, SETTING_SHOW, SETTING_COUNT };

static const WORD setting_bitmaps[SETTING_COUNT] = {IDB_FILTER_VIP, IDB_FILTER_HIDE, IDB_FILTER_SHOW};
static const int legend_controls[SETTING_COUNT] = {IDC_FILTER_LEGEND_VIP, IDC_FILTER_LEGEND_HIDE,
                                                   IDC_FILTER_LEGEND_SHOW};
static const COLORREF setting_colours[SETTING_COUNT] = {RGB(180, 0, 0), RGB(96, 96, 96), RGB(0, 0, 180)};

// The six bitmaps of the open dialog: the legend's and the list's.
static HBITMAP legend_bitmaps[SETTING_COUNT];
static HBITMAP list_bitmaps[SETTING_COUNT];

static Setting SettingOf(unsigned flags)
{
    // VIP is tested first and so wins if both bits are set; with neither bit the sender is shown.
    if (flags & FILTER_VIP)
        return SETTING_VIP;
    if (flags & FILTER_HIDE)
        return SETTING_HIDE;
    return SETTING_SHOW;
}

// The class digit sorts VIP first, then hidden, then shown.
static char ClassDigit(unsigned flags)
{
    return (char)('1' + SettingOf(flags));
}

// Opened without a context, the dialog shows the first account.
static const FilterDialogContext NO_CONTEXT = {0, "", 0};

static const FilterDialogContext *FilterContextOf(HWND dialog)
{
    const FilterDialogContext *context =
        (const FilterDialogContext *)GetWindowLongPtrA(dialog, DWLP_USER);
    return context ? context : &NO_CONTEXT;
}

// Never an index past the five.
static int ShownAccount(HWND dialog)
{
    int account = FilterContextOf(dialog)->account;
    return account >= 0 && account < MAX_ACCOUNTS ? account : 0;
}

// The item's text into a buffer of ITEM_TEXT_SIZE; 0 when it does not fit.
static int ItemText(HWND list, int index, char text[ITEM_TEXT_SIZE])
{
    // LB_GETTEXTLEN does not count the NUL, so a length equal to ITEM_TEXT_SIZE is already one too
    // long. A text shorter than the prefix would leave callers no key at text + SORT_PREFIX.
    LRESULT length = SendMessageA(list, LB_GETTEXTLEN, (WPARAM)index, 0);
    if (length == LB_ERR || length >= ITEM_TEXT_SIZE || length < SORT_PREFIX)
        return 0;
    return SendMessageA(list, LB_GETTEXT, (WPARAM)index, (LPARAM)text) != LB_ERR;
}

static int AddItem(HWND list, const char *text, DWORD data)
{
    // The list box decides where the string lands, so the data has to go to the index it returns.
    // A negative index means nothing was added and is handed on to the caller.
    LRESULT index = SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)text);
    if (index >= 0)
        SendMessageA(list, LB_SETITEMDATA, (WPARAM)index, (LPARAM)data);
    return (int)index;
}

// An entry as it is shown: the key decoded and in capitals, as keys are.
// Upper-casing broke the key's base64, so a tracked message with the key
// lends its raw From value; without one, base64 words show as stored.
static int DisplayKey(const char *key, WCHAR *wide, int count)
{
    char decoded[4 * FILTER_KEY_SIZE];
    int decoded_done = 0;
    for (int i = 0; i < MAX_MESSAGES && !decoded_done; i++) {
        const MessageSlot *slot = &message_table[i];
        if (slot->uidl[0] == '\0' || slot->from_key[0] == '\0')
            continue;
        char slot_key[FILTER_KEY_SIZE];
        // The raw value goes through the same MakeFilterKey as the stored key, so upper-casing,
        // blanked control characters and the cut at 255 characters are alike on both sides of the
        // comparison.
        MakeFilterKey(slot->from_key, slot_key);
        if (strcmp(slot_key, key) != 0)
            continue;
        DecodeHeaderText(slot->from_key, strlen(slot->from_key), decoded, sizeof decoded, DECODE_PLAIN);
        decoded_done = 1;
    }
    if (!decoded_done)
        DecodeHeaderText(key, strlen(key), decoded, sizeof decoded, DECODE_CASE_LOST);
    int length = Utf8ToWide(decoded, wide, count);
    // Decoding the raw value brings back lower-case letters, so capitals are restored here, after
    // decoding. The call works in place and keeps the length.
    CharUpperBuffW(wide, (DWORD)length);
    return length;
}

// An owner-drawn list box scrolls sideways only as far as it is told.
static void SetListExtent(HWND list)
{
    HDC dc = GetDC(list);
    // A DC from GetDC starts with the system font, so the list's own font must be selected or the
    // widths would be wrong; the old one goes back before the DC is released.
    HGDIOBJ old_font = SelectObject(dc, (HFONT)SendMessageA(list, WM_GETFONT, 0, 0));
    int widest = 0;
    int count = (int)SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (int index = 0; index < count; index++) {
        char text[ITEM_TEXT_SIZE];
        WCHAR shown[4 * FILTER_KEY_SIZE];
        SIZE size;
        if (ItemText(list, index, text) &&
            GetTextExtentPoint32W(dc, shown, DisplayKey(text + SORT_PREFIX, shown, (int)COUNTOF(shown)),
                                  &size) &&
            size.cx > widest)
            widest = size.cx;
    }
    SelectObject(dc, old_font);
    ReleaseDC(list, dc);
    // A widest text of 200 pixels gives an extent of 240: 36 for the bitmap column, 200 for the
    // text and 4 to spare.
    SendMessageA(list, LB_SETHORIZONTALEXTENT, (WPARAM)(TEXT_X + widest + 4), 0);
}

int FillFilterList(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_FILTER_LIST);
    int account = ShownAccount(dialog);
    unsigned order = FIRST_ORDER_NUMBER;
    int last = -1;
    const char *entry = filter_list;
    const char *end = filter_list + FILTER_LIST_SIZE;
    while (end - entry > FILTER_FLAG_BYTES && ((unsigned char)entry[0] & FILTER_MARK) &&
           !memchr(entry, '\0', FILTER_FLAG_BYTES)) {
        unsigned flags = (unsigned char)entry[account];
        const char *key = entry + FILTER_FLAG_BYTES;
        const char *tab = (const char *)memchr(key, '\t', (size_t)(end - key));
        const char *nul = (const char *)memchr(key, '\0', (size_t)(end - key));
        if (!tab || (nul && nul < tab) || tab == key)
            break;
        char text[ITEM_TEXT_SIZE];
        memset(text, ' ', SORT_PREFIX - 1);
        text[SORT_PREFIX - 1] = ClassDigit(flags);
        // A foreign list may hold a longer key: shown cut, and then not
        // found again when the dialog stores.
        CopyTextN(text + SORT_PREFIX, sizeof text - SORT_PREFIX, key, (size_t)(tab - key));
        int index = AddItem(list, text, (DWORD)order << 16 | flags);
        if (index >= 0)
            last = index;
        if (order > 0)
            order--;
        entry = tab + 1;
    }
    SetListExtent(list);
    return last;
}

// A list box places a string only when it is added, so each item is deleted and added again with a
// new prefix. Blanks sort before digits: switching to sorted sends rebuilt items to the top,
// switching back sends them below those still waiting.
void ResortFilterList(HWND dialog, int sorted)
{
    HWND list = GetDlgItem(dialog, IDC_FILTER_LIST);
    int count = (int)SendMessageA(list, LB_GETCOUNT, 0, 0);
    if (count <= 0)
        return;
    // Rebuilt items move away from this end, so it always holds one not yet rebuilt.
    int position = sorted ? count - 1 : 0;
    for (int done = 0; done < count; done++) {
        char text[ITEM_TEXT_SIZE];
        if (!ItemText(list, position, text))
            return;
        DWORD data = (DWORD)SendMessageA(list, LB_GETITEMDATA, (WPARAM)position, 0);
        SendMessageA(list, LB_DELETESTRING, (WPARAM)position, 0);
        char prefix[8];
        // The numbers are padded to four digits because they are compared as text: unpadded, 42
        // would sort after 1000.
        if (sorted)
            memcpy(prefix, "    ", 4);
        else
            snprintf(prefix, sizeof prefix, "%04lu", (unsigned long)(data >> 16) % 10000);
        // Copies the four order characters without a NUL, so the key behind them stays attached.
        // The class digit is then made anew from the data, as clicks may have changed the setting
        // since the text was built.
        memcpy(text, prefix, SORT_PREFIX - 1);
        text[SORT_PREFIX - 1] = ClassDigit(data & 0xFFFF);
        AddItem(list, text, data);
    }
}

void StoreFilterList(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_FILTER_LIST);
    int account = ShownAccount(dialog);
    int count = (int)SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (int index = 0; index < count; index++) {
        char text[ITEM_TEXT_SIZE];
        if (!ItemText(list, index, text))
            continue;
        DWORD data = (DWORD)SendMessageA(list, LB_GETITEMDATA, (WPARAM)index, 0);
        char *entry = FindFilterEntry(text + SORT_PREFIX, 1);
        if (entry)
            entry[account] = (char)(data & 0xFF);
    }
}

static void LoadFilterBitmaps(HWND dialog)
{
    // Each picture is loaded twice because the backgrounds differ: the legend's greys are mapped
    // to the dialog's 3-D colours, while the list's copy takes the window colour as its
    // background.
    for (int s = 0; s < SETTING_COUNT; s++) {
        legend_bitmaps[s] = (HBITMAP)LoadImageA(instance, MAKEINTRESOURCEA(setting_bitmaps[s]),
                                                IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS);
        SendDlgItemMessageA(dialog, legend_controls[s], STM_SETIMAGE, IMAGE_BITMAP,
                            (LPARAM)legend_bitmaps[s]);
    }
    for (int s = 0; s < SETTING_COUNT; s++)
        list_bitmaps[s] = (HBITMAP)LoadImageA(instance, MAKEINTRESOURCEA(setting_bitmaps[s]),
                                              IMAGE_BITMAP, 0, 0, LR_LOADTRANSPARENT);
}

static void ReleaseFilterBitmaps(void)
{
    for (int s = 0; s < SETTING_COUNT; s++) {
        if (legend_bitmaps[s])
            DeleteObject(legend_bitmaps[s]);
        if (list_bitmaps[s])
            DeleteObject(list_bitmaps[s]);
        // Cleared handles keep a second call from deleting the same bitmaps again.
        legend_bitmaps[s] = list_bitmaps[s] = 0;
    }
}

enum { LIST_KEYS_SUBCLASS = 1 };

// An owner-drawn list box with strings does its own type-ahead on Windows,
// without asking its dialog (no WM_CHARTOITEM): every item text begins with
// its sort prefix, so a blank or a digit would move the selection and step
// the selected sender's setting on. Characters never reach the list.
static LRESULT CALLBACK ListKeysProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam,
                                     UINT_PTR, DWORD_PTR)
{
    if (message == WM_CHAR)
        return 0;
    // This is the last message a window receives, so the subclass is taken off here; the message
    // itself still travels on below.
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(list, ListKeysProc, LIST_KEYS_SUBCLASS);
    return DefSubclassProc(list, message, wparam, lparam);
}

static void OpenFilterDialog(HWND dialog)
{
    SetWindowSubclass(GetDlgItem(dialog, IDC_FILTER_LIST), ListKeysProc, LIST_KEYS_SUBCLASS, 0);
    UseMailTextFont(GetDlgItem(dialog, IDC_FILTER_LIST));
    RECT place;
    HWND beside = FilterContextOf(dialog)->beside;
    if (beside && GetWindowRect(beside, &place))
        SetWindowPos(dialog, 0, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (FillFilterList(dialog) == -1) {
        SetDlgItemTextA(dialog, IDC_FILTER_TEXT, EMPTY_LIST_TEXT);
        EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    }
    LoadFilterBitmaps(dialog);
    CheckDlgButton(dialog, IDC_FILTER_SORT, BST_CHECKED);
    int account = ShownAccount(dialog);
    char caption[128];
    snprintf(caption, sizeof caption, "Quorvel Message Filter For Account %u: %.*s",
             (unsigned)account + 1, (int)(USER_SIZE - 1), FilterContextOf(dialog)->user);
    SetWindowTextA(dialog, caption);
    SendDlgItemMessageA(dialog, IDC_FILTER_MARK, STM_SETIMAGE, IMAGE_BITMAP,
                        (LPARAM)account_bitmaps[account]);
}

static int DrawFilterItem(const DRAWITEMSTRUCT *item)
{
    // An item number of -1 means the list is empty and only the focus is being drawn.
    if (item->itemID == (UINT)-1)
        return 0;
    // A mere change of focus needs no painting, since the frame drawn below follows the selection.
    if (!(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
        return 1;
    char text[ITEM_TEXT_SIZE];
    if (!ItemText(item->hwndItem, (int)item->itemID, text))
        return 1;
    Setting setting = SettingOf((unsigned)(item->itemData & 0xFFFF));
    HDC dc = item->hDC;
    RECT cell = item->rcItem;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old_bitmap = SelectObject(source, list_bitmaps[setting]);
    BitBlt(dc, cell.left, cell.top, IMAGE_WIDTH, IMAGE_HEIGHT, source, 0, 0, SRCCOPY);
    // The bitmap must leave the memory DC before that is deleted: it can be selected into only one
    // DC at a time and is used again for the next item.
    SelectObject(source, old_bitmap);
    DeleteDC(source);

    TEXTMETRICA metrics;
    // The height centres the text: in a cell from 32 to 48, text 13 pixels high starts at 33.
    GetTextMetricsA(dc, &metrics);
    COLORREF old_colour = SetTextColor(dc, setting_colours[setting]);
    WCHAR shown[4 * FILTER_KEY_SIZE];
    int length = DisplayKey(text + SORT_PREFIX, shown, (int)COUNTOF(shown));
    // cell.left is 0 until the list is scrolled sideways.
    TextOutW(dc, cell.left + TEXT_X, (cell.top + cell.bottom - metrics.tmHeight) / 2, shown, length);
    SetTextColor(dc, old_colour);
    if (item->itemState & ODS_SELECTED) {
        // DrawFocusRect inverts pixels, so drawing it twice would erase it. The frame stays within
        // the bitmap's area, which is painted afresh above on each draw, so no old frame is left
        // there.
        RECT mark = {cell.left, cell.top, cell.left + IMAGE_WIDTH, cell.top + IMAGE_HEIGHT};
        DrawFocusRect(dc, &mark);
    }
    return 1;
}

// show -> do not show -> VIP -> show.
static unsigned NextSetting(unsigned flags)
{
    // Dropping the VIP bit turns 0x82 into 0x80, which is FILTER_SHOW. The mark bit has to survive
    // each step, as entries are recognised by it.
    if (flags & FILTER_VIP)
        return flags & ~(unsigned)FILTER_VIP;
    if (flags & FILTER_HIDE)
        return FILTER_MARK | FILTER_VIP;
    return FILTER_MARK | FILTER_HIDE;
}

static void AdvanceSelected(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_FILTER_LIST);
    LRESULT index = SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (index == LB_ERR)
        return;
    DWORD data = (DWORD)SendMessageA(list, LB_GETITEMDATA, (WPARAM)index, 0);
    // The order number in the high word is kept, so 0x270F0081 becomes 0x270F0082. The item's text
    // is not touched: it holds its place and its old class digit until the next re-sort.
    data = (data & 0xFFFF0000) | NextSetting(data & 0xFFFF);
    SendMessageA(list, LB_SETITEMDATA, (WPARAM)index, (LPARAM)data);
    // Setting the selection by message sends no LBN_SELCHANGE, so this does not lead back into
    // AdvanceSelected.
    SendMessageA(list, LB_SETCURSEL, (WPARAM)index, 0);
    // Selecting the item already selected does not redraw it.
    RECT cell;
    if (SendMessageA(list, LB_GETITEMRECT, (WPARAM)index, (LPARAM)&cell) != LB_ERR)
        InvalidateRect(list, &cell, TRUE);
}

static void RemoveSelected(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_FILTER_LIST);
    LRESULT index = SendMessageA(list, LB_GETCURSEL, 0, 0);
    char text[ITEM_TEXT_SIZE];
    if (index == LB_ERR || !ItemText(list, (int)index, text))
        return;
    WCHAR question[64 + 4 * FILTER_KEY_SIZE] = L"Remove this entry from the list?\n";
    size_t used = wcslen(question);
    // The key is written over the prompt's NUL, and the count passed is only what is left of the
    // buffer after the prompt.
    DisplayKey(text + SORT_PREFIX, question + used, (int)(COUNTOF(question) - used));
    if (MessageBoxW(dialog, question, L"Quorvel", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    SendMessageA(list, LB_DELETESTRING, (WPARAM)index, 0);
    // The item above takes over the selection without a notification, so its setting does not step
    // on; after removing item 0 nothing is selected.
    if (index > 0)
        SendMessageA(list, LB_SETCURSEL, (WPARAM)(index - 1), 0);
}

static void OnFilterCommand(HWND dialog, int id, int notification)
{
    switch (id) {
    case IDC_FILTER_LIST:
        if (notification == LBN_SELCHANGE)
            AdvanceSelected(dialog);
        break;
    case IDC_FILTER_SORT:
        if (notification == BN_CLICKED)
            ResortFilterList(dialog, IsDlgButtonChecked(dialog, IDC_FILTER_SORT) == BST_CHECKED);
        break;
    case IDOK:
        // Enter reaches here even while OK is disabled for an empty list.
        if (!IsWindowEnabled(GetDlgItem(dialog, IDOK)))
            break;
        // Storing comes first, because SaveFilterList writes out filter_list and knows nothing of
        // the list box.
        StoreFilterList(dialog);
        SaveFilterList();
        EndDialog(dialog, 1);
        break;
    case IDCANCEL:
        EndDialog(dialog, 1);
        break;
    case IDC_FILTER_REMOVE:
        RemoveSelected(dialog);
        break;
    }
}

INT_PTR CALLBACK FilterDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        OpenFilterDialog(dialog);
        return TRUE;
    case WM_MEASUREITEM:
        ((MEASUREITEMSTRUCT *)lparam)->itemHeight = (UINT)ScaledForDpi(ITEM_HEIGHT, WindowDpi(dialog));
        return TRUE;
    case WM_DPICHANGED: {
        // The rows and their text grow with the dialog; the manager does the rest.
        HWND list = GetDlgItem(dialog, IDC_FILTER_LIST);
        UseMailTextFontAt(list, HIWORD(wparam));
        SendMessageA(list, LB_SETITEMHEIGHT, 0, ScaledForDpi(ITEM_HEIGHT, HIWORD(wparam)));
        return FALSE;
    }
    case WM_DRAWITEM:
        return DrawFilterItem((const DRAWITEMSTRUCT *)lparam);
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        // These two answer through the return value, not DWLP_MSGRESULT:
        // -2 leaves the selection, and with it every setting, alone.
        return -2;
    case WM_COMMAND:
        OnFilterCommand(dialog, LOWORD(wparam), HIWORD(wparam));
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wparam & 0xFFF0) == SC_CLOSE) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        // Whichever way the dialog ended; the static controls do not own them.
        ReleaseFilterBitmaps();
        return FALSE;
    }
    return FALSE;
}
