// The program at 96, 144 and 192 DPI as Wine gives them (the user's
// LogPixels, read once by each process): this test program runs itself
// again at each scale, where every dialog's text must fit and the icon and
// the owner-drawn rows follow the scale. A change of scale while a window
// is open never happens under Wine; it is injected (WM_DPICHANGED).
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "tray/mail_text_font.h"
#include "core/screen_scale.h"
#include "filter/filter_dialog.h"
#include "gui/filter_fixture.h"
#include "res/resource.h"
#include "tray/tray_icon.h"
#include "win/support/servers.h"

namespace {

const char DESKTOP_KEY[] = "Control Panel\\Desktop";

// The scale this run was started at by the test below; 96 otherwise.
unsigned ExpectedDpi()
{
    const char *dpi = getenv("QUORVEL_EXPECT_DPI");
    return dpi && *dpi ? (unsigned)atoi(dpi) : 96;
}

int IconWidth(HICON icon)
{
    ICONINFO info = {};
    if (!icon || !GetIconInfo(icon, &info))
        return 0;
    BITMAP shape = {};
    GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof shape, &shape);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return shape.bmWidth;
}

class ScaledStart : public FilterState {
protected:
    void SetUp() override
    {
        FilterState::SetUp();
        CreateMailTextFont();
    }
    void TearDown() override
    {
        DeleteMailTextFont();
        FilterState::TearDown();
    }
};

// Runs at each scale through the test below, and at 96 in every run.
TEST_F(ScaledStart, TheTrayIconAndTheFilterRowsAreMadeForTheScale)
{
    unsigned dpi = ExpectedDpi();
    ASSERT_EQ(SystemDpi(), dpi);
    HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, 0, 0, instance, 0);
    EXPECT_EQ(WindowDpi(probe), dpi);
    DestroyWindow(probe);

    // 16 px at 96 DPI, 24 at 144, 32 at 192: each an image of its own.
    HICON icon = LoadTrayIconImage(IDI_IDLE);
    EXPECT_EQ(IconWidth(icon), ScaledForDpi(16, dpi));
    DestroyIcon(icon);

    HWND dialog = CreateDialogParamA(instance, IDD_FILTER, 0, FilterDlgProc, 0);
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, IDC_FILTER_LIST);
    ControlFont font = FontOfControl(list);
    // The mail text's 8 points at the scale.
    EXPECT_GE(font.height, MulDiv(8, (int)dpi, 72)) << font.face;
    LRESULT row = SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
    EXPECT_GE(row, font.height) << "a sender's row cuts its text";
    DestroyWindow(dialog);
}

// A window moved to a monitor of another scale: Windows rescales the dialog
// and its font, the dialog its rows and the mail text's own font.
TEST_F(ScaledStart, TheFilterRowsFollowAChangeOfScale)
{
    HWND dialog = CreateDialogParamA(instance, IDD_FILTER, 0, FilterDlgProc, 0);
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, IDC_FILTER_LIST);
    unsigned dpi = 2 * SystemDpi();
    RECT suggested;
    GetWindowRect(dialog, &suggested);
    SendMessageA(dialog, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), (LPARAM)&suggested);
    EXPECT_EQ(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0), ScaledForDpi(16, dpi));
    EXPECT_EQ((HFONT)SendMessageA(list, WM_GETFONT, 0, 0), MailTextFontAt(dpi));
    EXPECT_GE(FontOfControl(list).height, MulDiv(8, (int)dpi, 72));
    DestroyWindow(dialog);
}

DWORD ReadLogPixels(bool *found)
{
    DWORD value = 0, size = sizeof value, type = 0;
    *found = RegGetValueA(HKEY_CURRENT_USER, DESKTOP_KEY, "LogPixels", RRF_RT_REG_DWORD, &type,
                          &value, &size) == ERROR_SUCCESS;
    return value;
}

void WriteLogPixels(DWORD dpi)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, DESKTOP_KEY, 0, 0, 0, KEY_SET_VALUE, 0, &key, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "LogPixels", 0, REG_DWORD, (const BYTE *)&dpi, sizeof dpi),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void DeleteLogPixels()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, DESKTOP_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "LogPixels");
        RegCloseKey(key);
    }
}

// This test program again, with the given tests, at the scale set now;
// its exit code, and its output in *output.
DWORD RunSelfAtScale(unsigned dpi, const std::string &filter, std::string *output)
{
    char self[MAX_PATH] = "";
    GetModuleFileNameA(0, self, sizeof self);
    char folder[MAX_PATH] = "", log[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    GetTempFileNameA(folder, "dpi", 0, log);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, 0, TRUE};
    HANDLE out = CreateFileA(log, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, 0);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    std::string command = "\"" + std::string(self) + "\" --gtest_filter=" + filter;
    SetEnvironmentVariableA("QUORVEL_EXPECT_DPI", std::to_string(dpi).c_str());
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = start.hStdError = out;
    PROCESS_INFORMATION child = {};
    BOOL started = CreateProcessA(0, &command[0], 0, 0, TRUE, 0, 0, 0, &start, &child);
    SetEnvironmentVariableA("QUORVEL_EXPECT_DPI", 0);
    CloseHandle(out);
    EXPECT_TRUE(started) << command;
    DWORD code = 99;
    if (started) {
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 120000), WAIT_OBJECT_0) << "ran past two minutes";
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    *output = ReadWholeFile(log);
    DeleteFileA(log);
    return code;
}

// The scale is the whole prefix's: GUI tests run one at a time, and the
// value is put back before this one ends.
TEST(ScreenScale, EveryDialogFitsAndTheIconAndRowsFollowAt144And192Dpi)
{
    bool had = false;
    DWORD before = ReadLogPixels(&had);
    for (unsigned dpi : {144u, 192u}) {
        WriteLogPixels(dpi);
        std::string output;
        DWORD code = RunSelfAtScale(dpi, "LabelFit.*:ScaledStart.*", &output);
        if (had)
            WriteLogPixels(before);
        else
            DeleteLogPixels();
        EXPECT_EQ(code, 0u) << "at " << dpi << " DPI:\n" << output;
        // Every test ran: a filter that matched nothing would pass as well.
        EXPECT_NE(output.find("[  PASSED  ] 4 tests."), std::string::npos) << dpi << ":\n" << output;
    }
}

}  // namespace
