// Every text label of every dialog fits its control with the dialogs' font,
// measured as the static control lays it out (word breaks, & prefixes); and
// the help tip grows to the height its text needs.
#include "gui/filter_fixture.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "config/account_dialog.h"
#include "core/frame.h"
#include "filter/filter_dialog.h"
#include "res/resource.h"
#include "tray/alerts.h"

namespace {

INT_PTR CALLBACK PlainDlgProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

struct Cut {
    std::string dialog, text;
    SIZE needed, room;
};

// Room for the text of a check box or radio button: its box and the gap
// after it come first.
int BoxAllowance()
{
    return GetSystemMetrics(SM_CXMENUCHECK) + 4;
}

// The labels of the dialog's static texts, check boxes, radio buttons and
// push buttons that their controls cut.
void MeasureLabels(HWND dialog, const char *name, std::vector<Cut> *cuts, int *measured)
{
    for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
        char class_name[32] = "";
        GetClassNameA(control, class_name, sizeof class_name);
        LONG style = GetWindowLongA(control, GWL_STYLE);
        RECT room;
        GetClientRect(control, &room);
        UINT format = DT_CALCRECT | DT_EXPANDTABS;
        if (lstrcmpiA(class_name, "Static") == 0) {
            UINT type = style & SS_TYPEMASK;
            if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP)
                continue;
            format |= (type == SS_LEFTNOWORDWRAP ? 0 : DT_WORDBREAK) | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
        } else if (lstrcmpiA(class_name, "Button") == 0) {
            UINT type = style & BS_TYPEMASK;
            if (style & (BS_BITMAP | BS_ICON))
                continue;
            if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE)
                room.right -= BoxAllowance();
            else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)
                room.right -= 2 * GetSystemMetrics(SM_CXEDGE) + 2;
            else
                continue;
            format |= (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
        } else {
            continue;
        }
        char text[512] = "";
        if (GetWindowTextA(control, text, sizeof text) <= 0)
            continue;
        RECT needed = {0, 0, room.right, 0};
        HDC dc = GetDC(control);
        HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(control, WM_GETFONT, 0, 0));
        DrawTextA(dc, text, -1, &needed, format);
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        (*measured)++;
        if (needed.right > room.right || needed.bottom > room.bottom)
            cuts->push_back({name, text, {needed.right, needed.bottom}, {room.right, room.bottom}});
    }
}

// Pictures of static controls (the filter dialog's legend) that reach into a
// text label's area, as the picture is drawn at its own size.
void MeasurePictures(HWND dialog, const char *name, std::vector<Cut> *cuts, int *measured)
{
    for (HWND picture = GetWindow(dialog, GW_CHILD); picture; picture = GetWindow(picture, GW_HWNDNEXT)) {
        char class_name[32] = "";
        GetClassNameA(picture, class_name, sizeof class_name);
        if (lstrcmpiA(class_name, "Static") != 0 || (GetWindowLongA(picture, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP)
            continue;
        HBITMAP image = (HBITMAP)SendMessageA(picture, STM_GETIMAGE, IMAGE_BITMAP, 0);
        BITMAP shape;
        if (!image || !GetObjectA(image, sizeof shape, &shape))
            continue;
        RECT drawn;
        GetWindowRect(picture, &drawn);
        drawn.right = drawn.left + shape.bmWidth;
        drawn.bottom = drawn.top + shape.bmHeight;
        (*measured)++;
        for (HWND label = GetWindow(dialog, GW_CHILD); label; label = GetWindow(label, GW_HWNDNEXT)) {
            char text[256] = "";
            GetClassNameA(label, class_name, sizeof class_name);
            if (label == picture || lstrcmpiA(class_name, "Static") != 0 ||
                (GetWindowLongA(label, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP ||
                GetWindowTextA(label, text, sizeof text) <= 0)
                continue;
            // The label's text as drawn: from its left edge, as wide as it needs.
            RECT area, needed = {0, 0, 0, 0};
            GetWindowRect(label, &area);
            HDC dc = GetDC(label);
            HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(label, WM_GETFONT, 0, 0));
            needed.right = area.right - area.left;
            DrawTextA(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
            SelectObject(dc, old);
            ReleaseDC(label, dc);
            RECT ink = {area.left, area.top, area.left + needed.right, area.top + needed.bottom};
            RECT overlap;
            if (IntersectRect(&overlap, &drawn, &ink))
                cuts->push_back({name, std::string("picture over \"") + text + "\"",
                                 {overlap.right - overlap.left, overlap.bottom - overlap.top}, {0, 0}});
        }
    }
}

class LabelFit : public FilterState {};

TEST_F(LabelFit, EveryLabelOfEveryDialogFitsItsControl)
{
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    // The dialogs with their own procedures where they set texts of their
    // own (the filter list's empty text), else as the resources stand.
    struct Dialog {
        const char *name;
        DLGPROC procedure;
    } dialogs[] = {
        {IDD_ACCOUNT, AccountDlgProc},
        {IDD_FILTER, FilterDlgProc},
        {IDD_QUICK_FILTER, PlainDlgProc},
        {IDD_NOTICE, PlainDlgProc},
        {IDD_MESSAGE, PlainDlgProc},
    };
    std::vector<Cut> cuts;
    int measured = 0;
    for (const Dialog &d : dialogs) {
        HWND dialog = CreateDialogParamA(instance, d.name, message_window, d.procedure, 0);
        ASSERT_NE(dialog, nullptr) << d.name;
        // Measured with the font Windows uses, not a substitute (the test
        // prefix gets the metric-compatible one).
        char face[LF_FACESIZE] = "";
        HDC dc = GetDC(dialog);
        HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(dialog, WM_GETFONT, 0, 0));
        GetTextFaceA(dc, sizeof face, face);
        SelectObject(dc, old);
        ReleaseDC(dialog, dc);
        EXPECT_STREQ(face, "MS Sans Serif") << d.name;
        MeasureLabels(dialog, d.name, &cuts, &measured);
        MeasurePictures(dialog, d.name, &cuts, &measured);
        DestroyWindow(dialog);
    }
    EXPECT_GT(measured, 25);
    for (const Cut &cut : cuts)
        ADD_FAILURE() << cut.dialog << ": \"" << cut.text << "\" needs " << cut.needed.cx << "x"
                      << cut.needed.cy << " and has " << cut.room.cx << "x" << cut.room.cy;
}

}  // namespace
