// Every text of every dialog fits its control in the dialogs' own font, as
// the controls draw it: a label that wraps or runs past its edge is cut.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/filter_dialog.h"
#include "gui/filter_fixture.h"
#include "res/resource.h"

namespace {

INT_PTR CALLBACK BareDialog(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

struct Misfit {
    std::string text;
    int needed_width, needed_height, width, height;
};

// The room a text has inside its control; 0 for a control without text.
bool TextRoom(HWND control, UINT *format, RECT *room)
{
    char class_name[32] = "";
    GetClassNameA(control, class_name, sizeof class_name);
    LONG style = GetWindowLongA(control, GWL_STYLE);
    GetClientRect(control, room);
    if (lstrcmpiA(class_name, "Static") == 0) {
        UINT kind = style & SS_TYPEMASK;
        if (kind != SS_LEFT && kind != SS_CENTER && kind != SS_RIGHT && kind != SS_LEFTNOWORDWRAP)
            return false;
        *format = DT_EXPANDTABS | (kind == SS_LEFTNOWORDWRAP ? DT_SINGLELINE : DT_WORDBREAK);
        if (style & SS_NOPREFIX)
            *format |= DT_NOPREFIX;
        return true;
    }
    if (lstrcmpiA(class_name, "Button") == 0) {
        UINT kind = style & BS_TYPEMASK;
        *format = DT_SINGLELINE;
        if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
            kind == BS_AUTORADIOBUTTON || kind == BS_3STATE || kind == BS_AUTO3STATE) {
            // The box, and the gap the button leaves before its text.
            room->left += GetSystemMetrics(SM_CXMENUCHECK) + 4;
            return true;
        }
        if ((kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) && !(style & (BS_BITMAP | BS_ICON))) {
            // The raised edge and the focus rectangle inside it.
            InflateRect(room, -4, -3);
            return true;
        }
    }
    return false;
}

std::vector<Misfit> MisfitsOf(const char *dialog_name, std::string *face)
{
    HWND dialog = CreateDialogParamA(GetModuleHandleA(0), dialog_name, 0, BareDialog, 0);
    EXPECT_NE(dialog, nullptr) << dialog_name;
    std::vector<Misfit> misfits;
    if (!dialog)
        return misfits;
    HDC dc = GetDC(dialog);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(dialog, WM_GETFONT, 0, 0));
    char face_name[LF_FACESIZE] = "";
    GetTextFaceA(dc, sizeof face_name, face_name);
    *face = face_name;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char text[512] = "";
        GetWindowTextA(child, text, sizeof text);
        UINT format;
        RECT room;
        if (!text[0] || !TextRoom(child, &format, &room))
            continue;
        int width = room.right - room.left, height = room.bottom - room.top;
        RECT needed = {0, 0, width, 0};
        DrawTextA(dc, text, -1, &needed, format | DT_CALCRECT);
        if (needed.right > width || needed.bottom > height)
            misfits.push_back({text, (int)needed.right, (int)needed.bottom, width, height});
    }
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    DestroyWindow(dialog);
    return misfits;
}

// The state the filter dialog's own procedure needs to load its pictures.
class LabelFit : public FilterState {};

TEST_F(LabelFit, EveryTextOfEveryDialogFitsItsControl)
{
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    const char *dialogs[] = {IDD_ACCOUNT, IDD_FILTER, IDD_QUICK_FILTER, IDD_NOTICE, IDD_MESSAGE};
    for (const char *name : dialogs) {
        std::string face;
        for (const Misfit &misfit : MisfitsOf(name, &face))
            ADD_FAILURE() << name << ": \"" << misfit.text << "\" needs " << misfit.needed_width
                          << " x " << misfit.needed_height << " px and has " << misfit.width
                          << " x " << misfit.height;
        // Measured in the font Windows has; a wider stand-in would measure
        // something else.
        EXPECT_EQ(face, "MS Sans Serif") << name;
    }
}

bool IsPicture(HWND control)
{
    char class_name[32] = "";
    GetClassNameA(control, class_name, sizeof class_name);
    UINT kind = GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK;
    return lstrcmpiA(class_name, "Static") == 0 && (kind == SS_BITMAP || kind == SS_ICON);
}

// A control that shows text of its own; a tab control or group box holds
// other controls and is left out.
bool IsText(HWND control)
{
    char class_name[32] = "";
    GetClassNameA(control, class_name, sizeof class_name);
    LONG style = GetWindowLongA(control, GWL_STYLE);
    if (lstrcmpiA(class_name, "Static") == 0)
        return !IsPicture(control);
    if (lstrcmpiA(class_name, "Button") == 0)
        return (style & BS_TYPEMASK) != BS_GROUPBOX && !(style & (BS_BITMAP | BS_ICON));
    return lstrcmpiA(class_name, "Edit") == 0 || lstrcmpiA(class_name, "ComboBox") == 0 ||
           lstrcmpiA(class_name, "ListBox") == 0;
}

// Each picture against each text control, with the pictures as the dialog
// shows them: a picture static takes its image's size once it has one.
std::vector<std::string> OverlapsOf(HWND dialog, int *pictures)
{
    std::vector<std::string> overlaps;
    for (HWND picture = GetWindow(dialog, GW_CHILD); picture; picture = GetWindow(picture, GW_HWNDNEXT)) {
        if (!IsPicture(picture))
            continue;
        (*pictures)++;
        RECT drawn;
        GetWindowRect(picture, &drawn);
        for (HWND text = GetWindow(dialog, GW_CHILD); text; text = GetWindow(text, GW_HWNDNEXT)) {
            RECT area, overlap;
            if (text == picture || !IsText(text) || !GetWindowRect(text, &area) ||
                !IntersectRect(&overlap, &drawn, &area))
                continue;
            char words[128] = "";
            GetWindowTextA(text, words, sizeof words);
            overlaps.push_back("picture " + std::to_string(GetDlgCtrlID(picture)) + " over control " +
                               std::to_string(GetDlgCtrlID(text)) + " \"" + words + "\" by " +
                               std::to_string(overlap.right - overlap.left) + " x " +
                               std::to_string(overlap.bottom - overlap.top) + " px");
        }
    }
    return overlaps;
}

TEST_F(LabelFit, NoPictureOfAnyDialogCoversAText)
{
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    // The filter dialog's own procedure puts the legend's pictures in.
    struct Case {
        const char *name;
        DLGPROC procedure;
    } dialogs[] = {
        {IDD_ACCOUNT, BareDialog}, {IDD_FILTER, BareDialog},  {IDD_FILTER, FilterDlgProc},
        {IDD_QUICK_FILTER, BareDialog}, {IDD_NOTICE, BareDialog}, {IDD_MESSAGE, BareDialog},
    };
    int pictures = 0;
    for (const Case &c : dialogs) {
        HWND dialog = CreateDialogParamA(GetModuleHandleA(0), c.name, 0, c.procedure, 0);
        ASSERT_NE(dialog, nullptr) << c.name;
        for (const std::string &overlap : OverlapsOf(dialog, &pictures))
            ADD_FAILURE() << c.name << ": " << overlap;
        DestroyWindow(dialog);
    }
    // The account dialog's mark and logo, the filter dialog's mark and legend, twice.
    EXPECT_GE(pictures, 2 + 2 * 4);
}

}  // namespace
