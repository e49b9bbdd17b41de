// The tray icon from the keyboard and the menus driven by real keys, and
// real clicks on the icon as Wine's task bar reports them with the version 4
// callbacks (the release is followed by NIN_SELECT or WM_CONTEXTMENU).
//
// Wine's task bar gives its icons no keyboard focus, so Win+B and the arrows
// cannot reach the icon there: the keyboard's callbacks (NIN_KEYSELECT,
// NIN_SELECT, WM_CONTEXTMENU with the icon's anchor in wParam) are sent as
// Windows sends them, and everything in the open menu is real key presses.
#include "gui/tray_fixture.h"

#include <windowsx.h>

#include <string.h>

#include <string>

#include "app/check_cycle.h"
#include "res/resource.h"
#include "tray/tray_icon.h"

namespace {

// Menus entered by the program's window, counted by a hook.
int menus_entered;

LRESULT CALLBACK CountMenuLoops(int code, WPARAM wparam, LPARAM lparam)
{
    const CWPSTRUCT *sent = (const CWPSTRUCT *)lparam;
    if (code == HC_ACTION && sent->message == WM_ENTERMENULOOP && sent->hwnd == message_window)
        menus_entered++;
    return CallNextHookEx(0, code, wparam, lparam);
}

// What a person did in the menus, and what they saw there.
struct Person {
    std::function<void(Person *)> script;
    HMENU menu = nullptr;       // the first menu that opened
    RECT menu_frame = {};
    bool done = false;
    std::string failure;
};

HMENU MenuOf(HWND window)
{
    return (HMENU)SendMessageA(window, MN_GETHMENU, 0, 0);
}

// Waits for a menu to open, notes it, and gives a person's reaction time.
bool SeeMenu(Person *person)
{
    if (!Eventually([] { return OpenMenuWindow() != nullptr; }, 15000)) {
        person->failure = "no menu opened";
        return false;
    }
    HWND window = OpenMenuWindow();
    if (!person->menu) {
        person->menu = MenuOf(window);
        GetWindowRect(window, &person->menu_frame);
    }
    return true;
}

bool MenuCloses(Person *person)
{
    if (Eventually([] { return OpenMenuWindow() == nullptr; }, 10000))
        return true;
    person->failure = "the menu stayed open";
    return false;
}

DWORD WINAPI ActAsPerson(void *parameter)
{
    Person *person = (Person *)parameter;
    person->script(person);
    // A menu that opens again after the end is the fault looked for; it
    // is noted by the count and closed, so that the test goes on.
    Sleep(1500);
    if (OpenMenuWindow())
        TypeKey(VK_ESCAPE);
    person->done = true;
    return 0;
}

class TrayKeyboard : public TrayProgram {
protected:
    void SetUp() override
    {
        TrayProgram::SetUp();
        // The pointer away from the icon and from where the menus open. A
        // click's time is the thread's last message time (the shell sends its
        // callbacks): a second of the program's timer puts it past start-up.
        MouseAt(10, 10);
        Pump(1000);
    }

    // Runs the person's script on another thread while this one serves the
    // program, after sending the callback (event 0: none); the menus shown.
    int Run(Person *person, UINT event = 0, int x = TRAY_ICON_X, int y = TRAY_ICON_Y)
    {
        menus_entered = 0;
        HHOOK watch = SetWindowsHookExA(WH_CALLWNDPROC, CountMenuLoops, 0, GetCurrentThreadId());
        HANDLE thread = CreateThread(nullptr, 0, ActAsPerson, person, 0, nullptr);
        if (event)
            PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, MAKEWPARAM(x, y), MAKELPARAM(event, 0));
        DWORD start = GetTickCount();
        while (!person->done && GetTickCount() - start < 40000)
            Pump(20);
        PumpUntil([] { return !click_active; }, 5000);
        UnhookWindowsHookEx(watch);
        if (thread) {
            WaitForSingleObject(thread, 5000);
            CloseHandle(thread);
        }
        EXPECT_TRUE(person->done);
        EXPECT_EQ(person->failure, "");
        return menus_entered;
    }

    // A menu opened at the point: its side at the point's x, and its
    // bottom at the point or just above it, where the task bar ends.
    static bool OpenedAt(const RECT &frame, int x, int y)
    {
        bool side = frame.left == x || frame.right == x;
        return side && frame.bottom <= y + 1 && frame.bottom >= y - 40;
    }
};

TEST_F(TrayKeyboard, ARealClickOnTheIconOpensItsMenuOnce)
{
    struct Case {
        const char *what;
        bool right;
        HMENU *menu;
    } cases[] = {{"left click", false, &left_menu}, {"right click", true, &right_menu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Person person;
        bool right = c.right;
        person.script = [right](Person *p) {
            ClickAt(TRAY_ICON_X, TRAY_ICON_Y, right);
            if (!SeeMenu(p))
                return;
            // Longer than the half second in which a closed menu opens again.
            Sleep(800);
            TypeKey(VK_ESCAPE);
            if (MenuCloses(p))
                MouseAt(10, 10);
        };
        EXPECT_EQ(Run(&person), 1);
        EXPECT_EQ(person.menu, *c.menu);
    }
}

// A shell that delivers a click's release and its NIN_SELECT or
// WM_CONTEXTMENU only after the menu the press opened has closed: they open
// no second menu.
TEST_F(TrayKeyboard, AClicksReleaseAfterItsMenuClosedOpensNoOtherMenu)
{
    struct Case {
        const char *what;
        UINT press, release, after;
        HMENU *menu;
    } cases[] = {{"left", WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, &left_menu},
                 {"right", WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU, &right_menu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Person person;
        UINT release = c.release, after = c.after;
        person.script = [release, after](Person *p) {
            if (!SeeMenu(p))
                return;
            Sleep(800);
            TypeKey(VK_ESCAPE);
            if (!MenuCloses(p))
                return;
            WPARAM anchor = MAKEWPARAM(TRAY_ICON_X, TRAY_ICON_Y);
            PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, anchor, MAKELPARAM(release, 0));
            PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, anchor, MAKELPARAM(after, 0));
        };
        EXPECT_EQ(Run(&person, c.press), 1);
        EXPECT_EQ(person.menu, *c.menu);
    }
}

// Win+B, the arrows and Enter or Space send NIN_KEYSELECT; Enter on an icon
// the pointer selected sends NIN_SELECT; Shift+F10 or the Menu key send
// WM_CONTEXTMENU. Each opens its menu at the icon, once, even when Escape
// closes it at once.
TEST_F(TrayKeyboard, TheKeyboardsCallbacksOpenTheirMenusAtTheIconOnce)
{
    struct Case {
        const char *what;
        UINT event;
        HMENU *menu;
    } cases[] = {{"NIN_KEYSELECT", NIN_KEYSELECT, &left_menu},
                 {"NIN_SELECT", NIN_SELECT, &left_menu},
                 {"WM_CONTEXTMENU", WM_CONTEXTMENU, &right_menu}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Person person;
        person.script = [](Person *p) {
            if (!SeeMenu(p))
                return;
            TypeKey(VK_ESCAPE);
            MenuCloses(p);
        };
        EXPECT_EQ(Run(&person, c.event, 700, 757), 1);
        EXPECT_EQ(person.menu, *c.menu);
        EXPECT_TRUE(OpenedAt(person.menu_frame, 700, 757))
            << person.menu_frame.left << "," << person.menu_frame.top << " " << person.menu_frame.right
            << "," << person.menu_frame.bottom;
    }
}

// A click on the Windows notification (NIN_BALLOONUSERCLICK, which Wine's
// balloon does not send) opens the left menu where the pointer is, once.
TEST_F(TrayKeyboard, ClickingTheNotificationOpensTheLeftMenu)
{
    MouseAt(600, 300);
    Pump(100);
    Person person;
    person.script = [](Person *p) {
        if (!SeeMenu(p))
            return;
        TypeKey(VK_ESCAPE);
        MenuCloses(p);
    };
    EXPECT_EQ(Run(&person, NIN_BALLOONUSERCLICK), 1);
    EXPECT_EQ(person.menu, left_menu);
    EXPECT_EQ(person.menu_frame.left, 600);
    EXPECT_EQ(person.menu_frame.top, 300);
}

TEST_F(TrayKeyboard, ArrowsAndEnterChooseInTheLeftMenu)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    int presses = DownPresses(left_menu, IDM_HIDE_ALL);
    ASSERT_GT(presses, 0);
    Person person;
    person.script = [presses](Person *p) {
        if (!SeeMenu(p))
            return;
        Sleep(300);
        for (int i = 0; i < presses; i++)
            TypeKey(VK_DOWN);
        TypeKey(VK_RETURN);
        MenuCloses(p);
    };
    EXPECT_EQ(Run(&person, NIN_KEYSELECT), 1);
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(message_table[i].visible) << i;
    EXPECT_EQ(GetMenuState(left_menu, FIRST_MESSAGE_COMMAND, MF_BYCOMMAND), (UINT)-1);
}

// Where the tip and the highlighted item stand while keys move the highlight.
struct Highlight {
    std::string tip_text;
    RECT tip = {}, item = {};
};

Highlight WaitForTipOf(int position, const char *summary)
{
    Highlight seen;
    Eventually([&] {
        char text[256] = "";
        GetDlgItemTextA(message_window, IDC_MESSAGE_TEXT, text, sizeof text);
        return IsWindowVisible(message_window) && strcmp(text, summary) == 0;
    }, 10000);
    char text[256] = "";
    GetDlgItemTextA(message_window, IDC_MESSAGE_TEXT, text, sizeof text);
    seen.tip_text = text;
    GetWindowRect(message_window, &seen.tip);
    GetMenuItemRect(0, left_menu, (UINT)position, &seen.item);
    return seen;
}

TEST_F(TrayKeyboard, TheTipFollowsTheSenderHighlightedByKeys)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    ASSERT_EQ(GetMenuItemID(left_menu, 2), (UINT)message_table[0].menu_id);
    ASSERT_EQ(GetMenuItemID(left_menu, 3), (UINT)message_table[1].menu_id);
    // The slots are the window thread's own.
    const char *first_summary = message_table[0].summary;
    const char *second_summary = message_table[1].summary;
    Highlight first, second;
    Person person;
    person.script = [&](Person *p) {
        if (!SeeMenu(p))
            return;
        Sleep(300);
        TypeKey(VK_DOWN);   // the logo
        TypeKey(VK_DOWN);   // the first sender
        first = WaitForTipOf(2, first_summary);
        TypeKey(VK_DOWN);
        second = WaitForTipOf(3, second_summary);
        TypeKey(VK_ESCAPE);
        MenuCloses(p);
    };
    EXPECT_EQ(Run(&person, NIN_KEYSELECT), 1);
    struct Case {
        const char *what;
        const Highlight *seen;
        const char *summary;
    } cases[] = {{"first sender", &first, message_table[0].summary},
                 {"second sender", &second, message_table[1].summary}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.seen->tip_text, c.summary);
        // Beside the item, at its height, and not over the menu.
        EXPECT_EQ(c.seen->tip.top, c.seen->item.top);
        RECT overlap;
        EXPECT_FALSE(IntersectRect(&overlap, &person.menu_frame, &c.seen->tip));
    }
    EXPECT_GT(second.tip.top, first.tip.top);
}

}  // namespace
