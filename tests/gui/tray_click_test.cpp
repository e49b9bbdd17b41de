// Using the tray: menus opened through the tray callback, as the shell sends
// it, and items chosen with keys in the open menu, as a user does.
#include "gui/tray_fixture.h"

#include <string.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "version.h"
#include "app/account_setup.h"
#include "config/account_dialog.h"
#include "app/check_cycle.h"
#include "app/frame.h"
#include "res/resource.h"
#include "tray/menu_tip.h"
#include "tray/tray_icon.h"
#include "tray/tray_menus.h"
#include "win/support/servers.h"

namespace {

// What the menu driver does with each menu it sees open.
struct MenuScript {
    std::vector<UINT> choices;   // the command to choose in each showing, 0 to dismiss
    int showings = 0;            // menus the program has entered
    int handled = 0;             // showings the driver has acted on
    DWORD seen_open = 0;         // when the driver first saw the current menu
    HMENU menu = nullptr;
};
MenuScript script;

// Counts the menus as the program's window enters their loops.
LRESULT CALLBACK WatchMenuLoops(int code, WPARAM wparam, LPARAM lparam)
{
    const CWPSTRUCT *sent = (const CWPSTRUCT *)lparam;
    if (code == HC_ACTION && sent->message == WM_ENTERMENULOOP && sent->hwnd == message_window)
        script.showings++;
    return CallNextHookEx(0, code, wparam, lparam);
}

void CALLBACK DriveMenu(HWND, UINT, UINT_PTR, DWORD)
{
    HWND window = OpenMenuWindow();
    if (!window || script.handled == script.showings)
        return;
    UINT choice = script.handled < (int)script.choices.size() ? script.choices[script.handled] : 0;
    // A choice takes a user longer than the half second in which a closed
    // menu is shown again; a dismissal is at once.
    if (!script.seen_open)
        script.seen_open = GetTickCount();
    if (choice != 0 && GetTickCount() - script.seen_open < 700)
        return;
    script.seen_open = 0;
    script.handled++;
    if (choice == 0) {
        PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    }
    int presses = DownPresses(script.menu, choice);
    for (int i = 0; i < presses; i++)
        PostMessageA(window, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(window, WM_KEYDOWN, VK_RETURN, 0);
}

// A person choosing an item of the open left menu with the mouse: a pause,
// the pointer to the item, a pause, a click.
struct MouseChoice {
    UINT command;
    bool chosen;
};

int LeftMenuPosition(UINT command)
{
    for (int position = 0; position < GetMenuItemCount(left_menu); position++)
        if (GetMenuItemID(left_menu, position) == command)
            return position;
    return -1;
}

DWORD WINAPI ChooseWithMouse(void *parameter)
{
    MouseChoice *choice = (MouseChoice *)parameter;
    if (!Eventually([] { return OpenMenuWindow() != nullptr; }, 5000))
        return 0;
    Sleep(400);
    int position = LeftMenuPosition(choice->command);
    RECT item;
    if (position < 0 || !GetMenuItemRect(0, left_menu, (UINT)position, &item)) {
        PostMessageA(OpenMenuWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
        return 0;
    }
    int x = (item.left + item.right) / 2, y = (item.top + item.bottom) / 2;
    MouseAt(x, y);
    Sleep(400);
    MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
    Sleep(80);
    MouseAt(x, y, MOUSEEVENTF_LEFTUP);
    choice->chosen = Eventually([] { return OpenMenuWindow() == nullptr; }, 5000);
    return 0;
}

class TrayClick : public TrayProgram {
protected:
    // A left click on the icon, and the item chosen with the mouse; false
    // when the item was not there to be chosen.
    bool ChooseInLeftMenu(UINT command)
    {
        MouseAt(600, 300);
        Pump(300);
        MouseChoice choice = {command, false};
        HANDLE person = CreateThread(nullptr, 0, ChooseWithMouse, &choice, 0, nullptr);
        if (!person)
            return false;
        PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, 0, WM_LBUTTONDOWN);
        DWORD start = GetTickCount();
        while (WaitForSingleObject(person, 0) == WAIT_TIMEOUT && GetTickCount() - start < 20000)
            Pump(20);
        CloseHandle(person);
        // The menu's end and the command run before the click is over.
        Eventually([] { return !click_active; }, 5000);
        Pump(200);
        return choice.chosen;
    }

    // Clicks the icon as the shell reports it, with a posted callback
    // message, and plays the script in the menus that open; the number of
    // times a menu was shown.
    int Click(bool left, std::vector<UINT> choices)
    {
        script = MenuScript();
        script.choices = choices;
        script.menu = left ? left_menu : right_menu;
        UINT_PTR driver = SetTimer(0, 0, 50, DriveMenu);
        HHOOK watch = SetWindowsHookExA(WH_CALLWNDPROC, WatchMenuLoops, 0, GetCurrentThreadId());
        PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, 0, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN);
        // The click runs inside the dispatch of its message, menus and all;
        // a check tick after it would move the seconds the test asserts.
        PumpWithoutCheckTicks();
        UnhookWindowsHookEx(watch);
        KillTimer(0, driver);
        return script.showings;
    }

    static std::string MenuText(UINT command)
    {
        char text[128] = "";
        GetMenuStringA(left_menu, command, text, sizeof text, MF_BYCOMMAND);
        return text;
    }

    static bool HasItem(UINT command)
    {
        return GetMenuState(left_menu, command, MF_BYCOMMAND) != (UINT)-1;
    }
};

TEST_F(TrayClick, AMenuDismissedAtOnceIsShownAgainThreeTimesAtMost)
{
    EXPECT_EQ(Click(true, {0, 0, 0, 0}), 3);
    EXPECT_FALSE(click_active);
    EXPECT_FALSE(menu_open);
}

// The network is the worker's, so a click during a cycle is answered; Check
// Mail Now then adds nothing to the cycle that runs.
TEST_F(TrayClick, AClickDuringACycleOpensTheMenuAndCheckNowAddsNothing)
{
    UseAccount(0, "short");
    tray_model->account_runtime[0].elapsed_seconds = 5;
    check_busy = 1;
    EXPECT_EQ(Click(true, {IDM_CHECK_NOW}), 1);
    check_busy = 0;
    EXPECT_FALSE(tray_model->check_now);
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 5u);
}

TEST_F(TrayClick, AClickBeforeTheLastCycleEndedDoesNothing)
{
    // A click the shell queued while a cycle blocked the thread carries a
    // message time before the cycle's end.
    cycle_end_time = GetTickCount() + 100000;
    EXPECT_EQ(Click(true, {IDM_CHECK_NOW}), 0);
    EXPECT_FALSE(tray_model->check_now);
    cycle_end_time = GetTickCount() - 1;
    EXPECT_EQ(Click(true, {IDM_CHECK_NOW}), 1);
    EXPECT_TRUE(tray_model->check_now);
}

// The shell sends its callback message, so the thread's message time is
// that of the last message it took from its queue, which can be older than
// the end of a cycle that ran on the worker. Such a click is still answered.
static DWORD WINAPI SendLeftClick(void *)
{
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(message_window, TRAY_CALLBACK_MESSAGE, 0, WM_LBUTTONDOWN, SMTO_NORMAL,
                        20000, &answer);
    return 0;
}

TEST_F(TrayClick, AClickSentRightAfterAWorkerCycleIsAnswered)
{
    UseAccount(0, "short");
    tray_model->account_runtime[0].elapsed_seconds = settings->accounts[0].interval_seconds - 1;
    OnCheckTick(CHECK_TIMER_ID);
    OnCheckTick(CHECK_TIMER_ID);
    ASSERT_TRUE(check_busy);
    // The result waits, as under an open menu, and is applied a while after
    // the last message was taken from the queue.
    menu_open = 1;
    ASSERT_TRUE(PumpUntil([] { return CheckResultWaiting() != 0; }, 10000));
    Sleep(200);
    menu_open = 0;
    ServeCheckCycle();
    ASSERT_FALSE(check_busy);

    script = MenuScript();
    script.choices = {IDM_CHECK_NOW};
    script.menu = left_menu;
    UINT_PTR driver = SetTimer(0, 0, 50, DriveMenu);
    HHOOK watch = SetWindowsHookExA(WH_CALLWNDPROC, WatchMenuLoops, 0, GetCurrentThreadId());
    HANDLE shell = CreateThread(nullptr, 0, SendLeftClick, nullptr, 0, nullptr);
    ASSERT_NE(shell, nullptr);
    // Only sent messages are served until the click is over: nothing posted
    // is taken from the queue before the click runs.
    DWORD start = GetTickCount();
    while (WaitForSingleObject(shell, 0) == WAIT_TIMEOUT && GetTickCount() - start < 30000) {
        MsgWaitForMultipleObjects(1, &shell, FALSE, 20, QS_SENDMESSAGE);
        MSG message;
        PeekMessageA(&message, 0, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    CloseHandle(shell);
    UnhookWindowsHookEx(watch);
    KillTimer(0, driver);
    EXPECT_EQ(script.showings, 1);
    EXPECT_TRUE(tray_model->check_now);
}

TEST_F(TrayClick, HideAllAndShowAll)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(LeftMenuItems().size(), 12u);
    Click(true, {IDM_HIDE_ALL});
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(message_table[i].visible);
    EXPECT_FALSE(HasItem(FIRST_MESSAGE_COMMAND));
    EXPECT_EQ(MenuText(IDM_STATUS), "Status: No New Mail");

    // With nothing visible, Hide All still rebuilds after the menu closes.
    message_table[0].visible = 1;
    message_table[0].menu_id = 0;
    Click(true, {IDM_HIDE_ALL});
    EXPECT_FALSE(message_table[0].visible);

    Click(true, {IDM_SHOW_ALL});
    EXPECT_TRUE(HasItem(FIRST_MESSAGE_COMMAND));
    EXPECT_FALSE(HasItem(IDM_STATUS));
    EXPECT_STREQ(tray_model->status_text, "You've got mail! - 3 new messages.");

    // Everything shown already: the status item stays.
    UseAccount(0, "empty");
    RunCheckCycle();
    ASSERT_TRUE(HasItem(IDM_STATUS));
    Click(true, {IDM_SHOW_ALL});
    EXPECT_EQ(MenuText(IDM_STATUS), "Status: No New Mail");
}

TEST_F(TrayClick, SuspendShowsDisabledWithTheSuffixOnceAndResumeChecks)
{
    UseAccount(0, "empty");
    RunCheckCycle();
    Click(true, {IDM_SUSPEND});
    EXPECT_TRUE(suspended);
    EXPECT_EQ(MenuText(IDM_SUSPEND), "Re&sume");
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
    for (int i = 0; i < 3; i++)
        Click(true, {IDM_CLOSE_LEFT});
    const char *suffix = strstr(tray_model->status_text, " (Quorvel is suspended)");
    ASSERT_NE(suffix, nullptr) << tray_model->status_text;
    EXPECT_EQ(strstr(suffix + 1, " (Quorvel is suspended)"), nullptr) << tray_model->status_text;
    EXPECT_STREQ(suffix, " (Quorvel is suspended)");
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);

    // While suspended the seconds do not count.
    uint32_t before = tray_model->account_runtime[0].elapsed_seconds;
    OnCheckTick(CHECK_TIMER_ID);
    OnCheckTick(CHECK_TIMER_ID);
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, before);

    // Check Mail Now while suspended: one cycle at the next whole second, still suspended.
    Click(true, {IDM_CHECK_NOW});
    EXPECT_TRUE(tray_model->check_now);
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, settings->accounts[0].interval_seconds - 1);
    OnCheckTick(CHECK_TIMER_ID);
    OnCheckTick(CHECK_TIMER_ID);
    ASSERT_TRUE(FinishCycle());
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 0u);
    EXPECT_FALSE(tray_model->check_now);
    EXPECT_TRUE(suspended);

    Click(true, {IDM_SUSPEND});
    EXPECT_FALSE(suspended);
    EXPECT_EQ(MenuText(IDM_SUSPEND), "&Suspend");
    EXPECT_TRUE(tray_model->check_now);
    OnCheckTick(CHECK_TIMER_ID);
    OnCheckTick(CHECK_TIMER_ID);
    ASSERT_TRUE(FinishCycle());
    EXPECT_EQ(tray_model->account_runtime[0].elapsed_seconds, 0u);
    EXPECT_STREQ(TrayIconName(), IDI_IDLE);
}

TEST_F(TrayClick, HideAllWhileSuspendedTellsThatNoMailIsShown)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages.");
    ASSERT_TRUE(ChooseInLeftMenu(IDM_SUSPEND));
    EXPECT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages. (Quorvel is suspended)");
    ASSERT_TRUE(ChooseInLeftMenu(IDM_HIDE_ALL));
    EXPECT_STREQ(TrayIconTip(), "No new message is shown. (Quorvel is suspended)");
    EXPECT_STREQ(TrayIconName(), IDI_DISABLED);
    ASSERT_TRUE(ChooseInLeftMenu(IDM_SHOW_ALL));
    EXPECT_STREQ(TrayIconTip(), "You've got mail! - 3 new messages. (Quorvel is suspended)");
}

TEST_F(TrayClick, TheMenuReturnsTheIconFromFoundMail)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_STREQ(TrayIconName(), IDI_FOUND);
    Click(true, {0});
    EXPECT_STREQ(TrayIconName(), IDI_IDLE);
    EXPECT_FALSE(tray_model->found_mail_icon);
}

}  // namespace

namespace {

// Pages open in the recording browser, so that opening one reaches nothing
// outside the machine.
class Browser : public TrayClick {
protected:
    void SetUp() override
    {
        TrayClick::SetUp();
        StartRecordingPages();
    }
    void TearDown() override
    {
        StopRecordingPages();
        TrayClick::TearDown();
    }
    // The one page the shell opened, as the shell was asked to open it.
    static std::string Opened()
    {
        std::vector<OpenedPage> pages = OpenedPages(1);
        if (pages.size() != 1)
            return std::to_string(pages.size()) + " pages";
        EXPECT_EQ(pages[0].show, SW_SHOWNORMAL);
        EXPECT_EQ(pages[0].other_arguments, 0);
        return pages[0].address;
    }
};

TEST_F(Browser, TheLogoOpensTheProductsPage)
{
    Click(true, {IDM_LOGO});
    EXPECT_EQ(Opened(), std::string(SITE_ADDRESS) + "/products/");
}

}  // namespace

namespace {

// Points at one item of the open left menu with the mouse, as a user does,
// notes where the menu and the tip are, then dismisses the menu.
struct HoverRun {
    int position;
    bool right_end = false;   // the pointer near the item's right end, else at its middle
    int step = 0;
    DWORD since = 0;
    RECT menu = {}, tip = {}, label = {}, item = {};
    bool tip_visible = false;
    char tip_text[256] = "";
    int text_height = 0;   // what the tip's text needs at the label's width
};
HoverRun hover;

// The label's room on the screen and the height its text needs there, as
// the label draws it.
void MeasureTipText()
{
    HWND label = GetDlgItem(message_window, IDC_MESSAGE_TEXT);
    GetWindowRect(label, &hover.label);
    RECT room;
    GetClientRect(label, &room);
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(label, WM_GETFONT, 0, 0));
    RECT needed = {0, 0, room.right, 0};
    DrawTextA(dc, hover.tip_text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    hover.text_height = needed.bottom;
    SelectObject(dc, old);
    ReleaseDC(label, dc);
}

void CALLBACK HoverItem(HWND, UINT, UINT_PTR, DWORD)
{
    HWND window = OpenMenuWindow();
    if (!window)
        return;
    RECT item;
    switch (hover.step) {
    case 0:
        if (!GetMenuItemRect(0, left_menu, (UINT)hover.position, &item))
            return;
        hover.item = item;
        MouseAt(hover.right_end ? item.right - 4 : (item.left + item.right) / 2,
                (item.top + item.bottom) / 2);
        hover.since = GetTickCount();
        hover.step++;
        return;
    case 1:
        if (GetTickCount() - hover.since < 700)
            return;
        GetWindowRect(window, &hover.menu);
        GetWindowRect(message_window, &hover.tip);
        hover.tip_visible = IsWindowVisible(message_window) != FALSE;
        GetDlgItemTextA(message_window, IDC_MESSAGE_TEXT, hover.tip_text, sizeof hover.tip_text);
        MeasureTipText();
        PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        hover.step++;
        return;
    default:
        PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    }
}

class Tip : public TrayClick {
protected:
    // Opens the left menu from a click at the point and points at the item.
    void HoverFrom(int x, int y, int position, bool right_end = false)
    {
        hover = HoverRun();
        hover.position = position;
        hover.right_end = right_end;
        SetCursorPos(x, y);
        Pump(100);
        UINT_PTR driver = SetTimer(0, 0, 50, HoverItem);
        PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, 0, WM_LBUTTONDOWN);
        PumpPending();
        KillTimer(0, driver);
    }
};

TEST_F(Tip, StandsBesideTheOpenMenuOnEitherSide)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    struct Case {
        const char *what;
        int x, y;
        bool right_end;
    } cases[] = {{"menu opened to the left of the click", 1000, 700, false},
                 {"menu opened to the right of the click", 40, 300, false},
                 // Too wide to open rightwards at the click, the menu is moved
                 // to the screen's edge and lies partly right of the click.
                 {"menu moved to fit, pointer right of the click", 960, 700, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HoverFrom(c.x, c.y, 2, c.right_end);
        ASSERT_EQ(hover.step, 2);
        EXPECT_TRUE(hover.tip_visible);
        EXPECT_STREQ(hover.tip_text, message_table[0].summary);
        RECT overlap;
        EXPECT_FALSE(IntersectRect(&overlap, &hover.menu, &hover.tip))
            << "menu " << hover.menu.left << "-" << hover.menu.right << ", tip " << hover.tip.left << "-"
            << hover.tip.right;
        EXPECT_TRUE(hover.tip.right <= hover.menu.left || hover.tip.left >= hover.menu.right);
        EXPECT_EQ(hover_slot, NO_SLOT);  // the menu has closed
        EXPECT_FALSE(IsWindowVisible(message_window));
    }
}

TEST_F(Tip, GrowsToTheHeightOfItsTextAndKeepsItsWidth)
{
    char sleeping[256] = "";
    LoadStringA(GetModuleHandleA(0), IDS_SLEEPING_HELP, sleeping, sizeof sleeping);
    ASSERT_STREQ(tray_model->status_help, sleeping);
    const char *long_failure =
        "No connection to server: the server mail.a-rather-long-hosting-provider-name.example.test "
        "answered -ERR [AUTH] Authentication failed because the password has expired; sign in at "
        "the provider's web site to choose a new one, then try again.";
    ASSERT_LT(strlen(long_failure), sizeof tray_model->status_help);
    RECT outline;
    GetWindowRect(message_window, &outline);
    int width = outline.right - outline.left;
    struct Case {
        const char *what;
        const char *text;
        int x, y;
        bool longer;   // than the window's own height
    } cases[] = {{"the sleeping text, menu to the left", sleeping, 1000, 700, false},
                 {"a long failure, menu to the left", long_failure, 1000, 700, true},
                 {"a long failure, menu to the right", long_failure, 40, 300, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CopyText(tray_model->status_help, sizeof tray_model->status_help, c.text);
        HoverFrom(c.x, c.y, LeftMenuPosition(IDM_STATUS));
        ASSERT_EQ(hover.step, 2);
        EXPECT_TRUE(hover.tip_visible);
        EXPECT_STREQ(hover.tip_text, c.text);
        EXPECT_LE(hover.text_height, hover.label.bottom - hover.label.top)
            << "the last lines are cut";
        if (c.longer)
            EXPECT_GT(hover.text_height, TipWindowHeight());
        EXPECT_EQ(hover.tip.right - hover.tip.left, width);
        EXPECT_TRUE(hover.label.top >= hover.tip.top && hover.label.bottom <= hover.tip.bottom);
        RECT overlap;
        EXPECT_FALSE(IntersectRect(&overlap, &hover.menu, &hover.tip));
        EXPECT_LE(hover.tip.bottom, GetSystemMetrics(SM_CYSCREEN));
    }
}

// The status text's width in the menu's font, and a character's.
SIZE MenuTextExtent(const char *text, int *character_width)
{
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectA(&metrics.lfMenuFont);
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    SIZE extent = {};
    GetTextExtentPoint32A(screen, text, (int)strlen(text), &extent);
    TEXTMETRICA character = {};
    GetTextMetricsA(screen, &character);
    *character_width = character.tmAveCharWidth;
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    DeleteObject(font);
    return extent;
}

TEST_F(Tip, TheStatusItemKeepsRoomToSpareWhenItIsTheWidest)
{
    UseAccount(0, "empty");
    RunCheckCycle();
    ASSERT_TRUE(HasItem(IDM_STATUS));
    const char *texts[] = {"Status: mailbox busy", "Status: unable to check email",
                           "Status: no connection"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        SetStatusItem(text);
        HoverFrom(1000, 700, LeftMenuPosition(IDM_STATUS));
        ASSERT_EQ(hover.step, 2);
        int character = 0;
        SIZE extent = MenuTextExtent(text, &character);
        // The text, the picture column before and after it, and four
        // characters: a themed menu's margins fit in that.
        int needed = extent.cx + 2 * GetSystemMetrics(SM_CXMENUCHECK) + 4 * character;
        EXPECT_GE(hover.item.right - hover.item.left, needed);
    }
}

TEST_F(Tip, PointingAtAMessageOfAnAutoHideAccountHidesItWhenTheMenuCloses)
{
    UseAccount(0, "short");
    settings->accounts[0].auto_hide = 1;
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_TRUE(HasItem(FIRST_MESSAGE_COMMAND));
    HoverFrom(1000, 700, 2);
    ASSERT_EQ(hover.step, 2);
    // The tip still showed the message's summary.
    EXPECT_STREQ(hover.tip_text, message_table[0].summary);
    EXPECT_FALSE(message_table[0].visible);
    EXPECT_FALSE(HasItem(FIRST_MESSAGE_COMMAND));
    EXPECT_TRUE(message_table[1].visible);
    EXPECT_TRUE(HasItem(FIRST_MESSAGE_COMMAND + 1));
    EXPECT_STREQ(tray_model->status_text, "You've got mail! - 2 new messages.");
}

}  // namespace

namespace {

UINT pressed_control;

void CALLBACK PressAccountControl(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = settings ? account_dialog : nullptr;
    if (!dialog || !IsWindowVisible(dialog))
        return;
    KillTimer(0, timer);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(pressed_control, BN_CLICKED),
                 (LPARAM)GetDlgItem(dialog, pressed_control));
}

TEST_F(Browser, TheAccountDialogsHelpAndLogoOpenTheirPages)
{
    struct Case {
        UINT control;
        const char *page;
    } cases[] = {{IDC_ACCOUNT_HELP, "/products/quorvel/help/?version=" QUORVEL_VERSION_IN_ADDRESS}, {IDC_ACCOUNT_LOGO, "/products/"}};
    for (const Case &c : cases) {
        pressed_control = c.control;
        account_dialog = nullptr;
        SetTimer(0, 0, 50, PressAccountControl);
        EXPECT_EQ(OpenAccountSetup(), 1);
        EXPECT_EQ(Opened(), std::string(SITE_ADDRESS) + c.page);
    }
}

}  // namespace
