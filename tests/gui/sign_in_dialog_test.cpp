// Signing an account in from the account dialog: the dialog runs modally as
// the program runs it, the browser is a stand-in of the tests' own that
// follows the provider's redirect, and the provider is the test run's own.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/account_dialog.h"
#include "config/password_store.h"
#include "config/settings.h"
#include "config/sign_in.h"
#include "gui/gui_driver.h"
#include "res/resource.h"
#include "unit/test_state.h"
#include "win/support/registry_support.h"
#include "win/support/servers.h"

namespace {

// Reads the control's own style bit. IsWindowVisible would also depend on whether the parent
// windows are visible.
bool Shown(HWND dialog, int id)
{
    return (GetWindowLongA(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

// The dialog as it shows on the screen, as a BMP file in the folder that
// QUORVEL_SCREENSHOTS names; nothing when it names none.
void SaveScreenshot(HWND dialog, const char *name)
{
    char folder[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("QUORVEL_SCREENSHOTS", folder, sizeof folder);
    // The call gives 0 for an unset variable and the needed size when the buffer is too small, so
    // both cases leave without a picture.
    if (length == 0 || length >= sizeof folder)
        return;
    // The pixels are copied from the screen, so the dialog must have finished painting. The
    // repaint is forced and messages are pumped for a moment before the copy.
    RedrawWindow(dialog, 0, 0, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump(300);
    RECT place;
    GetWindowRect(dialog, &place);
    int width = place.right - place.left, height = place.bottom - place.top;
    // Copying from the screen rather than from the dialog's own DC also catches what lies over it,
    // such as an open drop-down list, as far as it falls within the dialog's rectangle.
    HDC screen = GetDC(0);
    HDC copy = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, width, height, screen, place.left, place.top, SRCCOPY);
    // GetDIBits needs a bitmap that is not selected into any DC, so the old one goes back first.
    SelectObject(copy, old);
    BITMAPINFOHEADER info = {sizeof info, width, height, 1, 24, BI_RGB};
    // BMP rows are padded to a multiple of four bytes: a width of 10 gives 30 bytes of pixels, and
    // (30 + 3) & ~3 makes the row 32.
    DWORD row = ((DWORD)width * 3 + 3) & ~3u;
    std::string pixels(row * height, '\0');
    // A 24-bit bitmap has no colour table, so the bare header can stand in for a BITMAPINFO. The
    // positive height gives the rows bottom up, the usual order in a BMP file.
    GetDIBits(copy, bitmap, 0, height, &pixels[0], (BITMAPINFO *)&info, DIB_RGB_COLORS);
    // The type is stored low byte first, so the file begins with the letters BM. The pixels start
    // right after the two headers, at 14 + 40 = 54 bytes.
    BITMAPFILEHEADER file = {0x4D42, (DWORD)(sizeof file + sizeof info + pixels.size()), 0, 0,
                             sizeof file + sizeof info};
    std::string path = std::string(folder) + "\\" + name + ".bmp";
    FILE *out = fopen(path.c_str(), "wb");
    // A file that cannot be opened only costs the picture; the GDI objects below are released
    // either way.
    if (out) {
        fwrite(&file, sizeof file, 1, out);
        fwrite(&info, sizeof info, 1, out);
        fwrite(pixels.data(), 1, pixels.size(), out);
        fclose(out);
    }
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(0, screen);
}

class SignInDialog : public FreshState {
protected:
    void SetUp() override
    {
        FreshState::SetUp();
        WSADATA data;
        // Needed by the tests' own probe sockets in Listening as well; WSACleanup in TearDown is
        // its counterpart.
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        ASSERT_TRUE(TrustTestCertificateAuthority());
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        // Plain STATIC popups, never shown, take the place of the program's two windows.
        main_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, 0, 0, instance, 0);
        message_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, 0, 0, instance, 0);
        // The whole table is saved, not just the row changed here, because a test may fill in the
        // Google row too.
        for (int k = 0; k < SIGN_IN_KINDS; k++)
            saved_providers[k] = sign_in_providers[k];
        token_address = RequiredEnvironment("QUORVEL_OAUTH_TOKEN");
        authorize_address = RequiredEnvironment("QUORVEL_OAUTH_AUTHORIZE");
        // The row is given pointers into the two member strings, so these must not be changed
        // while the row is in use.
        sign_in_providers[SIGN_IN_MICROSOFT] = {authorize_address.c_str(), token_address.c_str(),
                                                "quorvel-test-client", "", "mail",
                                                "tls.quorvel.test", ""};
        // Google keeps this build's empty client id.

        std::string folder = TestProgramFolder();
        log = folder + "\\sign-in-browser.txt";
        // A log left by an earlier test would already hold a last page, and BrowserDone would
        // return before the new browser had started.
        DeleteFileA(log.c_str());
        // Processes started from this one inherit the variable, which is how the browser learns
        // where to write.
        SetEnvironmentVariableA("QUORVEL_URL_LOG", log.c_str());
        // The shell puts the address in place of %1. Both parts are quoted so that a folder with
        // spaces and the address each stay one argument.
        std::string command = "\"" + folder + "\\sign_in_browser.exe\" \"%1\"";
        char saved[MAX_PATH] = "";
        DWORD size = sizeof saved;
        RegGetValueA(HKEY_LOCAL_MACHINE, HANDLER_KEY, 0, RRF_RT_REG_SZ, 0, saved, &size);
        saved_handler = saved;
        // The size of a REG_SZ value includes the closing null, hence the + 1.
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, HANDLER_KEY, 0, REG_SZ, command.c_str(),
                        (DWORD)command.size() + 1);
    }
    void TearDown() override
    {
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, HANDLER_KEY, 0, REG_SZ, saved_handler.c_str(),
                        (DWORD)saved_handler.size() + 1);
        for (int k = 0; k < SIGN_IN_KINDS; k++)
            sign_in_providers[k] = saved_providers[k];
        DestroyWindow(message_window);
        DestroyWindow(main_window);
        // The handles are globals that outlive the fixture, so they must not go on naming
        // destroyed windows.
        main_window = message_window = 0;
        RegDeleteTreeA(HKEY_CURRENT_USER, SETTINGS_KEY);
        WSACleanup();
        FreshState::TearDown();
    }

    // The dialog is modal, so the steps themselves have to close it with OK or Cancel. The tests
    // expect 1 back after OK and -1 after Cancel.
    INT_PTR Run(std::function<void(HWND)> steps) { return RunAccountDialog(steps, 150000); }

    // Read afresh at each call, since the browser keeps adding to the file while a test waits.
    std::string Browsed() { return ReadWholeFile(log); }

    // Waits until the browser has shown its last page; on a loaded machine
    // its start alone has taken over 20 s.
    bool BrowserDone()
    {
        // The leading newline ties each marker to the start of a line, so the same word inside an
        // address does not count. A failed request ends the wait too, and the tests then look at
        // which of the two came.
        return PumpUntil([&] { return Browsed().find("\npage ") != std::string::npos ||
                                      Browsed().find("\nfailed ") != std::string::npos; },
                         60000);
    }

    // The loopback port the provider sent the browser back to.
    int RedirectPort()
    {
        std::string text = Browsed();
        size_t at = text.find("redirect http://127.0.0.1:");
        // The searched text is 26 characters long, so the port begins right behind it, and atoi
        // stops at the first character that is no digit. Without a redirect in the log the result
        // is 0.
        return at == std::string::npos ? 0 : atoi(text.c_str() + at + 26);
    }

    // Tells whether a listener is open by connecting to it. The system completes the connection
    // from the listener's backlog, so this works even when the listener belongs to the calling
    // thread, which cannot accept meanwhile.
    static bool Listening(int port)
    {
        SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons((u_short)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = connect(probe, (sockaddr *)&address, sizeof address) == 0;
        closesocket(probe);
        return connected;
    }

    static constexpr const char *HANDLER_KEY = "Software\\Classes\\https\\shell\\open\\command";
    SignInProvider saved_providers[SIGN_IN_KINDS];
    std::string token_address, authorize_address, log, saved_handler;
};

TEST_F(SignInDialog, ChoosingAProviderGivesTheSignInButtonAServerAndTls)
{
    settings->accounts[0].security = SECURITY_NONE;
    INT_PTR result = Run([&](HWND dialog) {
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SIGN_IN), "Password");
        EXPECT_TRUE(Shown(dialog, IDC_ACCOUNT_PASSWORD));
        EXPECT_FALSE(Shown(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_NOTE), "This build has no Google sign-in.");
        SaveScreenshot(dialog, "password");

        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SIGN_IN), "Microsoft account (Outlook.com, Hotmail, Microsoft 365)");
        EXPECT_FALSE(Shown(dialog, IDC_ACCOUNT_PASSWORD));
        EXPECT_FALSE(Shown(dialog, IDC_ACCOUNT_PASSWORD_LABEL));
        EXPECT_TRUE(Shown(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        wchar_t button[32] = L"";
        GetDlgItemTextW(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON, button, 32);
        EXPECT_TRUE(wcscmp(button, L"Sign in\u2026") == 0);
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), "Not signed in");
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), "tls.quorvel.test");
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "TLS (port 995)");
        SaveScreenshot(dialog, "microsoft");

        // A server already entered stays.
        SendMessageA(GetDlgItem(dialog, IDC_ACCOUNT_SERVER), WM_SETTEXT, 0, (LPARAM)"pop.own.example");
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'P');
        EXPECT_TRUE(Shown(dialog, IDC_ACCOUNT_PASSWORD));
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), "pop.own.example");

        // Google has no client id in this build: its choice cannot be made.
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'G');
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SIGN_IN), "Microsoft account (Outlook.com, Hotmail, Microsoft 365)");
        SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, CB_SHOWDROPDOWN, TRUE, 0);
        SaveScreenshot(dialog, "choices-google-disabled");
        SendDlgItemMessageA(dialog, IDC_ACCOUNT_SIGN_IN, CB_SHOWDROPDOWN, FALSE, 0);
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_CANCEL, 0);
    });
    EXPECT_EQ(result, -1);
}

TEST_F(SignInDialog, WithAGoogleClientIdGoogleCanBeChosen)
{
    // Must be set before the dialog opens, as the note about Google is checked first. TearDown
    // restores the row with the rest of the table.
    sign_in_providers[SIGN_IN_GOOGLE] = {authorize_address.c_str(), token_address.c_str(),
                                         "quorvel-test-client", "not-secret", "mail",
                                         "pop.gmail.com", ""};
    INT_PTR result = Run([&](HWND dialog) {
        EXPECT_FALSE(Shown(dialog, IDC_ACCOUNT_SIGN_IN_NOTE));
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'G');
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SIGN_IN), "Google account (Gmail)");
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), "pop.gmail.com");
        SaveScreenshot(dialog, "google");
        // OK is pressed without any sign-in: the choice of provider is stored by itself.
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_OK, 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1J"), "G");
}

// With IMAP chosen, a provider fills an empty server with its IMAP server;
// a server typed in stays.
TEST_F(SignInDialog, AProviderBringsItsImapServerForAnImapAccount)
{
    sign_in_providers[SIGN_IN_GOOGLE] = {authorize_address.c_str(), token_address.c_str(),
                                         "quorvel-test-client", "not-secret", "mail",
                                         "pop.gmail.com", "", "imap.gmail.com"};
    INT_PTR result = RunAccountDialog([&](HWND dialog) {
        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_PROTOCOL, 'I'));
        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_SIGN_IN, 'G'));
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), "imap.gmail.com");
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "TLS (port 993)");
        ASSERT_TRUE(ClickAccountTab(dialog, 1));
        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_SIGN_IN, 'G'));
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), "pop.gmail.com") << "POP3 stays";
        ASSERT_TRUE(ClickAccountTab(dialog, 2));
        SetDlgItemTextA(dialog, IDC_ACCOUNT_SERVER, "mail.own.example");
        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_PROTOCOL, 'I'));
        ASSERT_TRUE(ChooseWithKeys(dialog, IDC_ACCOUNT_SIGN_IN, 'G'));
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SERVER), "mail.own.example");
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_OK, 0);
    }, 30000);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1M"), "I");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1A"), "imap.gmail.com");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$2M"), "P");
}

TEST_F(SignInDialog, SignsInThroughTheBrowserAndStoresTheRefreshTokenProtected)
{
    CopyText(settings->accounts[0].user, sizeof settings->accounts[0].user, "short");
    INT_PTR result = Run([&](HWND dialog) {
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        ASSERT_TRUE(BrowserDone()) << Browsed() << "|" << ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS);
        ASSERT_TRUE(PumpUntil([&] { return ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS) != "Waiting for the browser..."; }, 20000));
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), "Signed in as short@quorvel.test");
        std::string browsed = Browsed();
        EXPECT_NE(browsed.find("open " + authorize_address + "?response_type=code"), std::string::npos)
            << browsed;
        EXPECT_NE(browsed.find("code_challenge_method=S256"), std::string::npos);
        EXPECT_NE(browsed.find("login_hint=short"), std::string::npos);
        EXPECT_NE(browsed.find("page 200 "), std::string::npos) << browsed;
        EXPECT_NE(browsed.find("Quorvel is signed in. You can close this window."), std::string::npos);
        // The listener was for this sign-in only.
        int port = RedirectPort();
        EXPECT_GT(port, 0);
        EXPECT_FALSE(Listening(port));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON)));
        // The access token came, and no window shows it.
        std::string token = AccountDialogContextOf(dialog)->sign_ins[0].access_token;
        ASSERT_GT(token.size(), 10u);
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            char text[4096] = "";
            GetWindowTextA(child, text, sizeof text);
            EXPECT_EQ(std::string(text).find(token), std::string::npos) << GetDlgCtrlID(child);
        }
        EXPECT_EQ(Browsed().find(token), std::string::npos);
        SaveScreenshot(dialog, "signed-in");
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_OK, 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1J"), "M");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1K"), "short@quorvel.test");
    std::string stored = ReadUserText(SETTINGS_KEY, "$1I");
    EXPECT_EQ(stored.compare(0, strlen(PROTECTED_PREFIX), PROTECTED_PREFIX), 0);
    char restored[REFRESH_TOKEN_SIZE];
    RestoreRefreshToken(stored.c_str(), restored, sizeof restored);
    EXPECT_STREQ(restored, "rt-short");
    EXPECT_STREQ(settings->accounts[0].refresh_token, "rt-short");   // reloaded from the settings
    EXPECT_STREQ(tray_model->account_runtime[0].sign_in.access_token, "");   // never stored
}

// A label's empty part shows the tab page's colour, not the dialog's.
TEST_F(SignInDialog, LabelsOnThePageShowThePagesColour)
{
    INT_PTR result = Run([&](HWND dialog) {
        // GetPixel reads the screen itself, so everything has to be painted before the colours are
        // taken.
        RedrawWindow(dialog, 0, 0, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Pump(300);
        HWND tabs = GetDlgItem(dialog, IDC_ACCOUNT_TABS);
        RECT page;
        GetClientRect(tabs, &page);
        // With FALSE the message turns the control's whole area into the part left for the page,
        // without the row of tabs.
        SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, (LPARAM)&page);
        // A RECT is two points in a row, so mapping two points moves all of it from the tab
        // control to screen coordinates, which the screen DC uses.
        MapWindowPoints(tabs, 0, (POINT *)&page, 2);
        RECT label;
        GetWindowRect(GetDlgItem(dialog, IDC_ACCOUNT_PASSWORD_LABEL), &label);
        HDC screen = GetDC(0);
        // The three samples avoid text and borders: just inside the page's lower left corner, in
        // the label's upper right corner, and 8 pixels below the page, where the dialog itself
        // shows.
        COLORREF on_page = GetPixel(screen, page.left + 3, page.bottom - 3);
        COLORREF in_label = GetPixel(screen, label.right - 2, label.top + 1);
        COLORREF dialog_face = GetPixel(screen, page.left + 3, page.bottom + 8);
        ReleaseDC(0, screen);
        EXPECT_EQ(in_label, on_page);
        // Only meaningful while the page and the dialog differ, as under Wine's look.
        EXPECT_NE(on_page, dialog_face);
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_CANCEL, 0);
    });
    EXPECT_EQ(result, -1);
}

// One way for the browser's return to go wrong. The part of the user name before the plus sign
// selects the fault, and the other fields say what the browser and the dialog make of it.
struct BrowserFault {
    const char *name;
    const char *user;
    const char *page;      // what the browser got at the end
    bool still_waiting;    // the sign-in goes on until Cancel
    int port_offset;       // of the listener from the port redirected to
};

// Adds the parameter to the dialog fixture, so each fault runs with its own SetUp and TearDown and
// a fresh log.
class SignInFault : public SignInDialog, public ::testing::WithParamInterface<BrowserFault> {};

// None of these signs the account in, and Cancel leaves it as it was.
TEST_P(SignInFault, LeavesTheAccountAsItWas)
{
    const BrowserFault &fault = GetParam();
    CopyText(settings->accounts[0].user, sizeof settings->accounts[0].user, fault.user);
    SaveSettings();
    INT_PTR result = Run([&](HWND dialog) {
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        ASSERT_TRUE(BrowserDone()) << Browsed();
        std::string browsed = Browsed();
        EXPECT_NE(browsed.find(fault.page), std::string::npos) << browsed;
        int port = RedirectPort() + fault.port_offset;
        if (fault.still_waiting) {
            // Whatever came, the dialog has had the time to handle it.
            Pump(300);
            EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), "Waiting for the browser...");
            EXPECT_TRUE(Listening(port)) << port;
        } else {
            EXPECT_TRUE(PumpUntil([&] { return ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS) == "Not signed in"; },
                                  10000))
                << ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS);
            EXPECT_FALSE(Listening(port));
        }
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_CANCEL, 0);
        EXPECT_FALSE(Listening(port));
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(settings->accounts[0].sign_in, SIGN_IN_PASSWORD);
    EXPECT_STREQ(settings->accounts[0].refresh_token, "");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1I"), "");
}

// A browser that never comes back: the sign-in gives up by itself.
TEST_F(SignInDialog, AnUnansweredSignInEndsAfterItsWait)
{
    // The browser, a process of its own, can take long to start on a loaded
    // machine; once it has failed, the wait is made to run out now.
    sign_in_wait_ms = 120000;
    CopyText(settings->accounts[0].user, sizeof settings->accounts[0].user, "otherport+short");
    INT_PTR result = Run([&](HWND dialog) {
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        ASSERT_TRUE(BrowserDone()) << Browsed();
        int port = RedirectPort() - 1;
        EXPECT_TRUE(Listening(port));
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), "Waiting for the browser...");
        SetTimer(dialog, SIGN_IN_TIMER_ID, 200, 0);
        EXPECT_TRUE(PumpUntil([&] { return ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS) == "Not signed in"; },
                              20000));
        EXPECT_FALSE(Listening(port));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON)));
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_OK, 0);
    });
    sign_in_wait_ms = SIGN_IN_WAIT_MS;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1I"), "");
}

// The entries of a drop-down list, in order.
std::vector<std::string> ListEntries(HWND dialog, int id)
{
    HWND list = GetDlgItem(dialog, id);
    std::vector<std::string> entries;
    LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++)
        entries.push_back(ListEntryText(list, i));
    return entries;
}

// A signed-in account can only be checked over TLS or STARTTLS.
TEST_F(SignInDialog, NoneIsOfferedAsSecurityWithAPasswordOnly)
{
    const std::vector<std::string> all = {"TLS (port 995)", "STARTTLS (port 110)", "None (port 110)"};
    const std::vector<std::string> encrypted = {"TLS (port 995)", "STARTTLS (port 110)"};
    // Account 2 was stored signed in over a plain connection.
    settings->accounts[1].sign_in = SIGN_IN_MICROSOFT;
    settings->accounts[1].security = SECURITY_NONE;
    settings->accounts[1].active = 1;
    INT_PTR result = Run([&](HWND dialog) {
        EXPECT_EQ(ListEntries(dialog, IDC_ACCOUNT_SECURITY), all);
        ChooseByLetter(dialog, IDC_ACCOUNT_SECURITY, 'S');
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        EXPECT_EQ(ListEntries(dialog, IDC_ACCOUNT_SECURITY), encrypted);
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "TLS (port 995)");
        ChooseByLetter(dialog, IDC_ACCOUNT_SECURITY, 'N');
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "TLS (port 995)");
        ChooseByLetter(dialog, IDC_ACCOUNT_SECURITY, 'S');
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'P');
        EXPECT_EQ(ListEntries(dialog, IDC_ACCOUNT_SECURITY), all);
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "STARTTLS (port 110)");
        TabCtrl_SetCurFocus(GetDlgItem(dialog, IDC_ACCOUNT_TABS), 1);
        EXPECT_EQ(ListEntries(dialog, IDC_ACCOUNT_SECURITY), encrypted);
        EXPECT_EQ(ChosenText(dialog, IDC_ACCOUNT_SECURITY), "TLS (port 995)");
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_OK, 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(settings->accounts[1].security, SECURITY_TLS);
    EXPECT_EQ(settings->accounts[0].security, SECURITY_STARTTLS);
}

// Keys typed as a person types them, into the focused control.
void TypeText(const wchar_t *text)
{
    for (const wchar_t *c = text; *c; c++) {
        INPUT keys[2] = {};
        for (int k = 0; k < 2; k++) {
            keys[k].type = INPUT_KEYBOARD;
            keys[k].ki.wScan = *c;
            keys[k].ki.dwFlags = KEYEVENTF_UNICODE | (k ? KEYEVENTF_KEYUP : 0);
        }
        SendInput(2, keys, sizeof(INPUT));
    }
}

void PressKey(WORD key)
{
    INPUT keys[2] = {};
    for (int k = 0; k < 2; k++) {
        keys[k].type = INPUT_KEYBOARD;
        keys[k].ki.wVk = key;
        keys[k].ki.dwFlags = k ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(2, keys, sizeof(INPUT));
}

// Whether the control's text, broken into lines as a static breaks it,
// fits the control.
bool TextFits(HWND control)
{
    char text[512] = "";
    GetWindowTextA(control, text, sizeof text);
    RECT room, needed;
    GetClientRect(control, &room);
    needed = room;
    HDC context = GetDC(control);
    HGDIOBJ old = SelectObject(context, (HFONT)SendMessageA(control, WM_GETFONT, 0, 0));
    DrawTextA(context, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(context, old);
    ReleaseDC(control, context);
    return needed.right <= room.right && needed.bottom <= room.bottom;
}

// The login uses the user ID: an address there other than the one signed
// in is said before OK.
TEST_F(SignInDialog, SaysWhenTheSignedInAddressIsNotTheUserId)
{
    CopyText(settings->accounts[0].user, sizeof settings->accounts[0].user, "short");
    INT_PTR result = Run([&](HWND dialog) {
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        ASSERT_TRUE(BrowserDone()) << Browsed();
        ASSERT_TRUE(PumpUntil([&] { return ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS) == "Signed in as short@quorvel.test"; }, 20000))
            << ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS);
        HWND user = GetDlgItem(dialog, IDC_ACCOUNT_USER);
        ClickWindow(user);
        ASSERT_TRUE(PumpUntil([&] { return GetFocus() == user; }, 10000));
        PressKey(VK_END);
        TypeText(L"@other.test");
        EXPECT_TRUE(PumpUntil([&] { return ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS) == "Signed in as short@quorvel.test, but the user ID is short@other.test"; }, 10000))
            << ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS);
        EXPECT_TRUE(TextFits(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_STATUS)));
        SaveScreenshot(dialog, "signed-in-other-user");
        // The same address in other capitals is the same mailbox.
        SendMessageA(user, WM_SETTEXT, 0, (LPARAM)"Short@Quorvel.Test");
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), "Signed in as short@quorvel.test");
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_CANCEL, 0);
    });
    EXPECT_EQ(result, -1);
}

// The user said no in the browser: whatever sign-in the account had, it is
// not signed in now; Cancel brings back what was stored.
TEST_F(SignInDialog, ADeclinedSignInSaysNotSignedIn)
{
    Account *account = &settings->accounts[0];
    CopyText(account->user, sizeof account->user, "deny+short");
    account->sign_in = SIGN_IN_MICROSOFT;
    CopyText(account->refresh_token, sizeof account->refresh_token, "rt-short");
    CopyText(account->signed_in_address, sizeof account->signed_in_address, "short@quorvel.test");
    SaveSettings();
    for (int ending : {IDC_ACCOUNT_CANCEL, IDC_ACCOUNT_OK}) {
        SCOPED_TRACE(ending == IDC_ACCOUNT_OK ? "OK" : "Cancel");
        DeleteFileA(log.c_str());
        INT_PTR result = Run([&](HWND dialog) {
            EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), "Signed in as short@quorvel.test");
            ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
            ASSERT_TRUE(BrowserDone()) << Browsed();
            EXPECT_NE(Browsed().find("Quorvel was not signed in."), std::string::npos) << Browsed();
            EXPECT_TRUE(PumpUntil([&] { return ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS) == "Not signed in"; }, 20000))
                << ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS);
            SendMessageA(dialog, WM_COMMAND, ending, 0);
        });
        EXPECT_EQ(result, ending == IDC_ACCOUNT_OK ? 1 : -1);
        EXPECT_STREQ(settings->accounts[0].refresh_token, ending == IDC_ACCOUNT_OK ? "" : "rt-short");
    }
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1I"), "");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1K"), "");
}

// The provider takes 15 s over the code: the dialog answers meanwhile, and a
// click on Cancel ends it at once, leaving the account as it was.
TEST_F(SignInDialog, TheDialogAnswersDuringTheExchangeAndCancelEndsIt)
{
    CopyText(settings->accounts[0].user, sizeof settings->accounts[0].user, "slowcode+short");
    SaveSettings();
    std::string provider_log = WinePath(RequiredEnvironment("QUORVEL_OAUTH_LOG"));
    size_t log_before = ReadWholeFile(provider_log).size();
    auto logged = [&](const char *line) {
        return ReadWholeFile(provider_log).find(line, log_before) != std::string::npos;
    };
    HWND dialog_seen = 0;
    std::atomic<int> answered{-1};
    std::thread probe;
    INT_PTR result = Run([&](HWND dialog) {
        dialog_seen = dialog;
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        // From another thread, as Windows asks a window whether it hangs.
        probe = std::thread([&] {
            if (!Eventually([&] { return logged("token authorization_code"); }, 60000))
                return;
            DWORD_PTR reply = 0;
            answered = SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &reply) != 0;
        });
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        ASSERT_TRUE(PumpUntil([&] { return answered != -1; }, 90000));
        EXPECT_EQ(answered, 1) << "the dialog did not answer during the exchange";
        EXPECT_FALSE(logged("token answered authorization_code"));
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), "Waiting for the browser...");
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_CANCEL));
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog); }, 10000));
        EXPECT_FALSE(logged("token answered authorization_code")) << "Cancel waited for the exchange";
    });
    if (probe.joinable())
        probe.join();
    EXPECT_EQ(result, -1);
    // The late answer changes nothing.
    EXPECT_TRUE(PumpUntil([&] { return logged("token answered authorization_code"); }, 60000));
    Pump(1000);
    EXPECT_EQ(settings->accounts[0].sign_in, SIGN_IN_PASSWORD);
    EXPECT_STREQ(settings->accounts[0].refresh_token, "");
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1I"), "");
}

SOCKET ConnectTo(int port)
{
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client, (sockaddr *)&address, sizeof address) != 0) {
        closesocket(client);
        return INVALID_SOCKET;
    }
    return client;
}

// Whether the other end has closed the connection, without waiting.
bool ClosedByPeer(SOCKET client)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(client, &readable);
    timeval now = {0, 0};
    char byte;
    return select(0, &readable, 0, 0, &now) == 1 && recv(client, &byte, 1, 0) <= 0;
}

// A browser's spare connections that never send anything: the redirect
// that comes after them still signs in.
TEST_F(SignInDialog, SilentConnectionsDoNotKeepTheRedirectOut)
{
    CopyText(settings->accounts[0].user, sizeof settings->accounts[0].user, "slowpage+short");
    std::vector<SOCKET> silent;
    INT_PTR result = Run([&](HWND dialog) {
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        // The provider holds its answer for 2 s once the browser asked.
        const std::string marker = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
        ASSERT_TRUE(PumpUntil([&] { return Browsed().find(marker) != std::string::npos; }, 60000));
        int port = atoi(Browsed().c_str() + Browsed().find(marker) + marker.size());
        ASSERT_GT(port, 0);
        for (int i = 0; i < 6; i++) {
            SOCKET client = ConnectTo(port);
            EXPECT_NE(client, INVALID_SOCKET);
            silent.push_back(client);
        }
        ASSERT_TRUE(BrowserDone()) << Browsed();
        EXPECT_NE(Browsed().find("Quorvel is signed in."), std::string::npos) << Browsed();
        EXPECT_TRUE(PumpUntil([&] { return ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS) == "Signed in as short@quorvel.test"; }, 20000))
            << ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS);
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_OK, 0);
    });
    for (SOCKET client : silent)
        closesocket(client);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadUserText(SETTINGS_KEY, "$1K"), "short@quorvel.test");
}

// A connection that sends no whole request is closed after a few seconds,
// while the sign-in goes on waiting for the redirect.
TEST_F(SignInDialog, AnIdleConnectionIsClosed)
{
    CopyText(settings->accounts[0].user, sizeof settings->accounts[0].user, "otherport+short");
    INT_PTR result = Run([&](HWND dialog) {
        ChooseByLetter(dialog, IDC_ACCOUNT_SIGN_IN, 'M');
        ClickWindow(GetDlgItem(dialog, IDC_ACCOUNT_SIGN_IN_BUTTON));
        ASSERT_TRUE(BrowserDone()) << Browsed();
        int port = RedirectPort() - 1;
        SOCKET silent = ConnectTo(port);
        SOCKET partial = ConnectTo(port);
        ASSERT_NE(silent, INVALID_SOCKET);
        ASSERT_NE(partial, INVALID_SOCKET);
        send(partial, "GET /?state=", 12, 0);
        EXPECT_TRUE(PumpUntil([&] { return ClosedByPeer(silent); }, 30000));
        EXPECT_TRUE(PumpUntil([&] { return ClosedByPeer(partial); }, 30000));
        closesocket(silent);
        closesocket(partial);
        EXPECT_EQ(ControlText(dialog, IDC_ACCOUNT_SIGN_IN_STATUS), "Waiting for the browser...");
        EXPECT_TRUE(Listening(port));
        SendMessageA(dialog, WM_COMMAND, IDC_ACCOUNT_CANCEL, 0);
    });
    EXPECT_EQ(result, -1);
}

// Only a refusal ends the sign-in; the other three leave it waiting. The name becomes the end of
// the test's name, as in Faults/SignInFault.LeavesTheAccountAsItWas/Refused, so it must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, SignInFault,
    ::testing::Values(BrowserFault{"Refused", "deny+short", "Quorvel was not signed in.", false, 0},
                      BrowserFault{"WrongState", "wrongstate+short", "page 400 ", true, 0},
                      BrowserFault{"OtherPath", "otherpath+short", "page 404 ", true, 0},
                      BrowserFault{"OtherPort", "otherport+short", "failed request", true, -1}),
    [](const ::testing::TestParamInfo<BrowserFault> &info) { return std::string(info.param.name); });

}  // namespace
