// The drawn images are what their names say.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "res/resource.h"
#include "tray/tray_icon.h"

namespace {

const char *const tray_icons[] = {IDI_IDLE, IDI_FOUND, IDI_FAILED, IDI_DISABLED};
const int tray_icon_sizes[] = {16, 20, 24, 32, 48};

#pragma pack(push, 2)
// Laid over the resource's bytes, so the packing matters: an entry takes 14 bytes there, and
// default alignment would pad it to 16.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
// The resource holds count entries in a row; the array of one only names where they begin.
struct GroupHeader {
    WORD reserved, type, count;
    GroupEntry entries[1];
};
#pragma pack(pop)

// The returned memory belongs to the loaded module and is not freed; null when there is no such
// group.
const GroupHeader *IconGroup(const char *name)
{
    HRSRC found = FindResourceA(GetModuleHandleA(0), name, (LPCSTR)RT_GROUP_ICON);
    return found ? (const GroupHeader *)LockResource(LoadResource(GetModuleHandleA(0), found)) : nullptr;
}

// The image of the group drawn for exactly this size, as an icon.
HICON IconImageOfSize(const char *name, int size, const BITMAPINFOHEADER **header = nullptr)
{
    const GroupHeader *group = IconGroup(name);
    if (!group)
        return nullptr;
    // This picks the closest image, not necessarily an equal one: asked for 20, a group without it
    // could yield 16 or 24. The width check below turns that into null.
    int id = LookupIconIdFromDirectoryEx((PBYTE)group, TRUE, size, size, LR_DEFAULTCOLOR);
    HRSRC found = FindResourceA(GetModuleHandleA(0), MAKEINTRESOURCEA(id), (LPCSTR)RT_ICON);
    if (!found)
        return nullptr;
    BYTE *image = (BYTE *)LockResource(LoadResource(GetModuleHandleA(0), found));
    const BITMAPINFOHEADER *info = (const BITMAPINFOHEADER *)image;
    // Handed out before the width is checked, so a caller can tell an image of the wrong size from
    // a missing one. The icon returned at the end is the caller's to destroy.
    if (header)
        *header = info;
    if (info->biWidth != size)
        return nullptr;
    return CreateIconFromResourceEx(image, SizeofResource(GetModuleHandleA(0), found), TRUE, 0x00030000,
                                    size, size, LR_DEFAULTCOLOR);
}

// The icon drawn at its own size on a background, as 32-bit pixels.
std::vector<COLORREF> Pixels(HICON icon, COLORREF background, int *width = nullptr)
{
    ICONINFO parts = {};
    // GetIconInfo makes new bitmaps that must be deleted here. The size is read from the mask
    // because an icon without colour has no colour bitmap; its width serves for both sides, so
    // icons are taken as square.
    GetIconInfo(icon, &parts);
    BITMAP mask = {};
    GetObjectA(parts.hbmMask, sizeof mask, &mask);
    DeleteObject(parts.hbmMask);
    if (parts.hbmColor)
        DeleteObject(parts.hbmColor);
    int size = mask.bmWidth;
    if (width)
        *width = size;
    HDC screen = GetDC(0);
    HDC canvas = CreateCompatibleDC(screen);
    // Made compatible with the screen, not with canvas: a new memory DC holds a one-colour bitmap,
    // and a bitmap made to match it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(canvas, bitmap);
    RECT all = {0, 0, size, size};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(canvas, &all, brush);
    DeleteObject(brush);
    // Blends the icon over the background, so a see-through pixel keeps the background's colour.
    DrawIconEx(canvas, 0, 0, icon, size, size, 0, 0, DI_NORMAL);
    std::vector<COLORREF> pixels;
    // Row by row from the top, so pixel (x, y) is at y * size + x.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            pixels.push_back(GetPixel(canvas, x, y));
    // A bitmap cannot be deleted while it is selected into a DC.
    SelectObject(canvas, old);
    DeleteObject(bitmap);
    DeleteDC(canvas);
    ReleaseDC(0, screen);
    return pixels;
}

// The icon's 16-pixel image drawn on white.
std::vector<COLORREF> TraySizePixels(const char *name)
{
    HICON icon = IconImageOfSize(name, 16);
    EXPECT_NE(icon, nullptr) << name;
    // White pixels for 16 x 16 keep the result at 256 entries, so that callers comparing icons by
    // index stay within bounds.
    if (!icon)
        return std::vector<COLORREF>(256, RGB(255, 255, 255));
    std::vector<COLORREF> pixels = Pixels(icon, RGB(255, 255, 255));
    DestroyIcon(icon);
    return pixels;
}

TEST(Images, EveryTrayIconHasEverySizeIn32BitColourWithAlpha)
{
    for (int size : tray_icon_sizes) {
        // Summed over the four icons of a size, as an icon with only straight edges may have no
        // partly covered pixel.
        int partial = 0;
        for (const char *name : tray_icons) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(size));
            const BITMAPINFOHEADER *header = nullptr;
            HICON icon = IconImageOfSize(name, size, &header);
            // Stops the test before the header is read through a null pointer.
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->biWidth, size);
            EXPECT_EQ(header->biHeight, 2 * size);  // the colour and mask halves
            EXPECT_EQ(header->biBitCount, 32);
            ASSERT_NE(icon, nullptr);
            // Alpha: the corners are see-through and the envelope's middle
            // is not; the round edges of the badge and the cross are partly
            // covered (the envelope's straight edges sit on whole pixels).
            const DWORD *colour = (const DWORD *)((const BYTE *)header + header->biSize);
            int clear = 0, solid = 0;
            // Only the colour half is read; the mask follows it. Rows are stored bottom up, which
            // does not matter for counting.
            for (int i = 0; i < size * size; i++) {
                // Alpha is the top byte: 0x80FF0000 gives 0x80, a partly covered pixel.
                BYTE alpha = colour[i] >> 24;
                clear += alpha == 0;
                solid += alpha == 255;
                partial += alpha != 0 && alpha != 255;
            }
            EXPECT_GT(clear, 0);
            EXPECT_GT(solid, size * size / 3);
            // Drawing on two backgrounds shows what is see-through: the corner takes each
            // background's colour, while the opaque middle looks the same on both.
            std::vector<COLORREF> on_white = Pixels(icon, RGB(255, 255, 255));
            std::vector<COLORREF> on_black = Pixels(icon, RGB(0, 0, 0));
            EXPECT_EQ(on_white[0], RGB(255, 255, 255));
            EXPECT_EQ(on_black[0], RGB(0, 0, 0));
            // For size 16 this is 8 * 16 + 8 = 136, the pixel in row 8, column 8.
            size_t middle = (size_t)(size / 2 * size + size / 2);
            EXPECT_EQ(on_white[middle], on_black[middle]);
            DestroyIcon(icon);
        }
        EXPECT_GT(partial, size) << "at " << size;
    }
}

// The tray gets the image drawn for the small-icon size, not a larger one
// shrunk by the shell.
TEST(Images, TheTrayIconIsTheImageOfTheShellsSmallIconSize)
{
    instance = GetModuleHandleA(0);
    // Depends on the display scaling: 16 at 100 percent, 20 at 125. At a size the group lacks, the
    // drawn icon is null and the test fails.
    int small = GetSystemMetrics(SM_CXSMICON);
    for (const char *name : tray_icons) {
        SCOPED_TRACE(name);
        HICON loaded = LoadTrayIconImage(name);
        HICON drawn = IconImageOfSize(name, small);
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(drawn, nullptr);
        int width = 0;
        std::vector<COLORREF> pixels = Pixels(loaded, RGB(255, 255, 255), &width);
        EXPECT_EQ(width, small);
        EXPECT_EQ(pixels, Pixels(drawn, RGB(255, 255, 255)));
        DestroyIcon(loaded);
        DestroyIcon(drawn);
    }
}

TEST(Images, TheFourTrayIconsDifferAtTraySize)
{
    std::vector<std::vector<COLORREF>> icons;
    for (const char *name : tray_icons)
        icons.push_back(TraySizePixels(name));
    for (size_t a = 0; a < icons.size(); a++) {
        int drawn = 0;
        for (COLORREF pixel : icons[a])
            drawn += pixel != RGB(255, 255, 255);
        EXPECT_GT(drawn, 64) << tray_icons[a];
        // Starting after a compares each pair once, six pairs for four icons.
        for (size_t b = a + 1; b < icons.size(); b++) {
            int differing = 0;
            for (size_t i = 0; i < icons[a].size(); i++)
                differing += icons[a][i] != icons[b][i];
            // A quarter of the pixels at least: told apart at a glance, not by a detail.
            EXPECT_GE(differing, 64) << tray_icons[a] << " and " << tray_icons[b];
        }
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
        // Zero width and height without LR_DEFAULTSIZE load the bitmap at its own size, so the
        // checks below measure the resource itself.
        HBITMAP bitmap = (HBITMAP)LoadImageA(GetModuleHandleA(0), mark.name, IMAGE_BITMAP, 0, 0, 0);
        ASSERT_NE(bitmap, nullptr) << mark.name;
        BITMAP info;
        GetObjectA(bitmap, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, 12) << mark.name;
        EXPECT_EQ(info.bmHeight, 12) << mark.name;
        HGDIOBJ old = SelectObject(canvas, bitmap);
        // One point at the centre and one off it, to see that the colour fills the mark. A failed
        // GetPixel returns CLR_INVALID, which differs even from white.
        EXPECT_EQ(GetPixel(canvas, 6, 6), mark.colour) << mark.name;
        EXPECT_EQ(GetPixel(canvas, 3, 8), mark.colour) << mark.name;
        // Frees the bitmap for deletion and leaves the shared DC ready for the next mark.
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
