// The quick filter with real windows: where it opens, what it asks, and
// that one click chooses, closes and stores only a changed setting.
#include "gui/filter_fixture.h"
#include "gui/tray_fixture.h"

#include <string.h>

#include <string>

#include "app/check_cycle.h"
#include "app/frame.h"
#include "filter/quick_filter.h"
#include "mail/filter_list.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"

namespace {

const int SLOT = 7;
const int ACCOUNT = 2;

std::string Entry(unsigned char account_flags, const char *key)
{
    std::string entry(MAX_ACCOUNTS, (char)0x80);
    entry[0] = (char)0x81;  // another account's byte, never touched
    entry[ACCOUNT] = (char)account_flags;
    return entry + key + "\t";
}

// What the dialog showed, and what the test does to it once it is open.
struct Script {
    enum Action { CLICK, ESCAPE, CLOSE_COMMAND } action;
    int control;
    // Observed:
    bool opened;
    RECT frame;
    bool topmost;
    char text[128];
    int checked;
};
Script script;

HWND QuickFilterWindow()
{
    return FindFirstWindow(GetCurrentProcessId(), nullptr, "Quorvel Message Filter");
}

void CALLBACK RunScript(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = QuickFilterWindow();
    if (!dialog)
        return;
    if (script.opened) {
        // The action did not end it: end it so the test goes on.
        KillTimer(0, timer);
        EndDialog(dialog, 0);
        return;
    }
    script.opened = true;
    GetWindowRect(dialog, &script.frame);
    script.topmost = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    // Read wide and kept in UTF-8, as the program keeps its texts.
    WCHAR wide[COUNTOF(script.text)];
    GetDlgItemTextW(dialog, IDC_QUICK_TEXT, wide, (int)COUNTOF(wide));
    if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, script.text, sizeof script.text, 0, 0))
        script.text[0] = '\0';
    for (int id = IDC_QUICK_VIP; id <= IDC_QUICK_HIDE; id++)
        if (IsDlgButtonChecked(dialog, id) == BST_CHECKED)
            script.checked = script.checked ? -1 : id;
    switch (script.action) {
    case Script::CLICK:
        PostMessageA(GetDlgItem(dialog, script.control), BM_CLICK, 0, 0);
        break;
    case Script::ESCAPE:
        PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1);
        break;
    case Script::CLOSE_COMMAND:
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
}

class QuickFilterDialog : public FilterState {
protected:
    void SetUp() override
    {
        FilterState::SetUp();
        if (HasFatalFailure())
            return;
        UseSlot("Alice Smith", "Alice Smith <alice@example.org>");
        SetCursorPos(500, 400);
    }

    static void UseSlot(const char *sender, const char *from_key)
    {
        MessageSlot *slot = &message_table[SLOT];
        slot->present = 1;
        slot->visible = 1;
        slot->account = ACCOUNT;
        CopyText(slot->sender, sizeof slot->sender, sender);
        CopyText(slot->from_key, sizeof slot->from_key, from_key);
    }

    // QuickFilter on the slot with the script run on the dialog it opens.
    static void Run(Script::Action action, int control = 0)
    {
        script = {};
        script.action = action;
        script.control = control;
        RegDeleteKeyValueA(HKEY_CURRENT_USER, SETTINGS_KEY, "+");
        UINT_PTR timer = SetTimer(0, 0, 300, RunScript);
        QuickFilter(&message_table[SLOT]);
        KillTimer(0, timer);
    }

    static bool PlusStored(std::string *text)
    {
        bool found = false;
        *text = ReadUserText(SETTINGS_KEY, "+", &found);
        return found;
    }
};

TEST_F(QuickFilterDialog, OneClickChoosesClosesAndStoresOnlyAChange)
{
    const unsigned char SHOW = 0x80, HIDE = 0x81, VIP = 0x82, BOTH = 0x83;
    struct Case {
        const char *what;
        unsigned char before;
        Script::Action action;
        int control;
        int checked_at_open;
        unsigned char after;
    } cases[] = {
        {"show to VIP", SHOW, Script::CLICK, IDC_QUICK_VIP, IDC_QUICK_SHOW, VIP},
        {"show to hidden", SHOW, Script::CLICK, IDC_QUICK_HIDE, IDC_QUICK_SHOW, HIDE},
        {"VIP to show", VIP, Script::CLICK, IDC_QUICK_SHOW, IDC_QUICK_VIP, SHOW},
        {"hidden and VIP to VIP", BOTH, Script::CLICK, IDC_QUICK_VIP, IDC_QUICK_VIP, VIP},
        {"show again", SHOW, Script::CLICK, IDC_QUICK_SHOW, IDC_QUICK_SHOW, SHOW},
        {"hidden again", HIDE, Script::CLICK, IDC_QUICK_HIDE, IDC_QUICK_HIDE, HIDE},
        {"Close", HIDE, Script::CLICK, IDC_QUICK_CLOSE, IDC_QUICK_HIDE, HIDE},
        {"Escape", VIP, Script::ESCAPE, 0, IDC_QUICK_VIP, VIP},
        {"close command", SHOW, Script::CLOSE_COMMAND, 0, IDC_QUICK_SHOW, SHOW},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string others = Entry(0x80, "BOB <BOB@EXAMPLE.ORG>");
        std::string before = others + Entry(c.before, "ALICE SMITH <ALICE@EXAMPLE.ORG>");
        CopyText(filter_list, FILTER_LIST_SIZE, before.c_str());
        Run(c.action, c.control);
        ASSERT_TRUE(script.opened);
        EXPECT_STREQ(script.text, "Treat messages from\nAlice Smith:");
        EXPECT_EQ(script.checked, c.checked_at_open);
        EXPECT_TRUE(script.topmost);
        std::string after = others + Entry(c.after, "ALICE SMITH <ALICE@EXAMPLE.ORG>");
        EXPECT_EQ(std::string(filter_list), after);
        std::string stored;
        EXPECT_EQ(PlusStored(&stored), c.after != c.before);
        if (c.after != c.before)
            EXPECT_EQ(stored, after);
        // The message right-clicked stays as it is.
        EXPECT_TRUE(message_table[SLOT].visible);
        EXPECT_FALSE(message_table[SLOT].notify);
    }
}

TEST_F(QuickFilterDialog, OpensBesideTheCursorAndStaysOnScreen)
{
    CopyText(filter_list, FILTER_LIST_SIZE, Entry(0x80, "ALICE SMITH <ALICE@EXAMPLE.ORG>").c_str());
    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_EQ(screen_width, 1024);
    ASSERT_EQ(screen_height, 768);
    // The dialog's real size, measured at the first opening.
    Run(Script::CLICK, IDC_QUICK_CLOSE);
    ASSERT_TRUE(script.opened);
    int width = script.frame.right - script.frame.left;
    int height = script.frame.bottom - script.frame.top;
    EXPECT_GT(width, 162);
    EXPECT_GT(height, 92);
    struct Case {
        POINT cursor;
        POINT expected;
    } cases[] = {
        {{500, 400}, {419, 354}},
        {{5, 5}, {0, 0}},
        {{1023, 767}, {1024 - width, 768 - height}},
        {{1000, 30}, {1024 - width, 0}},
        {{60, 760}, {0, 768 - height}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cursor.x) + "," + std::to_string(c.cursor.y));
        SetCursorPos(c.cursor.x, c.cursor.y);
        // The pointer's own motion reports of the move come in afterwards.
        Pump(100);
        POINT at;
        GetCursorPos(&at);
        ASSERT_EQ(at.x, c.cursor.x);
        ASSERT_EQ(at.y, c.cursor.y);
        Run(Script::CLICK, IDC_QUICK_CLOSE);
        ASSERT_TRUE(script.opened);
        EXPECT_EQ(script.frame.left, c.expected.x);
        EXPECT_EQ(script.frame.top, c.expected.y);
        EXPECT_LE(script.frame.right, screen_width);
        EXPECT_LE(script.frame.bottom, screen_height);
    }
}

// The entry the message's own raw From value keys, and no other: an older
// VIP entry of the same display name stays as it is.
TEST_F(QuickFilterDialog, ChangesExactlyTheMessagesOwnEntry)
{
    struct Case {
        const char *sender;
        const char *from_key;
        bool opens;
        const char *changed_key;  // the entry that becomes VIP
    } cases[] = {
        {"", "", false, nullptr},
        {"Nobody ", "Nobody <nobody@example.org>", false, nullptr},
        // The display form alone is no key.
        {"Alice Smith ", "Alice Smith", false, nullptr},
        {"Alice Smith ", "Alice Smith <new@example.org>", true, "ALICE SMITH <NEW@EXAMPLE.ORG>"},
        {"Alice Smith ", "Alice Smith <old@example.org>", true, "ALICE SMITH <OLD@EXAMPLE.ORG>"},
        {"carol", "carol", true, "CAROL"},
        // An encoded name: the entry of its raw value, shown decoded.
        {"J\xC3\xBCrgen ", "=?UTF-8?B?SsO8cmdlbg==?= <j@example.org>", true,
         "=?UTF-8?B?SSO8CMDLBG==?= <J@EXAMPLE.ORG>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from_key);
        const char *keys[] = {"CAROL", "ALICE SMITH <OLD@EXAMPLE.ORG>", "ALICE SMITH <NEW@EXAMPLE.ORG>",
                              "=?UTF-8?B?SSO8CMDLBG==?= <J@EXAMPLE.ORG>"};
        std::string before, after;
        for (const char *key : keys) {
            before += Entry(0x80, key);
            after += Entry(c.changed_key && strcmp(key, c.changed_key) == 0 ? 0x82 : 0x80, key);
        }
        CopyText(filter_list, FILTER_LIST_SIZE, before.c_str());
        UseSlot(c.sender, c.from_key);
        Run(Script::CLICK, IDC_QUICK_VIP);
        EXPECT_EQ(script.opened, c.opens);
        EXPECT_EQ(std::string(filter_list), after);
        if (c.opens)
            EXPECT_EQ(std::string(script.text), std::string("Treat messages from\n") + c.sender + ":");
    }
}

TEST_F(QuickFilterDialog, TheMessageWindowOpensItForMessageItemsOnly)
{
    CopyText(filter_list, FILTER_LIST_SIZE, Entry(0x80, "ALICE SMITH <ALICE@EXAMPLE.ORG>").c_str());
    message_table[SLOT].menu_id = FIRST_MESSAGE_COMMAND + SLOT;
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, IDM_CHECK_NOW, "Check Mail Now");
    AppendMenuA(menu, MF_STRING, FIRST_MESSAGE_COMMAND + SLOT, "Alice Smith");
    // A message item of an earlier menu whose slot has moved since.
    AppendMenuA(menu, MF_STRING, FIRST_MESSAGE_COMMAND + 3, "Stale");

    struct Case {
        const char *what;
        UINT message;
        WPARAM wparam;
        int hover;
        int present;
        INT_PTR handled;
        bool opens;
    } cases[] = {
        // No menu is open, so the pointer is on no item (the real clicks
        // on an open menu's item are the menu tests below).
        {"right button, hovered message, pointer elsewhere", WM_RBUTTONDOWN, 0, SLOT, 1, FALSE, false},
        {"right button, message gone", WM_RBUTTONDOWN, 0, SLOT, 0, FALSE, false},
        {"right button, nothing hovered", WM_RBUTTONDOWN, 0, NO_SLOT, 1, FALSE, false},
        {"menu right button, message item", WM_MENURBUTTONUP, 1, NO_SLOT, 1, TRUE, true},
        {"menu right button, command", WM_MENURBUTTONUP, 0, NO_SLOT, 1, FALSE, false},
        {"menu right button, stale item", WM_MENURBUTTONUP, 2, NO_SLOT, 1, FALSE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hover_slot = c.hover;
        message_table[SLOT].present = c.present;
        script = {};
        script.action = Script::CLICK;
        script.control = IDC_QUICK_CLOSE;
        UINT_PTR timer = SetTimer(0, 0, 300, RunScript);
        INT_PTR handled = MessageWndProc(message_window, c.message, c.wparam, (LPARAM)menu);
        // It opens only once the menu has returned.
        EXPECT_FALSE(script.opened);
        EXPECT_EQ(OpenPendingQuickFilter(), c.opens);
        KillTimer(0, timer);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(script.opened, c.opens);
    }
    DestroyMenu(menu);
}

}  // namespace

namespace {

// Real mouse input on the running tray program, as a person gives it: a
// driver thread moves and clicks with SendInput, with a person's pauses,
// while the test's thread runs the tray click with its menu and dialogs.
// It waits for each state it needs, with a bound, and never looks before
// the platform has settled.
enum { REACTION_MS = 400, PRESS_MS = 80, SETTLE_MS = 800, STATE_WAIT_MS = 5000 };

void MouseInput(int x, int y, DWORD buttons)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = (x * 65535 + GetSystemMetrics(SM_CXSCREEN) / 2) / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = (y * 65535 + GetSystemMetrics(SM_CYSCREEN) / 2) / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | buttons;
    SendInput(1, &input, sizeof input);
}

void MoveTo(POINT at)
{
    MouseInput(at.x, at.y, 0);
    Sleep(REACTION_MS);
}

void ClickAt(POINT at, bool right)
{
    MoveTo(at);
    MouseInput(at.x, at.y, right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
    Sleep(PRESS_MS);
    MouseInput(at.x, at.y, right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
}

POINT Centre(const RECT &r)
{
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// What the person does in the open menu, and what the driver saw.
struct MenuRun {
    int item_position;
    int control;          // the quick filter's control to click; 0 to right-click elsewhere
    POINT elsewhere;
    // Observed:
    bool menu_seen;
    bool highlighted;     // the sender's item was highlighted before the right click
    bool highlight_kept;  // and still was with the pointer away from the menu
    bool quick_opened;
    bool menu_gone_with_quick_filter;
    bool quick_closed;
    bool menu_shown_again;
    int failures;
};

DWORD WINAPI DriveMenu(void *parameter)
{
    MenuRun *run = (MenuRun *)parameter;
    run->menu_seen = Eventually([] { return OpenMenuWindow() != nullptr; }, STATE_WAIT_MS);
    RECT item = {};
    if (!run->menu_seen || !GetMenuItemRect(0, left_menu, (UINT)run->item_position, &item)) {
        run->failures++;
    } else {
        Sleep(REACTION_MS);
        MoveTo(Centre(item));
        run->highlighted = Eventually([] { return hover_slot != NO_SLOT; }, STATE_WAIT_MS);
        if (run->control == 0) {
            // Away from the menu, the highlight staying on the sender.
            MoveTo(run->elsewhere);
            run->highlight_kept = hover_slot != NO_SLOT;
            ClickAt(run->elsewhere, true);
            Sleep(SETTLE_MS);
            run->quick_opened = QuickFilterWindow() != nullptr;
        } else {
            ClickAt(Centre(item), true);
            run->quick_opened = Eventually([] { return QuickFilterWindow() != nullptr; }, STATE_WAIT_MS);
            run->menu_gone_with_quick_filter =
                run->quick_opened && Eventually([] { return OpenMenuWindow() == nullptr; }, STATE_WAIT_MS);
            Sleep(REACTION_MS);
            HWND quick = QuickFilterWindow();
            RECT control = {};
            if (quick && GetWindowRect(GetDlgItem(quick, run->control), &control)) {
                ClickAt(Centre(control), false);
                run->quick_closed = Eventually([] { return QuickFilterWindow() == nullptr; }, STATE_WAIT_MS);
            }
            Sleep(SETTLE_MS);
            run->menu_shown_again = OpenMenuWindow() != nullptr;
        }
    }
    // Whatever is still open is closed, so the test can report.
    for (int round = 0; round < 20; round++) {
        HWND quick = QuickFilterWindow(), menu = OpenMenuWindow();
        if (!quick && !menu)
            break;
        if (quick)
            PostMessageA(quick, WM_COMMAND, IDCANCEL, 0);
        if (menu)
            PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        Sleep(300);
    }
    return 0;
}

class QuickFilterInMenu : public TrayProgram {
protected:
    void SetUp() override
    {
        TrayProgram::SetUp();
        if (HasFatalFailure())
            return;
        UseAccount(0, "short");
        RunCheckCycle();
        ASSERT_EQ(last_error, nullptr);
        entry = FindFilterEntry(KEY, 1);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ((unsigned char)entry[0], 0x80);
        std::vector<Item> items = LeftMenuItems();
        for (size_t p = 0; p < items.size(); p++)
            if (items[p].text.rfind("Alice Example", 0) == 0)
                position = (int)p;
        ASSERT_GE(position, 0);
        RegDeleteKeyValueA(HKEY_CURRENT_USER, SETTINGS_KEY, "+");
    }

    // A left click on the tray icon, with the person's actions in the menu.
    void Run(MenuRun *run)
    {
        run->item_position = position;
        // The menu opens at the pointer.
        MouseInput(700, 450, 0);
        Pump(REACTION_MS);
        HANDLE driver = CreateThread(nullptr, 0, DriveMenu, run, 0, nullptr);
        ASSERT_NE(driver, nullptr);
        PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, 0, WM_LBUTTONDOWN);
        DWORD start = GetTickCount();
        while (WaitForSingleObject(driver, 0) == WAIT_TIMEOUT && GetTickCount() - start < 30000)
            Pump(20);
        EXPECT_EQ(WaitForSingleObject(driver, 0), (DWORD)WAIT_OBJECT_0);
        CloseHandle(driver);
        Pump(100);
        EXPECT_EQ(run->failures, 0);
        EXPECT_TRUE(run->menu_seen);
        EXPECT_TRUE(run->highlighted);
        EXPECT_FALSE(click_active);
    }

    static constexpr const char *KEY = "ALICE EXAMPLE <ALICE@EXAMPLE.TEST>";
    char *entry = nullptr;
    int position = -1;
};

// The menu ends for the quick filter, whose controls answer real clicks; the
// choice is stored and the menu is not shown again.
TEST_F(QuickFilterInMenu, ARightClickOnTheHighlightedSenderOpensItAfterTheMenu)
{
    struct Case {
        const char *what;
        int control;
        unsigned char after;
    } cases[] = {
        {"VIP", IDC_QUICK_VIP, 0x82},
        {"hidden", IDC_QUICK_HIDE, 0x81},
        {"Close", IDC_QUICK_CLOSE, 0x81},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char before = (unsigned char)entry[0];
        RegDeleteKeyValueA(HKEY_CURRENT_USER, SETTINGS_KEY, "+");
        MenuRun run = {};
        run.control = c.control;
        Run(&run);
        EXPECT_TRUE(run.quick_opened);
        EXPECT_TRUE(run.menu_gone_with_quick_filter);
        EXPECT_TRUE(run.quick_closed);
        EXPECT_FALSE(run.menu_shown_again);
        EXPECT_EQ((unsigned char)entry[0], c.after);
        bool stored = false;
        std::string plus = ReadUserText(SETTINGS_KEY, "+", &stored);
        EXPECT_EQ(stored, c.after != before);
        if (stored)
            EXPECT_EQ(plus, std::string(filter_list));
    }
}

// The highlight stays on the sender while the pointer is away from the menu:
// a right click there is the menu's, and opens no quick filter.
TEST_F(QuickFilterInMenu, ARightClickAwayFromTheHighlightedSenderOpensNothing)
{
    MenuRun run = {};
    run.control = 0;
    run.elsewhere = {80, 80};
    Run(&run);
    EXPECT_TRUE(run.highlight_kept);
    EXPECT_FALSE(run.quick_opened);
    EXPECT_EQ((unsigned char)entry[0], 0x80);
    bool stored = true;
    ReadUserText(SETTINGS_KEY, "+", &stored);
    EXPECT_FALSE(stored);
}

}  // namespace
