// The filter dialog with real windows: the list it shows for the account,
// the click cycle, the keyboard, and what OK, Cancel and the close command
// leave in the filter list and the registry.
#include "gui/filter_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include <string.h>

#include "config/settings.h"
#include "filter/filter_dialog.h"
#include "mail/filter_list.h"
#include "res/resource.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

// One record of the filter list as test data. The flags hold one byte per account and are not
// zero-terminated. The key is only a pointer, so the string behind it must outlive the entry.
struct Entry {
    unsigned char flags[MAX_ACCOUNTS];
    const char *key;
};

// Builds the text form the tests compare filter_list and the registry value with. A record is its
// flag bytes, the key and a tab, with nothing between flags and key: ALICE takes 5 + 5 + 1 = 11
// bytes.
std::string ListText(const std::vector<Entry> &entries)
{
    std::string text;
    for (const Entry &entry : entries) {
        // The length is passed because the flag array has no terminating zero to stop at.
        text.append((const char *)entry.flags, MAX_ACCOUNTS);
        text += entry.key;
        text += '\t';
    }
    return text;
}

// Oldest first. Account 2 (index 1) has every setting, 0x83 among them.
const std::vector<Entry> senders = {
    {{0x82, 0x80, 0x80, 0x81, 0x80}, "ALICE"},
    {{0x80, 0x82, 0x81, 0x80, 0x80}, "BOB"},
    {{0x80, 0x81, 0x80, 0x80, 0x82}, "CAROL"},
    {{0x81, 0x80, 0x80, 0x80, 0x80}, "DAVE"},
    {{0x80, 0x83, 0x80, 0x80, 0x80}, "EVE"},
};

// What Drawn recognises in an item's picture. LOOK_NONE means that no colour reached its pixel
// count.
enum Look { LOOK_NONE, LOOK_VIP, LOOK_HIDE, LOOK_SHOW };

class FilterDialog : public FilterState {
protected:
    void SetUp() override
    {
        FilterState::SetUp();
        if (HasFatalFailure())
            return;
        context.account = 1;
        context.user = "bob";
        context.beside = nullptr;
        UseList(senders);
    }

    void TearDown() override
    {
        // The dialog goes before the base class destroys its owner window and frees the state.
        // Tests that destroy it themselves set the pointer to null, so it is not destroyed a
        // second time here.
        if (dialog)
            DestroyWindow(dialog);
        dialog = nullptr;
        FilterState::TearDown();
    }

    static void UseList(const std::vector<Entry> &entries)
    {
        CopyText(filter_list, FILTER_LIST_SIZE, ListText(entries).c_str());
    }

    // The dialog opened modelessly, shown, and drawn.
    void Open()
    {
        dialog = CreateDialogParamA(instance, IDD_FILTER, message_window, FilterDlgProc,
                                    (LPARAM)&context);
        ASSERT_NE(dialog, nullptr);
        ShowWindow(dialog, SW_SHOW);
        UpdateWindow(dialog);
        Pump(50);
    }

    HWND List() const { return GetDlgItem(dialog, IDC_FILTER_LIST); }

    // A list item as the dialog keeps it: the text begins with five characters used for ordering,
    // and the data packs an order number in the high word with the account's flag byte in the low
    // word.
    struct Item {
        std::string text;
        DWORD data;
    };
    std::vector<Item> Items() const
    {
        std::vector<Item> items;
        int count = (int)SendMessageA(List(), LB_GETCOUNT, 0, 0);
        for (int index = 0; index < count; index++) {
            // LB_GETTEXT is given no buffer size, so this array must have room for the five
            // ordering characters, the longest key and the terminating zero.
            char text[300] = "";
            SendMessageA(List(), LB_GETTEXT, index, (LPARAM)text);
            items.push_back({text, (DWORD)SendMessageA(List(), LB_GETITEMDATA, index, 0)});
        }
        return items;
    }
    // The list holds what it held: the same texts with the same settings.
    void ExpectItemsAsBefore(const std::vector<Item> &before) const
    {
        std::vector<Item> after = Items();
        // Stops the helper on a size mismatch, because the loop indexes both vectors with the same
        // counter.
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); i++) {
            EXPECT_EQ(after[i].text, before[i].text);
            EXPECT_EQ(after[i].data, before[i].data) << after[i].text;
        }
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Item &item : Items())
            texts.push_back(item.text);
        return texts;
    }
    // Finds an item by its key in either order. Sorted texts start with four blanks and a digit,
    // unsorted ones with five digits, so the key starts at offset 5 in both. Returns -1 if no item
    // has the key; callers look the index up again after a re-sort, since positions change.
    int IndexOf(const char *key) const
    {
        std::vector<Item> items = Items();
        for (size_t i = 0; i < items.size(); i++)
            if (items[i].text.substr(5) == key)
                return (int)i;
        return -1;
    }

    // A mouse click on the item, as the list box receives it.
    void Click(int index)
    {
        RECT cell;
        ASSERT_NE(SendMessageA(List(), LB_GETITEMRECT, index, (LPARAM)&cell), LB_ERR);
        // Aims at the middle of the row and 60 pixels in, which is within the text area that Drawn
        // samples and to the right of the picture.
        LPARAM at = MAKELPARAM(cell.left + 60, (cell.top + cell.bottom) / 2);
        PostMessageA(List(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(List(), WM_LBUTTONUP, 0, at);
        Pump(60);
    }

    void ClickControl(int id)
    {
        // BM_CLICK makes the button behave as if clicked and notify the dialog. It is sent, not
        // posted, so the dialog has handled the click before the pump starts.
        SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
        Pump(30);
    }

    // What the item shows on screen: the picture at its left, and whether
    // its text is drawn in the setting's colour.
    Look Drawn(int index, COLORREF *text_colour) const
    {
        // Forces the painting to finish now; otherwise the pixels read below could date from
        // before the last change.
        RedrawWindow(List(), 0, 0, RDW_INVALIDATE | RDW_UPDATENOW);
        RECT cell;
        SendMessageA(List(), LB_GETITEMRECT, index, (LPARAM)&cell);
        HDC dc = GetDC(List());
        int red = 0, blue = 0, navy = 0;
        // Counts exact matches of three pure colours in the 30 by 16 pixel corner that holds the
        // picture. Pixels outside the visible area come back as CLR_INVALID and count for nothing,
        // so the item must be scrolled into view.
        for (int y = cell.top; y < cell.top + 16; y++)
            for (int x = cell.left; x < cell.left + 30; x++) {
                COLORREF pixel = GetPixel(dc, x, y);
                red += pixel == RGB(255, 0, 0);
                blue += pixel == RGB(0, 0, 255);
                navy += pixel == RGB(0, 0, 128);
            }
        *text_colour = CLR_INVALID;
        // The text colours for VIP, hidden and shown, in that order. Text starts further right
        // than the picture, so the two areas are sampled apart. The colour stays CLR_INVALID if
        // none is found.
        const COLORREF colours[] = {RGB(180, 0, 0), RGB(96, 96, 96), RGB(0, 0, 180)};
        for (COLORREF colour : colours) {
            int count = 0;
            for (int y = cell.top; y < cell.bottom; y++)
                for (int x = cell.left + 36; x < cell.left + 120; x++)
                    count += GetPixel(dc, x, y) == colour;
            // More than five exact pixels are required, so that a few chance matches do not count
            // as text.
            if (count > 5)
                *text_colour = colour;
        }
        ReleaseDC(List(), dc);
        // The first colour over its threshold decides the picture: red for VIP, then blue for
        // hidden, then navy for shown. Navy needs fewer pixels than the other two.
        if (red > 10)
            return LOOK_VIP;
        if (blue > 10)
            return LOOK_HIDE;
        if (navy > 5)
            return LOOK_SHOW;
        return LOOK_NONE;
    }

    HWND dialog = nullptr;
    FilterDialogContext context = {};
};

TEST_F(FilterDialog, ShowsTheAccountsSettingsSortedAndNewestFirst)
{
    struct Case {
        int account;
        const char *user;
        std::vector<std::string> sorted;
        std::vector<std::string> unsorted;
    } cases[] = {
        {1, "bob",
         {"    1BOB", "    1EVE", "    2CAROL", "    3ALICE", "    3DAVE"},
         {"99951EVE", "99963DAVE", "99972CAROL", "99981BOB", "99993ALICE"}},
        {0, "alice",
         {"    1ALICE", "    2DAVE", "    3BOB", "    3CAROL", "    3EVE"},
         {"99953EVE", "99962DAVE", "99973CAROL", "99983BOB", "99991ALICE"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        context.account = c.account;
        context.user = c.user;
        Open();
        char caption[128] = "";
        GetWindowTextA(dialog, caption, sizeof caption);
        EXPECT_EQ(std::string(caption),
                  "Quorvel Message Filter For Account " + std::to_string(c.account + 1) + ": " + c.user);
        EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_FILTER_MARK, STM_GETIMAGE, IMAGE_BITMAP, 0),
                  (LRESULT)account_bitmaps[c.account]);
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_FILTER_SORT), BST_CHECKED);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_FILTER_REMOVE)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_FILTER_ADD)));
        EXPECT_EQ(Texts(), c.sorted);

        // Each item's data: its order number and the account's flag byte.
        for (size_t e = 0; e < senders.size(); e++) {
            int index = IndexOf(senders[e].key);
            ASSERT_GE(index, 0) << senders[e].key;
            EXPECT_EQ(Items()[index].data, (DWORD)(9999 - e) << 16 | senders[e].flags[c.account])
                << senders[e].key;
            COLORREF colour;
            unsigned flags = senders[e].flags[c.account];
            Look look = Drawn(index, &colour);
            if (flags & FILTER_VIP) {
                EXPECT_EQ(look, LOOK_VIP) << senders[e].key;
                EXPECT_EQ(colour, RGB(180, 0, 0)) << senders[e].key;
            } else if (flags & FILTER_HIDE) {
                EXPECT_EQ(look, LOOK_HIDE) << senders[e].key;
                EXPECT_EQ(colour, RGB(96, 96, 96)) << senders[e].key;
            } else {
                EXPECT_EQ(look, LOOK_SHOW) << senders[e].key;
                EXPECT_EQ(colour, RGB(0, 0, 180)) << senders[e].key;
            }
        }

        ClickControl(IDC_FILTER_SORT);
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_FILTER_SORT), BST_UNCHECKED);
        EXPECT_EQ(Texts(), c.unsorted);
        ClickControl(IDC_FILTER_SORT);
        EXPECT_EQ(Texts(), c.sorted);
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

// ALICE starts at 0x80 under this account, so four clicks give 0x81, 0x82, 0x80 and 0x81 again.
// The data and the picture change at once, while the text and the position wait for a re-sort, so
// the row stays under the mouse.
TEST_F(FilterDialog, ClicksCycleTheSettingInPlaceUntilResorted)
{
    Open();
    int alice = IndexOf("ALICE");
    ASSERT_EQ(alice, 3);
    struct Step {
        unsigned flags;
        Look look;
    } steps[] = {{0x81, LOOK_HIDE}, {0x82, LOOK_VIP}, {0x80, LOOK_SHOW}, {0x81, LOOK_HIDE}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.flags);
        // The same item again, the mouse not moved: every click counts once.
        Click(alice);
        EXPECT_EQ(SendMessageA(List(), LB_GETCURSEL, 0, 0), alice);
        EXPECT_EQ(IndexOf("ALICE"), alice);
        // The prefix still says 3, for shown, although the data already holds another setting.
        EXPECT_EQ(Items()[alice].text, "    3ALICE");
        EXPECT_EQ(Items()[alice].data, (DWORD)9999 << 16 | step.flags);
        COLORREF colour;
        EXPECT_EQ(Drawn(alice, &colour), step.look);
    }
    // A click on another item advances that one only.
    Click(IndexOf("BOB"));
    // BOB started as VIP with 0x82, so one click brings him round to shown. The mask removes the
    // order number.
    EXPECT_EQ(Items()[IndexOf("BOB")].data & 0xFFFF, 0x80u);
    EXPECT_EQ(Items()[IndexOf("ALICE")].data & 0xFFFF, 0x81u);

    // Switching to unsorted and back rebuilds the prefixes from the current data: ALICE at 0x81
    // moves to group 2 and BOB at 0x80 to group 3.
    ClickControl(IDC_FILTER_SORT);
    ClickControl(IDC_FILTER_SORT);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"    1EVE", "    2ALICE", "    2CAROL", "    3BOB",
                                                 "    3DAVE"}));
    // Nothing stored before OK.
    EXPECT_EQ(std::string(filter_list), ListText(senders));
}

// Sends key messages straight to the list box, so the outcome does not depend on which window is
// in the foreground. Both orders are tried because the item texts start with a blank in one and
// with 9 in the other, and both characters are among the keys.
TEST_F(FilterDialog, KeysMoveNothingAndChangeNothing)
{
    Open();
    Click(IndexOf("CAROL"));
    for (bool sorted : {true, false}) {
        SCOPED_TRACE(sorted);
        if (!sorted) {
            // Re-sorting drops the selection.
            ClickControl(IDC_FILTER_SORT);
            Click(IndexOf("CAROL"));
        }
        SetFocus(List());
        std::vector<Item> before = Items();
        LRESULT selected = SendMessageA(List(), LB_GETCURSEL, 0, 0);
        // Without a selection the later comparison would only show that there was still none.
        ASSERT_NE(selected, LB_ERR);
        for (WPARAM key : {(WPARAM)VK_DOWN, (WPARAM)VK_UP, (WPARAM)VK_HOME, (WPARAM)VK_END, (WPARAM)VK_NEXT, (WPARAM)VK_PRIOR, (WPARAM)VK_SPACE, (WPARAM)'A',
                           (WPARAM)'9'}) {
            SendMessageA(List(), WM_KEYDOWN, key, 1);
            // The top two bits of the value mark a key that was down and is now being released.
            SendMessageA(List(), WM_KEYUP, key, 0xC0000001);
        }
        for (WPARAM character : {(WPARAM)'a', (WPARAM)'d', (WPARAM)'9', (WPARAM)' '})
            SendMessageA(List(), WM_CHAR, character, 1);
        Pump(30);
        EXPECT_EQ(SendMessageA(List(), LB_GETCURSEL, 0, 0), selected);
        ExpectItemsAsBefore(before);
    }
}

// Real key presses on the focused list. On Windows such a list box does its
// own type-ahead on characters without asking the dialog; under Wine it asks
// with WM_CHARTOITEM. Neither may happen: characters never reach the list's
// own handling, and nothing the dialog stores changes.
int chars_to_list = 0, char_to_item_asked = 0;
// Hook procedures get no user pointer, so the window to watch and both counters live outside the
// fixture.
HWND watched_list = nullptr;

// Counts characters as they are taken from the queue for the watched list, before they are
// dispatched. It therefore proves that key presses arrived, not that the list acted on them.
// Testing for PM_REMOVE keeps a message that is only peeked at from being counted as well.
LRESULT CALLBACK CountPostedChars(int code, WPARAM wparam, LPARAM lparam)
{
    const MSG *message = (const MSG *)lparam;
    if (code == HC_ACTION && wparam == PM_REMOVE && message->message == WM_CHAR &&
        message->hwnd == watched_list)
        chars_to_list++;
    return CallNextHookEx(0, code, wparam, lparam);
}

// WM_CHARTOITEM is sent to the dialog and does not pass through the message queue, so it takes a
// hook on sent messages to see it.
LRESULT CALLBACK CountCharToItem(int code, WPARAM wparam, LPARAM lparam)
{
    const CWPSTRUCT *sent = (const CWPSTRUCT *)lparam;
    if (code == HC_ACTION && sent->message == WM_CHARTOITEM)
        char_to_item_asked++;
    return CallNextHookEx(0, code, wparam, lparam);
}

// Injects a press and a release as system input, which goes to whichever window has the focus. The
// caller must have brought the list to the foreground first. Messages are pumped in between so
// that the key press is translated and handled.
void PressKey(WORD key)
{
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &input[0], sizeof(INPUT));
    Pump(80);
    SendInput(1, &input[1], sizeof(INPUT));
    // A person types a few characters a second.
    Pump(150);
}

TEST_F(FilterDialog, RealKeyPressesOnTheListChangeNoSetting)
{
    Open();
    for (bool sorted : {true, false}) {
        SCOPED_TRACE(sorted);
        if (!sorted)
            ClickControl(IDC_FILTER_SORT);
        // CAROL is clicked after any re-sort, because that drops the selection. These two clicks
        // are the only intended changes: 0x81 to 0x82 in the first round and to 0x80 in the
        // second.
        Click(IndexOf("CAROL"));
        SetForegroundWindow(dialog);
        SetFocus(List());
        // Gaining the foreground can take a while, so this waits up to three seconds. The
        // assertions below stop the test before keys are typed into some other window.
        PumpUntil([&] { return GetForegroundWindow() == dialog && GetFocus() == List(); }, 3000);
        ASSERT_EQ(GetForegroundWindow(), dialog);
        ASSERT_EQ(GetFocus(), List());
        std::vector<Item> before = Items();
        LRESULT selected = SendMessageA(List(), LB_GETCURSEL, 0, 0);
        ASSERT_NE(selected, LB_ERR);

        watched_list = List();
        // Both counters start again in each round, since the expected number of characters is that
        // of a single round.
        chars_to_list = char_to_item_asked = 0;
        HHOOK posted = SetWindowsHookExA(WH_GETMESSAGE, CountPostedChars, 0, GetCurrentThreadId());
        HHOOK sent = SetWindowsHookExA(WH_CALLWNDPROC, CountCharToItem, 0, GetCurrentThreadId());
        const WORD keys[] = {VK_SPACE, '0', '1', '2', '3', '4', '9', 'A', 'C', 'D', 'E', 'Z', VK_SPACE};
        for (WORD key : keys)
            PressKey(key);
        // Lets late characters arrive while the hooks still count them.
        Pump(300);
        UnhookWindowsHookEx(posted);
        UnhookWindowsHookEx(sent);

        // The keys arrived as characters on the list.
        EXPECT_EQ(chars_to_list, (int)(sizeof keys / sizeof keys[0]));
        EXPECT_EQ(char_to_item_asked, 0);
        EXPECT_EQ(SendMessageA(List(), LB_GETCURSEL, 0, 0), selected);
        ExpectItemsAsBefore(before);
    }
    // What OK would store: only the two clicks on CAROL, which took her from
    // hidden to VIP and back to shown.
    StoreFilterList(dialog);
    // The stored text is expected to differ from the start in one byte only, CAROL's flag for
    // account index 1.
    std::vector<Entry> expected = senders;
    ASSERT_EQ(expected[2].flags[1], 0x81);
    expected[2].flags[1] = 0x80;
    EXPECT_EQ(std::string(filter_list), ListText(expected));
}

TEST_F(FilterDialog, OkStoresTheShownAccountsBytesOnly)
{
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, int>> clicks;
        std::vector<Entry> stored;
    } cases[] = {
        {"nothing changed", {}, senders},
        {"three changed",
         {{"ALICE", 1}, {"BOB", 2}, {"EVE", 1}},
         {{{0x82, 0x81, 0x80, 0x81, 0x80}, "ALICE"},
          {{0x80, 0x81, 0x81, 0x80, 0x80}, "BOB"},
          {{0x80, 0x81, 0x80, 0x80, 0x82}, "CAROL"},
          {{0x81, 0x80, 0x80, 0x80, 0x80}, "DAVE"},
          {{0x80, 0x81, 0x80, 0x80, 0x80}, "EVE"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UseList(senders);
        // The value is rewritten even when nothing changed.
        WriteUserText(SETTINGS_KEY, "+", "stale");
        tray_model->filter_dirty = 1;
        Open();
        for (const auto &click : c.clicks)
            for (int k = 0; k < click.second; k++)
                Click(IndexOf(click.first));
        ClickControl(IDOK);
        EXPECT_FALSE(IsWindowVisible(dialog));
        EXPECT_EQ(std::string(filter_list), ListText(c.stored));
        EXPECT_EQ(ReadUserText(SETTINGS_KEY, "+"), ListText(c.stored));
        EXPECT_FALSE(tray_model->filter_dirty);
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

// Two settings are changed before each way of closing, so there is something that could be stored
// wrongly. Both the list in memory and the old registry text must survive.
TEST_F(FilterDialog, CancelAndTheCloseCommandStoreNothing)
{
    struct Case {
        const char *what;
        UINT message;
        WPARAM wparam;
    } cases[] = {
        {"Cancel", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
        {"close command", WM_SYSCOMMAND, SC_CLOSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteUserText(SETTINGS_KEY, "+", "stale");
        Open();
        Click(IndexOf("ALICE"));
        Click(IndexOf("BOB"));
        PostMessageA(dialog, c.message, c.wparam, 0);
        Pump(50);
        EXPECT_FALSE(IsWindowVisible(dialog));
        EXPECT_EQ(std::string(filter_list), ListText(senders));
        EXPECT_EQ(ReadUserText(SETTINGS_KEY, "+"), "stale");
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

TEST_F(FilterDialog, AnUnreadableListShowsTheEmptyTextWithOkDisabled)
{
    // Apart from the first, each string breaks the record form in its own way: no flag bytes in
    // front, flags without a key, and a record without its closing tab. In the last one the hex
    // escape ends at the N, which is not a hex digit.
    const char *lists[] = {"", "ABC\tDEF\t", "\x80\x80\x80\x80\x80\t", "\x80\x80\x80\x80\x80NO END"};
    for (const char *list : lists) {
        SCOPED_TRACE(list);
        CopyText(filter_list, FILTER_LIST_SIZE, list);
        // With the value removed, finding it again later would prove that the refused OK had
        // written something.
        RegDeleteKeyValueA(HKEY_CURRENT_USER, SETTINGS_KEY, "+");
        Open();
        char text[256] = "";
        GetDlgItemTextA(dialog, IDC_FILTER_TEXT, text, sizeof text);
        EXPECT_STREQ(text, "*** Quorvel did not receive any mail yet. The Mail filter section is therefore empty.");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        EXPECT_EQ(SendMessageA(List(), LB_GETCOUNT, 0, 0), 0);
        // Enter would send OK although the button is disabled.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        Pump(30);
        EXPECT_TRUE(IsWindowVisible(dialog));
        // Starts as true so that the false expected below has to come from the lookup itself.
        bool found = true;
        ReadUserText(SETTINGS_KEY, "+", &found);
        EXPECT_FALSE(found);
        ClickControl(IDCANCEL);
        EXPECT_FALSE(IsWindowVisible(dialog));
        EXPECT_STREQ(filter_list, list);
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

TEST_F(FilterDialog, ALongestKeyIsShownAndStoredInFull)
{
    // One less than the buffer size leaves room for the terminating zero. The distinct beginning
    // and end replace as many characters as they add, so the length stays the same and a cut at
    // either end would show.
    std::string key(FILTER_KEY_SIZE - 1, 'K');
    key.replace(0, 6, "FIRST ");
    key.replace(key.size() - 5, 5, " LAST");
    UseList({{{0x80, 0x80, 0x80, 0x80, 0x80}, key.c_str()}, senders[0]});
    Open();
    int index = IndexOf(key.c_str());
    ASSERT_GE(index, 0);
    EXPECT_EQ(Items()[index].text, "    3" + key);
    // The list scrolls far enough to the right to show its end.
    EXPECT_GT(SendMessageA(List(), LB_GETHORIZONTALEXTENT, 0, 0), 36 + 255 * 4);
    Click(index);
    ClickControl(IDOK);
    EXPECT_EQ(std::string(filter_list),
              ListText({{{0x80, 0x81, 0x80, 0x80, 0x80}, key.c_str()}, senders[0]}));
}

// What the list draws, recorded at the program's own text calls.
std::vector<std::wstring> drawn_texts;
// Stands in for TextOutW while the list is painted. The text need not be zero-terminated, so the
// given length sets the size of the copy. It reports success without drawing anything.
BOOL WINAPI RecordTextOut(HDC dc, int x, int y, LPCWSTR text, int length)
{
    drawn_texts.emplace_back(text, (size_t)length);
    return TRUE;
}

// Each key is shown decoded and in capitals, as keys are; a key whose base64
// the capitals spoilt is shown from a tracked message's raw From value, or
// as it stands when none has it.
TEST_F(FilterDialog, KeysAreShownDecoded)
{
    struct Case {
        const char *key;
        const wchar_t *shown;
    } cases[] = {
        {"=?UTF-8?Q?J=C3=BCRGEN_M=C3=BCLLER?= <J@EXAMPLE.TEST>", L"J\u00DCRGEN M\u00DCLLER <J@EXAMPLE.TEST>"},
        {"=?UTF-8?B?SSO8CMDLBG==?= <J@EXAMPLE.ORG>", L"J\u00DCRGEN <J@EXAMPLE.ORG>"},
        {"=?UTF-8?B?WFLZ?= <X@EXAMPLE.ORG>", L"=?UTF-8?B?WFLZ?= <X@EXAMPLE.ORG>"},
        {"\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC <A@EXAMPLE.TEST>", L"\u0391\u0398\u0397\u039D\u0386 <A@EXAMPLE.TEST>"},
        {"REN\xC9 <R@EXAMPLE.TEST>", L"REN\u00C9 <R@EXAMPLE.TEST>"},
    };
    std::vector<Entry> entries;
    for (const Case &c : cases)
        entries.push_back({{0x80, 0x80, 0x80, 0x80, 0x80}, c.key});
    UseList(entries);
    // Gives the second key its source: this From value holds the same base64 in its real upper and
    // lower case, so it can still be decoded. The third key has no such message and is expected
    // unchanged.
    MessageSlot &slot = message_table[7];
    CopyText(slot.uidl, sizeof slot.uidl, "id-7");
    CopyText(slot.from_key, sizeof slot.from_key, "=?UTF-8?B?SsO8cmdlbg==?= <j@example.org>");
    slot.present = 1;

    drawn_texts.clear();
    // Replaced before Open so that the first painting is recorded too. The returned pointer is
    // kept to put the real function back before the checks.
    void *real_text_out = ReplaceImport("TextOutW", (void *)RecordTextOut);
    ASSERT_NE(real_text_out, nullptr);
    Open();
    RedrawWindow(List(), 0, 0, RDW_INVALIDATE | RDW_UPDATENOW);
    ReplaceImport("TextOutW", real_text_out);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        std::string all;
        for (const std::wstring &text : drawn_texts)
            all += Utf8FromWide(text) + " | ";
        EXPECT_NE(std::find(drawn_texts.begin(), drawn_texts.end(), std::wstring(c.shown)), drawn_texts.end())
            << all;
        // The item itself keeps the raw key, which is what the dialog stores by.
        EXPECT_GE(IndexOf(c.key), 0);
    }
}

// Run modally as the account dialog runs it: placed on the account dialog,
// Enter is OK, the result is 1.
struct ModalRun {
    RECT frame;
    // Set at the first timer tick that sees the dialog. If it is already set at a later tick,
    // Enter has not closed the dialog.
    bool found;
};
ModalRun modal_run;

// Runs from the modal dialog's own message loop, the only place the test can act while
// DialogBoxParamA blocks. Ticks before the dialog is visible do nothing; the first one after that
// records the frame and presses Enter.
void CALLBACK PressEnterInFilterDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = FindFirstWindow(GetCurrentProcessId(), nullptr, "Quorvel Message Filter For",
                                  VISIBLE_ONLY | TITLE_PREFIX);
    if (!dialog)
        return;
    if (modal_run.found) {
        // Enter did not end it: end it another way so the test goes on.
        KillTimer(0, timer);
        // The result 99 cannot be mistaken for the expected 1, so the test fails instead of
        // hanging.
        EndDialog(dialog, 99);
        return;
    }
    modal_run.found = true;
    GetWindowRect(dialog, &modal_run.frame);
    // Posted to the focused control so that the dialog loop sees the key and turns it into the
    // default button's command.
    PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);
    PostMessageA(GetFocus(), WM_KEYUP, VK_RETURN, 0xC0000001);
}

TEST_F(FilterDialog, RunsModallyOnTheAccountDialogAndEnterIsOk)
{
    HWND account = CreateWindowExA(0, "STATIC", "account", WS_POPUP, 123, 45, 300, 200, message_window,
                                   0, instance, 0);
    FilterDialogContext beside_account = {1, "bob", account};
    WriteUserText(SETTINGS_KEY, "+", "stale");
    modal_run = {};
    UINT_PTR timer = SetTimer(0, 0, 500, PressEnterInFilterDialog);
    INT_PTR result = DialogBoxParamA(instance, IDD_FILTER, account, FilterDlgProc,
                                     (LPARAM)&beside_account);
    KillTimer(0, timer);
    DestroyWindow(account);
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(modal_run.found);
    EXPECT_EQ(modal_run.frame.left, 123);
    EXPECT_EQ(modal_run.frame.top, 45);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "+"), ListText(senders));
}

}  // namespace
