// A high-contrast theme: the colour marks keep a frame in the menu's text
// colour, and the tip takes the theme's tooltip colours, as read from the
// screen. The theme's colours are set for real (SetSysColors); that the
// theme is a high-contrast one is answered in front of SystemParametersInfo,
// since Wine keeps no high-contrast state.
#include "gui/tray_fixture.h"

#include <vector>

#include "app/check_cycle.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/registry_support.h"

namespace {

typedef BOOL(WINAPI *ParametersCall)(UINT, UINT, PVOID, UINT);
ParametersCall real_parameters;
bool contrast_on;

BOOL WINAPI AnswerContrast(UINT action, UINT size, PVOID value, UINT flags)
{
    if (action != SPI_GETHIGHCONTRAST)
        return real_parameters(action, size, value, flags);
    HIGHCONTRASTA *contrast = (HIGHCONTRASTA *)value;
    if (!contrast || size < sizeof *contrast)
        return FALSE;
    contrast->dwFlags = HCF_AVAILABLE | (contrast_on ? HCF_HIGHCONTRASTON : 0);
    contrast->lpszDefaultScheme = nullptr;
    return TRUE;
}

const COLORREF MENU_TEXT = RGB(255, 0, 255);
const COLORREF INFO_BACK = RGB(0, 0, 128);
const COLORREF INFO_TEXT = RGB(255, 255, 0);
const int THEME_ELEMENTS[] = {COLOR_MENUTEXT, COLOR_INFOBK, COLOR_INFOTEXT};

// What the screen showed while the left menu was open and the pointer on a
// sender.
struct Seen {
    int step = 0;
    DWORD since = 0;
    int frame_pixels = -1;   // menu-text pixels around the second sender's mark
    int ring_size = 0;       // the pixels of that ring
    COLORREF tip_back = CLR_INVALID;
};
Seen seen;

const COLORREF FIRST_MARK = RGB(255, 0, 0);   // account 1's mark

// The menu-text pixels on the ring around the red of a mark in the area:
// its top and bottom rows and its left column (the text may touch its
// right). -1 when the area shows no mark.
int FramePixels(const RECT &area, int *ring_size)
{
    HDC screen = GetDC(0);
    RECT red = {area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; y++)
        for (int x = area.left; x < area.right; x++)
            if (GetPixel(screen, x, y) == FIRST_MARK) {
                red.left = x < red.left ? x : red.left;
                red.top = y < red.top ? y : red.top;
                red.right = x + 1 > red.right ? x + 1 : red.right;
                red.bottom = y + 1 > red.bottom ? y + 1 : red.bottom;
            }
    int count = -1;
    if (red.left < red.right) {
        count = 0;
        for (int x = red.left - 1; x <= red.right; x++)
            count += (GetPixel(screen, x, red.top - 1) == MENU_TEXT) + (GetPixel(screen, x, red.bottom) == MENU_TEXT);
        for (int y = red.top; y < red.bottom; y++)
            count += GetPixel(screen, red.left - 1, y) == MENU_TEXT;
        *ring_size = 2 * (red.right - red.left + 2) + (red.bottom - red.top);
    }
    ReleaseDC(0, screen);
    return count;
}

void CALLBACK LookAtMenu(HWND, UINT, UINT_PTR, DWORD)
{
    HWND window = OpenMenuWindow();
    if (!window)
        return;
    RECT item;
    switch (seen.step) {
    case 0:
        if (!GetMenuItemRect(0, left_menu, 2, &item))
            return;
        MouseAt((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        seen.since = GetTickCount();
        seen.step++;
        return;
    case 1: {
        if (GetTickCount() - seen.since < 700 || !IsWindowVisible(message_window))
            return;
        // The mark stands left of the text; the text starts after it.
        if (GetMenuItemRect(0, left_menu, 3, &item)) {
            RECT mark = {item.left, item.top, item.left + 40, item.bottom};
            seen.frame_pixels = FramePixels(mark, &seen.ring_size);
        }
        RECT tip;
        GetWindowRect(GetDlgItem(message_window, IDC_MESSAGE_TEXT), &tip);
        HDC screen = GetDC(0);
        seen.tip_back = GetPixel(screen, tip.right - 3, tip.bottom - 3);
        ReleaseDC(0, screen);
        PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        seen.step++;
        return;
    }
    default:
        PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    }
}

class HighContrast : public TrayProgram {
protected:
    void SetUp() override
    {
        real_parameters = (ParametersCall)ReplaceImport("SystemParametersInfoA", (void *)AnswerContrast);
        ASSERT_NE(real_parameters, nullptr);
        for (size_t i = 0; i < COUNTOF(THEME_ELEMENTS); i++)
            saved[i] = GetSysColor(THEME_ELEMENTS[i]);
        const COLORREF theme[] = {MENU_TEXT, INFO_BACK, INFO_TEXT};
        ASSERT_TRUE(SetSysColors((int)COUNTOF(THEME_ELEMENTS), THEME_ELEMENTS, theme));
        contrast_on = true;
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        SetSysColors((int)COUNTOF(THEME_ELEMENTS), THEME_ELEMENTS, saved);
        ReplaceImport("SystemParametersInfoA", (void *)real_parameters);
    }

    // Opens the left menu from a click away from it and looks at it.
    static void LookAtLeftMenu()
    {
        seen = Seen();
        SetCursorPos(1000, 700);
        Pump(100);
        UINT_PTR driver = SetTimer(0, 0, 50, LookAtMenu);
        PostMessageA(message_window, TRAY_CALLBACK_MESSAGE, 0, WM_LBUTTONDOWN);
        PumpPending();
        KillTimer(0, driver);
    }

    COLORREF saved[COUNTOF(THEME_ELEMENTS)];
};

TEST_F(HighContrast, TheMarksKeepAFrameInTheMenuTextColourAndTheTipTakesTheThemesColours)
{
    UseAccount(0, "short");
    RunCheckCycle();
    ASSERT_EQ(last_error, nullptr);
    std::vector<Item> items = LeftMenuItems();
    ASSERT_GE(items.size(), 4u);
    ASSERT_EQ(message_table[items[3].id - FIRST_MESSAGE_COMMAND].account, 0);

    LookAtLeftMenu();
    ASSERT_EQ(seen.step, 2);
    EXPECT_GT(seen.ring_size, 0);
    EXPECT_EQ(seen.frame_pixels, seen.ring_size);
    EXPECT_EQ(seen.tip_back, INFO_BACK);

    // The theme ends: the next menu shows the marks as they are.
    contrast_on = false;
    LookAtLeftMenu();
    ASSERT_EQ(seen.step, 2);
    EXPECT_EQ(seen.frame_pixels, 0);
}

}  // namespace
