// The drawn images are what their names say.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

#include "res/resource.h"

namespace {

// The icon drawn at tray size on white, as 32-bit pixels.
std::vector<COLORREF> TraySizePixels(const char *name)
{
    HICON icon = (HICON)LoadImageA(GetModuleHandleA(0), name, IMAGE_ICON, 16, 16, 0);
    EXPECT_NE(icon, nullptr) << name;
    HDC screen = GetDC(0);
    HDC canvas = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(canvas, bitmap);
    RECT all = {0, 0, 16, 16};
    FillRect(canvas, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    DrawIconEx(canvas, 0, 0, icon, 16, 16, 0, 0, DI_NORMAL);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            pixels.push_back(GetPixel(canvas, x, y));
    SelectObject(canvas, old);
    DeleteObject(bitmap);
    DeleteDC(canvas);
    ReleaseDC(0, screen);
    DestroyIcon(icon);
    return pixels;
}

TEST(Images, TheFourTrayIconsDifferAtTraySize)
{
    const char *names[] = {IDI_IDLE, IDI_FOUND, IDI_FAILED, IDI_DISABLED};
    std::vector<std::vector<COLORREF>> icons;
    for (const char *name : names)
        icons.push_back(TraySizePixels(name));
    for (size_t a = 0; a < icons.size(); a++) {
        int drawn = 0;
        for (COLORREF pixel : icons[a])
            drawn += pixel != RGB(255, 255, 255);
        EXPECT_GT(drawn, 64) << names[a];
        for (size_t b = a + 1; b < icons.size(); b++) {
            int differing = 0;
            for (size_t i = 0; i < icons[a].size(); i++)
                differing += icons[a][i] != icons[b][i];
            // A quarter of the pixels at least: told apart at a glance, not by a detail.
            EXPECT_GE(differing, 64) << names[a] << " and " << names[b];
        }
    }
}

// The sizes of each tray icon's images, as its icon group lists them.
struct IconImage {
    int size, bits;
    bool operator==(const IconImage &o) const { return size == o.size && bits == o.bits; }
};

#pragma pack(push, 2)
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

std::vector<IconImage> IconImages(const char *name)
{
    HMODULE module = GetModuleHandleA(0);
    HRSRC found = FindResourceA(module, name, (LPCSTR)RT_GROUP_ICON);
    EXPECT_NE(found, nullptr) << name;
    if (!found)
        return {};
    const BYTE *group = (const BYTE *)LockResource(LoadResource(module, found));
    WORD count = *(const WORD *)(group + 4);
    std::vector<IconImage> images;
    for (WORD i = 0; i < count; i++) {
        const GroupEntry *entry = (const GroupEntry *)(group + 6 + i * sizeof(GroupEntry));
        images.push_back({entry->width ? entry->width : 256, entry->bits});
    }
    return images;
}

TEST(Images, EveryTrayIconHasItsSmallSizesIn32BitColour)
{
    const std::vector<IconImage> expected = {{32, 4}, {16, 32}, {20, 32}, {24, 32}, {32, 32}, {48, 32}};
    for (const char *name : {IDI_IDLE, IDI_FOUND, IDI_FAILED, IDI_DISABLED}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IconImages(name), expected);
        // The shell's small size comes from its own image, with alpha.
        HICON icon = nullptr;
        wchar_t wide[16];
        MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 16);
        ASSERT_EQ(LoadIconMetric(GetModuleHandleA(0), wide, LIM_SMALL, &icon), S_OK);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour = {};
        GetObjectA(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, GetSystemMetrics(SM_CXSMICON));
        EXPECT_EQ(colour.bmBitsPixel, 32);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST(Images, ColourMarksHaveTheirAccountsColours)
{
    struct Mark {
        const char *name;
        COLORREF colour;
    } marks[] = {{IDB_RED, RGB(255, 0, 0)}, {IDB_GREEN, RGB(0, 255, 0)}, {IDB_BLUE, RGB(0, 0, 255)},
                 {IDB_YELLOW, RGB(255, 255, 0)}, {IDB_WHITE, RGB(255, 255, 255)}};
    HDC screen = GetDC(0);
    HDC canvas = CreateCompatibleDC(screen);
    for (const Mark &mark : marks) {
        HBITMAP bitmap = (HBITMAP)LoadImageA(GetModuleHandleA(0), mark.name, IMAGE_BITMAP, 0, 0, 0);
        ASSERT_NE(bitmap, nullptr) << mark.name;
        BITMAP info;
        GetObjectA(bitmap, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, 12) << mark.name;
        EXPECT_EQ(info.bmHeight, 12) << mark.name;
        HGDIOBJ old = SelectObject(canvas, bitmap);
        EXPECT_EQ(GetPixel(canvas, 6, 6), mark.colour) << mark.name;
        EXPECT_EQ(GetPixel(canvas, 3, 8), mark.colour) << mark.name;
        SelectObject(canvas, old);
        DeleteObject(bitmap);
    }
    DeleteDC(canvas);
    ReleaseDC(0, screen);
}

TEST(Images, TheLogoIs100By26)
{
    HBITMAP logo = (HBITMAP)LoadImageA(GetModuleHandleA(0), IDB_LOGO, IMAGE_BITMAP, 0, 0, 0);
    ASSERT_NE(logo, nullptr);
    BITMAP info;
    GetObjectA(logo, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 100);
    EXPECT_EQ(info.bmHeight, 26);
    DeleteObject(logo);
}

}  // namespace
